"""A template host: renders nuvio templates with `compile_template` and
evaluates every expression in them with `safe_eval` and a safe set of hooks.

Copy this one file beside your code (or put `examples/` on the path) and
import what you need:

    from host import COMPONENTS, Item, Markup, Refused, check_data, evaluate, run

    COMPONENTS["badge"] = '<span class="badge">{{ label }}</span>'
    run('<p>{{ user.name }} <n-Badge label="new" /></p>', {"user": Item(name="Ada")})

`run(text, data)` renders one page: `data` is a dict whose keys are the
template's variables, checked by `check_data` before anything renders.
Every failure that data or a template can cause is `Refused` (or the
`SyntaxError` or `ValueError` of a template that does not parse, which
carries a `ParseDiagnostic`); an error an expression
makes itself (`1 / 0`) reaches the caller as Python raises it.  The hooks
bound neither time nor memory of an expression: render templates written by
others in a process with limits.

The file has four parts, each building on the one before:

* the data a page may hold (`DATA`, `check_data`);
* the hooks that `safe_eval`'s rewritten expressions call (`METHODS`,
  `FUNCTIONS`, `HOOKS`, `evaluate`): an allow-list per type of value;
* writing values into HTML text, attributes, scripts and styles (`escape`);
* the runtime node constructors that a compiled template calls (`HOST`),
  components and slots (`COMPONENTS`, `Scope`), and `run`.

The README's sections "Evaluating template expressions: a safe set of
hooks" and "A template host" explain what each part allows and refuses,
and why.
"""
import ast
import datetime
import decimal
import functools
import html
import html.entities
import json
import re
import string
import sys
import types
import zoneinfo
from types import SimpleNamespace as Item  # a record of data: its fields are its own attributes

from nuvio_core._native import safe_eval, template_parser


class Refused(Exception):
    """What a page's template or data asked for and the host does not do."""


def refuse(source, span, why):
    raise Refused(f"{why}: {source.encode()[span[0]:span[1]].decode(errors='replace')}")


class Markup(str):  # rendered markup: an interpolation writes it unescaped
    pass


# ---------------------------------------------------------------------------
# The data of a page.  What no hook sees (formatting a value, `**m`, `%`,
# comparisons and arithmetic) runs the built-in methods of these exact types
# only, which read and never run code of the page's own.

CLOCK = {datetime.date, datetime.datetime, datetime.time, datetime.timedelta}
ZONES = {type(None), datetime.timezone, zoneinfo.ZoneInfo}  # a time's tzinfo, which formatting it asks
DATA = {str, Markup, int, float, bool, decimal.Decimal, *CLOCK, *ZONES, list, tuple, dict, set, frozenset,
        Item}  # exact types, no subclasses; a zone for astimezone


def path_in(data, found):
    """The path of the value found in data, written as an expression takes
    it (`items[0].price`, `d['k']`, "a key of d"), looked for in the order
    that check_data looks in.  Only a refusal asks for it, so that checking
    data that passes builds no paths."""
    stack, seen = [(data, None, None)], set()  # (value, where it was found, the step from there)
    while stack:
        entry = stack.pop()
        value = entry[0]
        if value is found:
            break
        if type(value) in (list, tuple, dict, set, frozenset, Item) and id(value) not in seen:
            seen.add(id(value))
            members = vars(value) if type(value) is Item else value
            if type(members) is dict:
                kind = "field" if type(value) is Item else "item"
                stack.extend([(key, entry, ("key", None)) for key in members.keys()])
                stack.extend([(member, entry, (kind, key)) for key, member in members.items()])
            else:  # a set's members counted in the order it gives them
                stack.extend([(member, entry, ("index", index)) for index, member in enumerate(members)])
    steps = []
    while entry[1] is not None:
        steps.append(entry[2])
        entry = entry[1]
    path, key_of = ("" if type(data) is dict else "the data"), None
    for kind, step in reversed(steps):
        if kind == "key":  # a key, or a value inside a key: written after "a key of"
            key_of, path = path or "the data", ""
        elif kind == "field":
            path += f".{step}" if type(step) is str else f"[{step!r}]"
        elif kind == "item" and not path and key_of is None and type(step) is str:
            path = step  # a name of the page: a variable
        else:
            path += f"[{step!r}]"
    if key_of is None:
        return path
    return f"a key of {key_of}" + (f", its member {path}" if path else "")


def check_data(data):
    """Returns the data if it is data all the way down, else raises Refused.

    Data is made of the types of DATA alone (no subclass, no callable); a
    `datetime` or `time` carries no zone of another type than ZONES; and a
    finite Decimal's exponent is no larger in magnitude, nor its digits
    more, than `sys.get_int_max_str_digits()` (0: no limit) allows an int's
    digits, so that `int(price)`, `round(price)`,
    `price.as_integer_ratio()` or `f'{price:.2f}'` cost what the value's
    text costs, as they do for an int.  One pass, however
    deep the data: no recursion, and each container is looked at once.
    """
    limit = sys.get_int_max_str_digits()
    stack, seen = [data], set()
    while stack:
        value = stack.pop()
        if type(value) not in DATA:
            raise Refused(f"not data: {type(value).__name__}")
        if type(value) in (datetime.datetime, datetime.time) and type(value.tzinfo) not in ZONES:
            raise Refused(f"not data: a time zone of {type(value.tzinfo).__name__}")
        if type(value) is decimal.Decimal and limit and value.is_finite():
            number = value.as_tuple()
            if abs(number.exponent) > limit:
                raise Refused(f"not data: a Decimal whose exponent is past {limit} either way "
                              f"(sys.get_int_max_str_digits()): {path_in(data, value)}")
            if len(number.digits) > limit:
                raise Refused(f"not data: a Decimal of more than {limit} digits "
                              f"(sys.get_int_max_str_digits()): {path_in(data, value)}")
        if type(value) in (list, tuple, dict, set, frozenset, Item) and id(value) not in seen:
            seen.add(id(value))
            members = vars(value) if type(value) is Item else value
            stack.extend([*members.keys(), *members.values()] if type(members) is dict else members)
    return data


# ---------------------------------------------------------------------------
# The hooks: what an expression may read, call and take apart, per type.

STR_METHODS = frozenset(
    "capitalize casefold center count endswith expandtabs find index isalnum isalpha isascii isdecimal isdigit "
    "isidentifier islower isnumeric isprintable isspace istitle isupper join ljust lower lstrip partition "
    "removeprefix removesuffix replace rfind rindex rjust rpartition rsplit rstrip split splitlines startswith "
    "strip swapcase title translate upper zfill".split())  # no format, format_map, encode, maketrans


SET_METHODS = frozenset("copy difference intersection isdisjoint issubset issuperset symmetric_difference "
                        "union".split())  # none that changes the set
# strftime("%s"), astimezone() without a zone and timestamp() of a time without one read the server's
# zone: a page that shows them renders differently on another server.
DATE = frozenset("year month day weekday isoweekday isoformat isocalendar strftime toordinal ctime "
                 "replace".split())
TIME = frozenset("hour minute second microsecond fold isoformat strftime utcoffset tzname dst replace".split())
ISO_WEEK = type(datetime.date.min.isocalendar())  # what isocalendar() returns: a tuple with named fields


def having(kind, names):  # the names that the type has (int.is_integer is new in Python 3.12)
    return frozenset(name for name in names.split() if hasattr(kind, name))


NUMBER = "real imag conjugate as_integer_ratio is_integer numerator denominator bit_length bit_count"
METHODS = {  # per type, the attributes and methods an expression may take; none changes a value
    str: STR_METHODS, Markup: STR_METHODS, dict: frozenset({"copy", "get", "items", "keys", "values"}),
    list: frozenset({"copy", "count", "index"}), tuple: frozenset({"count", "index"}), set: SET_METHODS,
    frozenset: SET_METHODS, int: having(int, NUMBER), bool: having(bool, NUMBER), float: having(float, NUMBER),
    datetime.date: DATE, datetime.datetime: DATE | TIME | {"date", "time", "timestamp", "astimezone"},
    datetime.time: TIME, datetime.timedelta: frozenset({"days", "seconds", "microseconds", "total_seconds"}),
    ISO_WEEK: frozenset({"year", "week", "weekday", "count", "index"}),
    decimal.Decimal: having(decimal.Decimal, NUMBER) | frozenset(
        "adjusted copy_abs copy_negate is_finite is_infinite is_nan is_signed is_zero normalize quantize "
        "to_integral to_integral_value".split())}  # to_integral is to_integral_value by its older name
FUNCTIONS = {f.__name__: f for f in (abs, all, any, ascii, bin, bool, chr, dict, divmod, enumerate, filter, float,
                                     frozenset, hex, int, isinstance, len, list, map, max, min, next, oct, ord,
                                     pow, range, repr, reversed, round, set, sorted, str, sum, tuple, zip,
                                     decimal.Decimal, *CLOCK)}  # the value types make values: Decimal("0.01")
CLASSES = {str, dict, list, tuple, set, frozenset}  # classes of FUNCTIONS whose listed methods go unbound too
CLASS_METHODS = {kind: frozenset({"fromisoformat"})  # what the value types offer as classes: reading ISO text
                 for kind in (datetime.date, datetime.datetime, datetime.time)}


def variable(context, source, span, name, /):
    if name in context:
        return context[name]
    if name in FUNCTIONS:
        return FUNCTIONS[name]
    refuse(source, span, f"no name {name!r}")


def attribute(context, source, span, obj, name, /):
    if type(obj) is Item and name in vars(obj) and not name.startswith("_"):
        return vars(obj)[name]  # a field, never a method or an attribute of the class
    if name in METHODS.get(type(obj), ()) or type(obj) is type and (
            obj in CLASSES and name in METHODS[obj] or name in CLASS_METHODS.get(obj, ())):
        return getattr(obj, name)  # a value's listed attribute, or a listed method of a class: str.lower
    refuse(source, span, f"no attribute {name!r} of {type(obj).__name__}")


def call(context, source, span, function, /, *args, **kwargs):
    method = type(function) is types.BuiltinMethodType and function.__name__ in (
        CLASS_METHODS.get(function.__self__, ()) if type(function.__self__) is type  # date.fromisoformat
        else METHODS.get(type(function.__self__), ()))  # a bound method of a listed type (len's is a module)
    unbound = type(function) is types.MethodDescriptorType and function.__name__ in METHODS.get(
        function.__objclass__, ())  # str.lower, handed out by attribute
    if not (method or unbound or any(function is allowed for allowed in FUNCTIONS.values())):
        refuse(source, span, f"no call of {type(function).__name__}")
    for value in (*args, *kwargs.values()):  # a zone's own methods run in the time made or converted with it
        if isinstance(value, datetime.tzinfo) and type(value) not in ZONES:
            refuse(source, span, f"no time zone of {type(value).__name__}")
    return function(*args, **kwargs)


def subscript(context, source, span, obj, key, /):
    if type(obj) in (str, Markup, list, tuple, dict, range, ISO_WEEK):
        return obj[key]
    refuse(source, span, f"no item of {type(obj).__name__}")


def fill(template, values):  # template.format(*values), for a template whose only fields are "{}"
    values, out = iter(values), []
    for text, field, spec, conversion in string.Formatter().parse(template):
        if field or spec or conversion:
            raise Refused(f"a field that reads what it names: {template!r}")
        out += [text] if field is None else [text, format(next(values))]
    return "".join(out)


CONVERT = {None: lambda value: value, "s": str, "r": repr, "a": ascii}


def format_string(context, source, span, template, /, *fields):  # (value, conversion, spec) per field
    texts = [format(CONVERT[conversion](value), fill(spec[0], spec[1:]) if type(spec) is tuple else spec)
             for value, conversion, spec in fields]  # a spec with nested fields is (template, values...)
    return fill(template, texts)


def assign(context, source, span, name, value, /):
    refuse(source, span, "no assignment")


def no_template(context, source, span, /, *parts):
    refuse(source, span, "no t-string")


HOOKS = {"variable": variable, "attribute": attribute, "call": call, "subscript": subscript,
         "slice": lambda context, source, span, lower, upper, step, /: slice(lower, upper, step),
         "format": format_string, "assign": assign, "template": no_template, "interpolation": no_template}


@functools.lru_cache(maxsize=4096)
def sandboxed(expression):  # each expression text is rewritten and compiled once
    return compile(safe_eval.safe_eval(expression), "<template expression>", "eval")


def evaluate(expression, context, code=None):
    """The value of one template expression over the variables in the dict
    context; no builtins: every name goes through the variable hook."""
    return eval(code or sandboxed(expression), {"__builtins__": {}, **HOOKS, "context": context,
                                                "source": expression})


def without_stars(text, targets):
    """The text with each star of the targets a space: the same names bound,
    every offset kept.  safe_eval takes no starred target and rewrites no
    target, so a loop clause goes to it so, and its targets come back after."""
    written = bytearray(text.encode())
    starts = [0] + [line.end() for line in re.finditer(rb"\r\n|\r|\n", written)]  # as Python counts lines
    for target in targets:
        for star in (node for node in ast.walk(target) if type(node) is ast.Starred):
            written[starts[star.lineno - 1] + star.col_offset] = ord(" ")  # the column: a byte offset
    return written.decode()


@functools.lru_cache(maxsize=1024)
def sandboxed_loop(text):  # the comprehension that a loop clause is evaluated in, compiled once
    try:
        return sandboxed(text)
    except SyntaxError as refused:
        try:  # (a t-string reads before Python 3.14 only in safe_eval)
            targets = [clause.target for clause in ast.parse(text, mode="eval").body.generators]
        except SyntaxError:
            raise refused from None
        if not any(type(node) is ast.Starred for target in targets for node in ast.walk(target)):
            raise
    tree = ast.parse(safe_eval.safe_eval(without_stars(text, targets)), mode="eval")
    for clause, target in zip(tree.body.generators, targets):
        clause.target = target
    return compile(tree, "<template expression>", "eval")


# ---------------------------------------------------------------------------
# Rendering: the scope of a body, and writing values into HTML text and
# attributes, components' inputs, scripts and styles.

class Scope:  # what a body renders in: the variables of its template, and the host's own state beside them
    def __init__(self, names, fills=None, into=None):
        self.names = names  # the variables: a page's data, a component's props, loop and fill bindings
        self.fills = fills or {}  # the fills of the component use whose template holds the body
        self.into = into  # while a use's body is rendered for its fills: where each FillNode puts itself

    def bind(self, names):  # the same scope with more variables
        return Scope(self.names | names, self.fills, self.into)


def render(body, scope):
    return "".join(node if isinstance(node, str) else node.render(scope) for node in body)


NAME = re.compile(r"[^\s\"'>/=\x00-\x1f\x7f-\x9f\ud800-\udfff]+")  # what HTML reads as an attribute name
TAG = re.compile(r"[A-Za-z][A-Za-z0-9-]*")
ASCII_LOWER = str.maketrans(string.ascii_uppercase, string.ascii_lowercase)  # as HTML and the compiler fold
JOIN = {"class": " ", "style": "; "}  # attributes whose values are joined when given twice
FIRST_NEWLINE = {"pre", "listing", "textarea"}  # HTML drops a line feed right after their start tag


def write_attributes(pairs):  # (name, escaped text or True) pairs as HTML, class and style joined
    merged = {}  # name as HTML compares it -> (name as first written, text)
    for name, text in pairs:
        key = name.translate(ASCII_LOWER)
        if key in JOIN and type(merged.get(key, (0, 0))[1]) is str and type(text) is str:
            text = JOIN[key].join(part for part in (merged[key][1].rstrip(JOIN[key]), text) if part)
        merged[key] = (merged.get(key, (name,))[0], text)
    return "".join(f" {name}" if text is True else f' {name}="{text}"' for name, text in merged.values())


def scalars(text):  # a surrogate is no character: written as U+FFFD, as a browser reads a broken encoding
    return re.sub("[\ud800-\udfff]", "\ufffd", text)


def as_text(value, write=str):  # str(value) (or repr), or Refused where Python writes no text for the value
    try:
        return write(value)
    except ValueError as error:  # an int past sys.get_int_max_str_digits(), also inside a list or a record
        raise Refused(f"no text for {type(value).__name__}: {error}") from None


def dynamic(name, value):  # False and None leave the attribute out, True writes it bare
    if type(name) is not str or not NAME.fullmatch(name):
        raise Refused(f"not an attribute name: {as_text(name, repr)}")
    if value is False or value is None:
        return []
    return [(name, True if value is True else html.escape(scalars(as_text(value))))]


def reference(match):  # one character reference of an attribute's value, as a browser decodes it
    if match[1].startswith("#"):  # html.unescape decodes numbers as HTML does, but drops some characters
        return html.unescape(match[0]) or chr(int(match[1].strip("#xX;"), 16 if match[1][1] in "xX" else 10))
    for end in range(min(len(match[1]), 32), 0, -1):  # the longest name that HTML knows (32 at most)
        if match[1][:end] in html.entities.html5:
            after = match[1][end:end + 1] or match.string[match.end():match.end() + 1]
            if match[1][end - 1] != ";" and (after == "=" or after.isascii() and after.isalnum()):
                return match[0]  # in an attribute, "&amp=" and "&ampx" stay as written
            return html.entities.html5[match[1][:end]] + match[1][end:]
    return match[0]


def attribute_text(value):  # a static value as written -> the text that a browser reads from it
    return re.sub(r"&(#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[A-Za-z0-9]+;?)", reference, value)


def hashable(value, what):  # a slot's or fill's name or a fallback: the value, if a dict can be keyed by it
    try:
        hash(value)
    except TypeError:  # a list, a dict, a tuple holding one
        raise Refused(f"not {what}: {type(value).__name__}") from None
    return value


def props(attributes, scope):  # the attributes of a component, slot or fill as a dict
    return {name: value for item in attributes for name, value in item.props(scope).items()}


def code_units(match):  # a character as JSON's \u escapes, one per UTF-16 code unit
    units = match[0].encode("utf-16-be")
    return "".join(f"\\u{units[at:at + 2].hex()}" for at in range(0, len(units), 2))


# A script island is JavaScript that a browser reads back: only what it reads
# as the value that was given is written, the rest is refused with its path.
PLAIN = (str, Markup, int, float, bool, type(None))  # what json.dumps writes as it stands, as values and keys
AS_TEXT = (decimal.Decimal, *CLOCK, datetime.timezone, zoneinfo.ZoneInfo)  # what it gets as text
EXACT = 2 ** 53  # every int up to it in magnitude is a JavaScript number; past it, only some are


def json_value(value):  # what JSON has no type for: a record as an object, a set as a list, the rest as text
    if type(value) is Item:
        return {name: field for name, field in vars(value).items() if type(name) is str and not name.startswith("_")}
    if type(value) in (set, frozenset):
        return list(value)
    if type(value) in AS_TEXT:
        return str(value)  # a Decimal keeps every digit
    raise Refused(f"no JSON for {type(value).__name__}")


def int_text(value, path):  # Python writes an int of up to sys.get_int_max_str_digits() digits
    try:
        str(value)
    except ValueError:
        raise Refused(f"no JSON for an int past {sys.get_int_max_str_digits()} digits: {path}") from None


def exact_number(value):  # JavaScript reads the int's digits as that very number (2**53 + 1 is read as 2**53)
    if -EXACT <= value <= EXACT:
        return True
    try:
        return int(float(value)) == value
    except OverflowError:  # 10**400 is read as Infinity
        return False


def key_text(key):  # the text of a key as json.dumps writes it: JSON's keys are texts
    if type(key) is float:
        return json.dumps(key)  # NaN and Infinity as JavaScript writes them, else the float's own text
    if type(key) in (bool, type(None)):
        return json.dumps(key)  # true, false, null
    return str(key)  # a text, an int's digits, a Decimal's, a date's or a time's text


def json_data(value, path, inside=frozenset()):  # value as json.dumps takes it, or Refused with its path
    if type(value) is int:
        int_text(value, path)
        if not exact_number(value):
            raise Refused(f"no JSON for an int that JavaScript reads as another number (pass it as text or "
                          f"a Decimal): {path}")
    if type(value) in PLAIN:
        return value
    if type(value) not in (dict, list, tuple, ISO_WEEK, set, frozenset, Item):
        try:
            return json_value(value)
        except Refused as error:
            raise Refused(f"{error}: {path}") from None
    if id(value) in inside:  # the containers on the way down: a value inside itself never ends in JSON
        raise Refused(f"no JSON for a value that holds itself: {path}")
    inside |= {id(value)}
    if type(value) is Item:  # a record: an object of its fields
        return {name: json_data(field, f"{path}.{name}", inside) for name, field in json_value(value).items()}
    if type(value) is dict:  # the key is checked first, so that a path shows only keys that JSON holds
        written, keys = {}, {}
        for key, item in value.items():
            text = json_key(key, path)
            if scalars(text) in keys:  # the browser keeps one of two keys written alike
                raise Refused(f"no JSON key for {keys[scalars(text)]!r} beside {key!r}, both written "
                              f"{json.dumps(scalars(text), ensure_ascii=False)}: a key of {path}")
            keys[scalars(text)] = key
            written[text] = json_data(item, f"{path}[{key!r}]", inside)
        return written
    return [json_data(item, f"{path}[{index}]", inside) for index, item in enumerate(value)]  # a set in its order


def json_key(key, path):  # the key's text, or Refused with the path of its dict
    if type(key) not in PLAIN and type(key) not in AS_TEXT:
        raise Refused(f"no JSON key for {type(key).__name__}: a key of {path}")
    if type(key) is int:
        int_text(key, f"a key of {path}")  # a key is text: every int of Python's text stays exact
    text = key_text(key)
    if text == "__proto__":  # in a script's object, that key sets the object's prototype and is no key
        raise Refused(f"no JSON key '__proto__', which a script reads as the object's prototype: a key of {path}")
    return text


def loses_nothing(value):
    """False if json.dumps wrote the value so that a browser reads back
    something else: an int that it reads as another number, two keys of one
    object written alike (surrogates written as U+FFFD, as escape() writes
    them), or a key "__proto__".  One pass, no recursion."""
    stack, seen = [value], set()
    while stack:
        value = stack.pop()
        if type(value) is int:
            if not exact_number(value):
                return False
        elif type(value) in (dict, list, tuple, ISO_WEEK, set, frozenset, Item) and id(value) not in seen:
            seen.add(id(value))
            if type(value) is Item:
                value = json_value(value)
            if type(value) is dict:  # as written: a key's surrogates are U+FFFD there
                texts = {scalars(key_text(key)) for key in value}
                if len(texts) < len(value) or "__proto__" in texts:
                    return False
                stack.extend(value.values())
            else:
                stack.extend(value)
    return True


def script_text(value, expression):  # JSON, with NaN, Infinity and -Infinity as JavaScript writes them
    try:
        text = json.dumps(value, ensure_ascii=False, default=json_value)
    except (TypeError, ValueError, Refused):  # a key or a value that JSON cannot hold: found with its path
        text = None
    if text is None or not loses_nothing(value):
        path = expression.strip() if re.fullmatch(r"\w+(\.\w+)*", expression.strip()) else f"({expression.strip()})"
        return json.dumps(json_data(value, path), ensure_ascii=False)
    return text


def escape(value, where, expression):  # where: "script", "style", else HTML text
    if where == "script":  # ASCII only: U+2028 and U+2029 are \u escapes, and so are < > &
        return re.sub(r"[^\x00-\x7f]|[<>&]", code_units, scalars(script_text(value, expression)))
    if where == "style":
        return re.sub(r"[^\w #%,.-]", lambda match: f"\\{ord(match[0]):x} ", scalars(as_text(value)))
    return scalars(value) if type(value) is Markup else html.escape(scalars(as_text(value)))


# ---------------------------------------------------------------------------
# The runtime node constructors that generate_template() calls, by name (HOST).
# Each keeps its arguments and renders itself in a Scope.

class Node:
    def __init__(self, source, *args):
        self.source, self.args = source, args


class ExprNode(Node):  # span, expression, used names
    def render(self, scope):
        where = self.source.get(tuple(self.args[0]))
        written = escape(evaluate(self.args[1], scope.names), where, self.args[1])
        return "\n" + written if where == "first" and written.startswith(("\n", "\r")) else written


class StaticHtmlAttr(Node):  # span, name, value as written (True: no value), used names
    def pairs(self, scope):
        name, value = self.args[1:3]
        return [(name, True if value is True else value.replace('"', "&quot;"))]

    def props(self, scope):
        name, value = self.args[1:3]
        return {name: attribute_text(value) if type(value) is str else value}


class ExprHtmlAttr(Node):  # span, name, expression, used names
    def props(self, scope):
        name, expression = self.args[1:3]
        value = evaluate(expression, scope.names)
        if name != "n-bind":
            return {name[2:]: value}
        if type(value) is not dict:
            raise Refused(f"not a mapping for n-bind: {type(value).__name__}")
        return dict(value)

    def pairs(self, scope):
        return [pair for name, value in self.props(scope).items() for pair in dynamic(name, value)]


class TemplateHtmlAttr(ExprHtmlAttr):  # span, name, markup, used names
    def props(self, scope):
        return {self.args[1][2:]: Markup(render_text(self.args[2], scope))}


class ElementAttrsNode(Node):  # span of the start tag, attributes, used names
    def render(self, scope):
        return write_attributes(pair for item in self.args[1] for pair in item.pairs(scope))


class ElementKeyNode:  # the ExprHtmlAttr of #n-key: pairs old and new elements when a page is updated
    def __init__(self, key):
        self.key = key

    def render(self, scope):
        return ""


class IfNode(Node):  # branches (span, attributes, body, introduced names), used names
    def render(self, scope):
        for _, attributes, body, _ in self.args[0]:
            if not attributes or evaluate(attributes[0].args[2], scope.names):
                return render(body, scope)
        return ""


class ForNode(Node):
    def render(self, scope):
        (_, (each,), body, names), *empty = self.args[0]
        # The clause on a line of its own: a comment at its end ("x in xs  # rows") ends there.
        text = f"[({', '.join(names)},) for {each.args[2]}\n]"
        rows = evaluate(text, scope.names, sandboxed_loop(text))
        if not rows and empty:
            return render(empty[0][2], scope)
        return "".join(render(body, scope.bind(dict(zip(names, row)))) for row in rows)


COMPONENTS = {}  # component name as the host receives it -> the component's template


class ComponentNode(Node):  # span, attributes, body, used names, component name, contains fills[, metadata]
    def render(self, scope):
        _, attributes, body, _, name, has_fills = self.args[:6]
        if name == "element":  # <n-element n-is="...">: the value names the tag
            pairs = [pair for item in attributes for pair in item.pairs(scope)]
            tag = next((text for key, text in pairs if key.translate(ASCII_LOWER) == "is"), None)
            if type(tag) is not str or not TAG.fullmatch(tag) or tag.lower() in ("script", "style"):
                raise Refused(f"not a tag for <n-element>: {as_text(tag, repr)}")
            start = f"<{tag}{write_attributes(pair for pair in pairs if pair[0].translate(ASCII_LOWER) != 'is')}"
            if tag.lower() in template_parser.HTML_VOID_ELEMENTS:
                return start + "/>"
            inner = render(body, scope)
            if tag.lower() in FIRST_NEWLINE and inner.startswith(("\n", "\r")):
                inner = "\n" + inner
            return f"{start}>{inner}</{tag}>"
        given = props(attributes, scope)
        if name == "component":  # <n-component n-is="...">: the value names the component
            name = given.pop("is", None)
            name = name.translate(ASCII_LOWER) if type(name) is str else name
        if type(name) is not str or name not in COMPONENTS:
            raise Refused(f"no component {as_text(name, repr)}")
        fills = {}  # slot name -> (body, the scope it was written in, the fill's attributes)
        if has_fills:
            render(body, Scope(scope.names, scope.fills, into=fills))  # each FillNode that renders adds itself
        elif any(type(node) is not str or node.strip() for node in body):  # blank text fills nothing
            fills["default"] = (body, Scope(scope.names, scope.fills), {})
        return render_text(COMPONENTS[name], Scope(given, fills))


class FillNode(Node):  # span, attributes, body, used names, introduced names
    def render(self, scope):
        given = props(self.args[1], scope)
        scope.into[hashable(given.get("name", "default"), "a slot name")] = (
            self.args[2], Scope(scope.names, scope.fills), given)
        return ""


class FillDataBinding:  # field pairs ((key, name), ...), rest name ("" when none)
    def __init__(self, fields, rest):
        self.fields, self.rest = fields, rest


class SlotNode(Node):  # span, attributes, body, used names, introduced names
    def render(self, scope):
        data = props(self.args[1], scope)  # the slot's other attributes are its data
        name, _ = hashable(data.pop("name", "default"), "a slot name"), data.pop("required", None)
        if name not in scope.fills:
            return render(self.args[2], scope)  # the slot's own body stands in
        body, outer, given = scope.fills[name]  # the fill renders where it was written, with its fills
        binding = given.get("data")  # from the fill's attribute, or from its n-bind mapping
        if isinstance(binding, FillDataBinding):  # data="{ a, b as c, **rest }"
            for field, _ in binding.fields:
                if field not in data:
                    fields = ", ".join(repr(k) for k in data if isinstance(k, str)) or "none"
                    raise Refused(f"no field {field!r} in the data of slot {as_text(name, repr)} "
                                  f"(its fields: {fields})")
            outer = outer.bind({target: data[key] for key, target in binding.fields})
            if binding.rest:
                outer = outer.bind({binding.rest: {k: v for k, v in data.items() if k not in dict(binding.fields)}})
        elif isinstance(binding, str):  # data="row": the whole data under one name
            outer = outer.bind({binding: data})
        elif binding:  # a false value binds nothing
            raise Refused(f"not a fill's data binding: {type(binding).__name__}")
        if "fallback" in given:  # fallback="name": the slot's own body, rendered
            outer = outer.bind({hashable(given["fallback"], "a name"): Markup(render(self.args[2], scope))})
        return render(body, outer)


HOST = {cls.__name__: cls for cls in (ExprNode, StaticHtmlAttr, ExprHtmlAttr, TemplateHtmlAttr, ElementAttrsNode,
                                      ElementKeyNode, IfNode, ForNode, ComponentNode, FillNode, FillDataBinding,
                                      SlotNode)}


def places(template, inside=None):  # span of an interpolation -> "script", "style" or "first" (see above)
    spans = {}
    for index, element in enumerate(template.elements):
        if isinstance(element, template_parser.TemplateElement.Expr):
            span = element[0].token.start_index, element[0].token.end_index
            if inside in ("script", "style"):
                spans[span] = inside
            elif inside in FIRST_NEWLINE and index == 0:  # right after the start tag
                spans[span] = "first"
        elif isinstance(element, template_parser.TemplateElement.Node) and hasattr(element[0], "body"):
            tag = element[0].start_tag.name.content.translate(ASCII_LOWER)
            if tag == "n-element":  # <n-element is="script"> is a script
                tag = next((a.inner_value.content.translate(ASCII_LOWER) for a in element[0].start_tag.attrs
                            if a.key.content.translate(ASCII_LOWER) == "is" and a.inner_value), tag)
            spans |= places(element[0].body, tag)
    return spans


@functools.lru_cache(maxsize=1024)
def compiled(text):  # each template text is parsed, compiled and executed once
    template = template_parser.parse_template(text)
    namespace = dict(HOST, source=places(template))
    exec(template_parser.compile_template(template), namespace)
    return namespace["generate_template"]


def render_text(text, scope):
    return render(compiled(text)(), scope)


def run(text, data):
    """Renders the template text for a page whose variables are the dict
    data (checked with check_data first, and nothing else is a variable)."""
    if type(data) is not dict:
        raise Refused(f"not a page's data: {type(data).__name__}")
    try:
        return render_text(text, Scope(check_data(data)))
    except RecursionError:  # components (a tree that renders its children) or values nested past the limit
        raise Refused(f"nested past Python's recursion limit ({sys.getrecursionlimit()})") from None
