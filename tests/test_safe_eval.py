"""The expression sandbox: safe_eval's rewriting, refusals and messages, and
the records (used variables, comments) the template parser receives."""
import re

import pytest

from nuvio_core import _native

safe_eval = _native.safe_eval.safe_eval

try:
    import _pysyn_probe as probe
except ImportError:  # pragma: no cover
    probe = None

needs_probe = pytest.mark.skipif(probe is None, reason="the test probe extension is not built")

V = "variable(context, source, "

REWRITES = [
    # Sandbox entry.
    ("", "()"),
    ("my_var + 1", "variable(context, source, (0, 6), 'my_var') + 1"),
    ("lambda x: x + my_var", "lambda x: x + variable(context, source, (14, 20), 'my_var')"),
    ("a, b", "variable(context, source, (0, 1), 'a'), variable(context, source, (3, 4), 'b')"),
    ("x # note", "variable(context, source, (0, 1), 'x')"),
    # Hook calls.
    ("obj.attr", "attribute(context, source, (0, 8), variable(context, source, (0, 3), 'obj'), 'attr')"),
    ("f(x)", "call(context, source, (0, 4), variable(context, source, (0, 1), 'f'), "
             "variable(context, source, (2, 3), 'x'))"),
    ("obj[1:10:2]", "subscript(context, source, (0, 11), variable(context, source, (0, 3), 'obj'), "
                    "slice(context, source, (4, 10), 1, 10, 2))"),
    ("obj[:]", "subscript(context, source, (0, 6), variable(context, source, (0, 3), 'obj'), "
               "slice(context, source, (4, 5), None, None, None))"),
    ("f(*a, **k)", "call(context, source, (0, 10), variable(context, source, (0, 1), 'f'), "
                   "*variable(context, source, (3, 4), 'a'), **variable(context, source, (8, 9), 'k'))"),
    ("a.b.c", "attribute(context, source, (0, 5), attribute(context, source, (0, 3), "
              "variable(context, source, (0, 1), 'a'), 'b'), 'c')"),
    ("x < y < z", "variable(context, source, (0, 1), 'x') < variable(context, source, (4, 5), 'y') < "
                  "variable(context, source, (8, 9), 'z')"),
    ("not a or b", "not variable(context, source, (4, 5), 'a') or variable(context, source, (9, 10), 'b')"),
    ("len(x)", "call(context, source, (0, 6), variable(context, source, (0, 3), 'len'), "
               "variable(context, source, (4, 5), 'x'))"),
    ("f(k=1, *rest)", "call(context, source, (0, 13), variable(context, source, (0, 1), 'f'), k=1, "
                      "*variable(context, source, (8, 12), 'rest'))"),
    ("f(a, k=b.c)", "call(context, source, (0, 11), variable(context, source, (0, 1), 'f'), "
                    "variable(context, source, (2, 3), 'a'), k=attribute(context, source, (7, 10), "
                    "variable(context, source, (7, 8), 'b'), 'c'))"),
    ("context.source", "attribute(context, source, (0, 14), variable(context, source, (0, 7), 'context'), "
                       "'source')"),
    ("(a).b", "attribute(context, source, (0, 5), variable(context, source, (1, 2), 'a'), 'b')"),
    # Scopes.
    ("[x for x in x]", "[x for x in variable(context, source, (12, 13), 'x')]"),
    ("[y for x in data if x > 0]",
     "[variable(context, source, (1, 2), 'y') for x in variable(context, source, (12, 16), 'data') if x > 0]"),
    ("lambda x, *a, k=1, **kw: x + a + k + kw + z",
     "lambda x, *a, k=1, **kw: x + a + k + kw + variable(context, source, (42, 43), 'z')"),
    ("lambda a=a: a", "lambda a=variable(context, source, (9, 10), 'a'): a"),
    ("[lambda: x for x in y]", "[lambda: x for x in variable(context, source, (20, 21), 'y')]"),
    ("[[y for y in x] for x in z]", "[[y for y in x] for x in variable(context, source, (25, 26), 'z')]"),
    ("[y for x in a for y in x]", "[y for x in variable(context, source, (12, 13), 'a') for y in x]"),
    ("{k: v for k, v in d}", "{k: v for k, v in variable(context, source, (18, 19), 'd')}"),
    ("(x := 1) + x", "assign(context, source, (1, 7), 'x', 1) + variable(context, source, (11, 12), 'x')"),
    # f-strings and t-strings.
    ("f'Hello {price!r:.2f}'",
     "format(context, source, (0, 22), 'Hello {}', (variable(context, source, (9, 14), 'price'), 'r', '.2f'))"),
    ("t'Hello {name!r:>10}'",
     "template(context, source, (0, 21), 'Hello ', interpolation(context, source, (8, 20), "
     "variable(context, source, (9, 13), 'name'), '', 'r', '>10'))"),
    ("f'{x}'", "format(context, source, (0, 6), '{}', (variable(context, source, (3, 4), 'x'), None, ''))"),
    ("f'plain'", "format(context, source, (0, 8), 'plain')"),
    ("f''", "format(context, source, (0, 3), '')"),
    ("f'{x:{w}}'", "format(context, source, (0, 10), '{}', (variable(context, source, (3, 4), 'x'), None, "
                   "('{}', variable(context, source, (6, 7), 'w'))))"),
    ("t'{x:{w}}'", "template(context, source, (0, 10), interpolation(context, source, (2, 9), "
                   "variable(context, source, (3, 4), 'x'), '', None, "
                   "'{}'.format(variable(context, source, (6, 7), 'w'))))"),
    # Literal braces stay doubled in the template, so that str.format gives
    # them back as text (the fields are the only "{}" left single).
    ("f'{{a}} {b}'", "format(context, source, (0, 12), '{{a}} {}', (variable(context, source, (9, 10), 'b'), None, ''))"),
    ("'a' f'{b}' f'c'", "format(context, source, (0, 15), 'a{}c', (variable(context, source, (7, 8), 'b'), None, ''))"),
    ("f'{x=}'", "format(context, source, (0, 7), 'x={}', (variable(context, source, (3, 4), 'x'), 'r', ''))"),
    ("t'a' t'b{c}'", "template(context, source, (0, 12), 'a', 'b', interpolation(context, source, (8, 11), "
                     "variable(context, source, (9, 10), 'c'), '', None, ''))"),
    # Literals keep their meaning; quotes follow the written quote.
    ("'it' \"is\"", "'it' \"is\""),
    ("\"it's\"", "\"it's\""),
    ("'say \"hi\"'", "'say \"hi\"'"),
    ("'both \\' \"'", "'both \\' \"'"),
    ("b'\\x00\\xff'", "b'\\x00\\xff'"),
    ("'\\N{BULLET}\\t\\x00'", "'\u2022\\t\\x00'"),
    ("f\"it's {x}\"", "format(context, source, (0, 11), \"it's {}\", (variable(context, source, (8, 9), 'x'), None, ''))"),
    ("1 if a else 2", "1 if variable(context, source, (5, 6), 'a') else 2"),
    ("-x ** 2", "-variable(context, source, (1, 2), 'x') ** 2"),
    ("(-x) ** 2", "(-variable(context, source, (2, 3), 'x')) ** 2"),
    ("(a + b) * c", "(variable(context, source, (1, 2), 'a') + variable(context, source, (5, 6), 'b')) * "
                    "variable(context, source, (10, 11), 'c')"),
    ("*a, b", "(*variable(context, source, (1, 2), 'a'), variable(context, source, (4, 5), 'b'))"),
    ("a[1, 2]", "subscript(context, source, (0, 7), variable(context, source, (0, 1), 'a'), (1, 2))"),
    ("{**a, 'k': 1}", "{**variable(context, source, (3, 4), 'a'), 'k': 1}"),
]


@pytest.mark.parametrize("source, expected", REWRITES)
def test_rewrites(source, expected):
    assert safe_eval(source) == expected


REFUSALS = [
    ("[(x := 1) for x in d]",
     "SyntaxError: assignment expression cannot rebind comprehension iteration variable 'x'"),
    ("lambda x: (x := 1)", "SyntaxError: assignment expression cannot rebind lambda parameter 'x'"),
    ("[a async for a in b]", "Validation Error: Async comprehensions are not allowed for security reasons"),
    ("f'{[a async for a in b]}'", "Validation Error: Async comprehensions are not allowed for security reasons"),
]


@pytest.mark.parametrize("source, message", REFUSALS)
def test_refusals(source, message):
    with pytest.raises(SyntaxError) as exc:
        safe_eval(source)
    assert exc.value.args == (message,)
    assert exc.value.lineno is None and exc.value.offset is None


@pytest.mark.parametrize("source, kind", [
    ("[0 for a.b in c]", "Attribute"),
    ("[a for [a] in c]", "List"),
    ("[a for a, *b in c]", "Starred"),
    ("[a for a[0] in c]", "Subscript"),
])
def test_unsupported_comprehension_targets(source, kind):
    with pytest.raises(SyntaxError) as exc:
        safe_eval(source)
    msg = exc.value.args[0]
    assert msg.startswith("Validation Error: Unsupported target type in comprehension: " + kind + " {")


@pytest.mark.parametrize("source, kind", [
    ("[await a, (yield b)]", "Yield"),
    ("(await a)[b]", "Await"),
    ("(yield from a)", "YieldFrom"),
    ("f'{await x}'", "Await"),
    ("lambda: (yield)", "Yield"),
])
def test_unsupported_expressions_report_the_last_refusal(source, kind):
    with pytest.raises(SyntaxError) as exc:
        safe_eval(source)
    assert exc.value.args[0].startswith("Validation Error: Unsupported expression: " + kind + " {")


def test_debug_rendering_shows_wrapped_text_positions():
    with pytest.raises(SyntaxError) as exc:
        safe_eval("await a")
    assert exc.value.args[0] == ("Validation Error: Unsupported expression: Await { range: 2..9, "
                                 "value: Name { range: 8..9, id: \"a\" } }")


@pytest.mark.parametrize("source, name, where", [
    ("lambda context: context.__class__", "context", "Lambda parameter"),
    ("lambda *variable: 1", "variable", "Lambda parameter"),
    ("lambda a, /, call=1: 1", "call", "Lambda parameter"),
    ("lambda **source: 1", "source", "Lambda parameter"),
    ("[attribute for attribute in x]", "attribute", "Comprehension target"),
    ("{k: v for k, (subscript, v) in x}", "subscript", "Comprehension target"),
    # NFKC: a fullwidth spelling binds the same name.
    ("lambda \uff43ontext: 1", "context", "Lambda parameter"),
])
def test_reserved_names_cannot_be_rebound(source, name, where):
    with pytest.raises(SyntaxError) as exc:
        safe_eval(source)
    assert exc.value.args == (f"Validation Error: {where} cannot bind the reserved name '{name}'",)


def test_reserved_binding_would_otherwise_escape():
    # Without the refusal, this lambda would call its own argument instead of
    # the host's hooks: evaluating it with a host that defines the hooks must
    # never reach the user's object.  The refusal is the sandbox's answer.
    for src in ["(lambda attribute: obj.secret)(lambda *a: a)",
                "(lambda call: call(0)(1))(print)", "[variable for variable in [print]]",
                "(lambda context, source: 0)(1, 2)"]:
        with pytest.raises(SyntaxError, match="reserved name"):
            safe_eval(src)


def test_names_context_and_source_in_user_text_are_ordinary_reads():
    assert safe_eval("source") == "variable(context, source, (0, 6), 'source')"


def test_tstring_format_spec_braces_are_doubled():
    # Escaped braces in a t-string format spec with a nested field must not
    # become replacement fields of the generated str.format call.  Here they
    # turn the sandbox's own "{}" into literal braces and add a manual field
    # "{0.__class__}", which would read an attribute of the argument with no
    # hook in between.
    src = "t'{x:\\x7b0.__class__\\x7d\\x7b{w}\\x7d}'"
    assert "{0.__class__}{{}}".format(Leaky()) == "<class 'test_safe_eval.Leaky'>{}"  # the escape
    out = safe_eval(src)
    assert "'{{0.__class__}}{{{}}}'.format(" in out

    specs = []

    def interpolation(context, source, rng, value, expr, conv, spec):
        specs.append(spec)
        return value

    env = {
        "context": None, "source": None,
        "variable": lambda c, s, r, name: {"x": 1, "w": Leaky()}[name],
        "template": lambda c, s, r, *parts: parts,
        "interpolation": interpolation,
    }
    eval(out, env)
    # The braces stay text; the class of the argument was never read.
    assert specs == ["{0.__class__}{leaky}"]


class Leaky:
    def __format__(self, spec):
        return "leaky"

    def __str__(self):
        return "leaky"


# Literal braces of an f-string format spec with nested fields, written in
# every escape form and in any part of an implicit concatenation.
FSTRING_SPEC_ESCAPES = [
    "f'{x:\\x7b0.__class__\\x7d\\x7b{w}\\x7d}'",
    "f'{x:\\1730.__class__\\175{w}}'",
    "f'{x:\\u007b0.__class__\\u007d{w}}'",
    "f'{x:\\N{LEFT CURLY BRACKET}0.__class__\\N{RIGHT CURLY BRACKET}{w}}'",
    "f'{x:\\U0000007b0.__class__\\U0000007d{w}}'",
    "'a' f'b' f'{x:\\x7b0.__class__\\x7d{w}}'",
    "f'{y}' f'{x:{w}\\x7b0.__class__\\x7d}'",
    "f'{x:\\x7b0.__globals__[os]\\x7d{w}}'",
    "f'{x:{w}\\x7b\\x7b0.__class__\\x7d\\x7d}'",
]


class Guarded:
    """A value whose attributes only the host's hook may read."""

    def __init__(self, reads):
        object.__setattr__(self, "_reads", reads)

    def __getattribute__(self, name):
        # str.format reads a field's attributes through here.
        object.__getattribute__(self, "_reads").append(name)
        return object.__getattribute__(self, name)

    def __format__(self, spec):
        return "g"


def strict_host(values):
    """Hooks that allow no attribute at all, and format nested specs the way
    Python does: spec[0].format(*spec[1:])."""

    def attribute(c, s, r, value, name):
        raise AttributeError(f"attribute {name!r} is not allowed")

    def fmt(c, s, r, template, *fields):
        out = []
        for value, conv, spec in fields:
            if isinstance(spec, tuple):
                spec = spec[0].format(*spec[1:])
            out.append(format(value, spec))
        return template.format(*out)

    env = {
        "context": None, "source": None,
        "variable": lambda c, s, r, name: values[name],
        "attribute": attribute, "format": fmt,
    }
    return env


class Echo:
    def __format__(self, spec):
        return "<" + spec + ">"


@pytest.mark.parametrize("src", FSTRING_SPEC_ESCAPES)
def test_fstring_format_spec_braces_are_doubled(src):
    # Without the doubling, the host's str.format of the spec would read
    # `w.__class__` (or `__globals__`) with no hook in between.
    out = safe_eval(src)
    reads = []
    got = eval(out, strict_host({"x": Echo(), "y": 1, "w": Guarded(reads)}))
    assert reads == []
    # The host's result is Python's own: the braces stay text.
    assert got == eval(src, {"x": Echo(), "y": 1, "w": "g"})


def test_fstring_format_spec_operand():
    assert safe_eval("f'{x:\\x7b0.__class__\\x7d\\x7b{w}\\x7d}'") == (
        "format(context, source, (0, 37), '{}', (variable(context, source, (3, 4), 'x'), None, "
        "('{{0.__class__}}{{{}}}', variable(context, source, (29, 30), 'w'))))")
    # Without nested fields the spec stays the plain spec text.
    assert safe_eval("f'{x:\\x7b}'") == (
        "format(context, source, (0, 11), '{}', (variable(context, source, (3, 4), 'x'), None, '{'))")
    assert safe_eval("f'{x:{w}}'").endswith("None, ('{}', variable(context, source, (6, 7), 'w'))))")


def test_tstring_spec_without_fields_stays_plain():
    # No nested field: the format spec is a plain literal, braces and all.
    assert safe_eval("t'{x:\\x7b}'").endswith(", '', None, '{'))")
    assert safe_eval("t'{x:>{w}}'").endswith("'>{}'.format(variable(context, source, (7, 8), 'w'))))")


# A starred expression standing as a whole field or nested field: CPython
# refuses it, and rewritten, its items would take the places of the field
# tuple's conversion and format-spec operands (or the interpolation's).
STARRED_FIELDS = [
    ("f'{*x}'", (3, 5)),
    ("t'{*x}'", (3, 5)),
    ("f'{*x=}'", (3, 5)),
    ("f'{*x!r:>3}'", (3, 5)),
    ("f'{a:{*w}}'", (6, 8)),
    ("t'{a:>{*w}}'", (7, 9)),
    ("f'{a}' f'{*[w, None, (\"{0.__class__}\", w)]}'", (10, 42)),
]


@pytest.mark.parametrize("source, where", STARRED_FIELDS)
def test_starred_fields_are_refused(source, where):
    star = source.encode()[where[0]:where[1]].decode()
    assert star.startswith("*")
    with pytest.raises(SyntaxError) as exc:
        safe_eval(source)
    assert exc.value.args == (
        f"SyntaxError: cannot use starred expression here at byte range {where[0]}..{where[1]}: '{star}'",)


@pytest.mark.parametrize("source, operand", [
    # A starred item of a tuple display is a tuple, as in CPython.
    ("f'{*x,}'", "((*variable(context, source, (4, 5), 'x'),), None, '')"),
    ("f'{a:{*w,}}'", "('{}', (*variable(context, source, (7, 8), 'w'),))"),
    ("t'{*x,}'", "(*variable(context, source, (4, 5), 'x'),), '', None, '')"),
])
def test_starred_items_of_a_tuple_field_stay(source, operand):
    assert operand in safe_eval(source)


# Fields inside a nested field's own format spec: the nested field is
# refused where its spec begins, and what the spec holds comes after that
# and is checked like anything else (a refusal of the walk there is the one
# reported; CPython's compiler refusals rank below the walk's).
NESTED = "Validation Error: Nested replacement field cannot carry its own conversion, format spec or '='"
DROPPED_SPEC_REFUSALS = [
    ("f'{m:{w:{await q}}}'", "Validation Error: Unsupported expression: Await {"),
    ("t'{x:{w:{(yield)}}}'", "Validation Error: Unsupported expression: Yield {"),
    ("f'{x:{w!r:{y}{(yield from z)}}}'", "Validation Error: Unsupported expression: YieldFrom {"),
    ("f'{x:{w:{[0 for call in y]}}}'",
     "Validation Error: Comprehension target cannot bind the reserved name 'call'"),
    ("t'{x:{w:{(lambda source: 1)}}}'", "Validation Error: Lambda parameter cannot bind the reserved name 'source'"),
    ("f'{x:{w:{[a async for a in b]}}}'",
     "Validation Error: Async comprehensions are not allowed for security reasons"),
    ("f'{x:{w:{[(z := 1) for z in y]}}}'",
     "SyntaxError: assignment expression cannot rebind comprehension iteration variable 'z'"),
    ("f'{x:{w:{f(k=1, k=2)}}}'", NESTED + " at byte range 5..22: '{w:{f(k=1, k=2)}}'"),
    ("f'{x:{w:{(__debug__ := 1)}}}'", NESTED + " at byte range 5..27: '{w:{(__debug__ := 1)}}'"),
    ("f'{a:{w:{*q}}}'", NESTED + " at byte range 5..13: '{w:{*q}}'"),
]


@pytest.mark.parametrize("source, message", DROPPED_SPEC_REFUSALS)
def test_expressions_in_a_dropped_spec_are_checked(source, message):
    for check in (safe_eval, lambda s: _native.template_parser.parse_template("<p>{{ " + s + " }}</p>")):
        with pytest.raises(SyntaxError) as exc:
            check(source)
        assert message in str(exc.value)


def test_a_nested_spec_is_no_longer_dropped():
    # The rewrite kept a nested field's expression alone; CPython builds the
    # outer spec from repr(w) padded by q and r.  Both entries refuse it now.
    message = NESTED + " at byte range 5..18: '{w!r:{q}>{r}}'"
    with pytest.raises(SyntaxError) as exc:
        safe_eval("f'{x:{w!r:{q}>{r}}}'")
    assert exc.value.args == (message,)
    with pytest.raises(SyntaxError, match=re.escape(message)):
        _native.template_parser.parse_template("<p>{{ f'{x:{w!r:{q}>{r}}}' }}</p>")


# Literal braces of an f-string, in every way of writing them and in every
# part of an implicit concatenation: a host that renders the template with
# str.format gives CPython's text and reads nothing of the values.
FSTRING_LITERAL_BRACES = [
    "f'{{}}{x}'",
    "f'{{.__class__}}{x}'",
    "f'{{0.__class__}}{x}'",
    "f'{{{x}}}'",
    "f'}}}}{{'",
    "\"{!r}, sqlite_version {!r}\"  f'{x}'",
    "'{0.__class__}' f'{x}'",
    "f'\\x7b.__class__\\x7d{x}'",
    "f'\\N{LEFT CURLY BRACKET}0\\N{RIGHT CURLY BRACKET}{x}'",
    "rf'{{\\}}{x}'",
    "f'{{' f'{y:{w}}}}' 'a}'",
]


@pytest.mark.parametrize("src", FSTRING_LITERAL_BRACES)
def test_fstring_literal_braces_stay_text(src):
    reads = []
    got = eval(safe_eval(src), strict_host({"x": Guarded(reads), "y": Echo(), "w": 3}))
    assert reads == []
    assert got == eval(src, {"x": Guarded([]), "y": Echo(), "w": 3})


def test_fstring_template_doubles_literal_braces():
    assert safe_eval("f'{{}}{x}'") == (
        "format(context, source, (0, 10), '{{}}{}', (variable(context, source, (7, 8), 'x'), None, ''))")
    assert safe_eval("'{a}' f'}}'") == "format(context, source, (0, 11), '{{a}}}}')"
    # The t-string road keeps its literal texts as they are.
    assert safe_eval("t'{{}}{x}'") == (
        "template(context, source, (0, 10), '{}', interpolation(context, source, (6, 9), "
        "variable(context, source, (7, 8), 'x'), '', None, ''))")


# Debug fields: the field's text up to the token after its "=" is literal
# text before its "{}" (braces doubled for str.format), and the field is
# shown with repr() unless it has a conversion or a spec.  A t-string puts
# the text at the end of the string before the field, or in a new string.
@pytest.mark.parametrize("source, expected", [
    ("f'{ x = }'", "format(context, source, (0, 10), ' x = {}', (variable(context, source, (4, 5), 'x'), 'r', ''))"),
    ("f'{x=!s:>3}'", "format(context, source, (0, 12), 'x={}', (variable(context, source, (3, 4), 'x'), 's', '>3'))"),
    ("f'{x=:}'", "format(context, source, (0, 8), 'x={}', (variable(context, source, (3, 4), 'x'), None, ''))"),
    ("f'{\"{}\"=}'", "format(context, source, (0, 10), '\"{{}}\"={}', (\"{}\", 'r', ''))"),
    ("f'''{x # c\r\n= }'''", "format(context, source, (0, 18), 'x \\n= {}', (variable(context, source, (5, 6), 'x'), 'r', ''))"),
    ("t'{x=}'", "template(context, source, (0, 7), 'x=', interpolation(context, source, (2, 6), "
                "variable(context, source, (3, 4), 'x'), '', 'r', ''))"),
    ("t'a{ x = :>5}'", "template(context, source, (0, 14), 'a x = ', interpolation(context, source, (3, 13), "
                       "variable(context, source, (5, 6), 'x'), '', None, '>5'))"),
    ("t'{a}{x=!s}b'", "template(context, source, (0, 13), interpolation(context, source, (2, 5), "
                      "variable(context, source, (3, 4), 'a'), '', None, ''), 'x=', interpolation(context, "
                      "source, (5, 11), variable(context, source, (6, 7), 'x'), '', 's', ''), 'b')"),
    ("t'{{' t'{x=}'", "template(context, source, (0, 13), '{x=', interpolation(context, source, (8, 12), "
                      "variable(context, source, (9, 10), 'x'), '', 'r', ''))"),
])
def test_debug_field_forms(source, expected):
    assert safe_eval(source) == expected


def tstring_model(source, values):
    """What Python 3.14 builds from the sandbox's output: Template(*parts)
    joins adjacent strings and puts an empty string between two
    interpolations; each interpolation is (value, conversion, spec)."""
    def template(c, s, r, *parts):
        strings, fields, text = [], [], ""
        for p in parts:
            if isinstance(p, str):
                text += p
            else:
                strings.append(text)
                fields.append(p)
                text = ""
        return tuple(strings + [text]), fields

    env = {"context": None, "source": source, "template": template,
           "variable": lambda c, s, r, name: values[name],
           "interpolation": lambda c, s, r, value, expr, conv, spec: (value, conv, spec)}
    return eval(safe_eval(source), env)


# The rules of Python 3.14 for debug fields of t-strings: "x=" (as written)
# ends the string before the interpolation, whose conversion is "r" when it
# has neither a conversion nor a spec.
@pytest.mark.parametrize("source, strings, fields", [
    ("t'{x=}'", ("x=", ""), [(10, "r", "")]),
    ("t'a{x=}b'", ("ax=", "b"), [(10, "r", "")]),
    ("t'{ x = :>5}'", (" x = ", ""), [(10, None, ">5")]),
    ("t'{x=!s}'", ("x=", ""), [(10, "s", "")]),
    ("t'{x=:}'", ("x=", ""), [(10, None, "")]),
    ("t'{a}{x=}'", ("", "x=", ""), [(1, None, ""), (10, "r", "")]),
    ("t'a' t'{x=}'", ("ax=", ""), [(10, "r", "")]),
    ("t'{x=:{w}}'", ("x=", ""), [(10, None, "8")]),
    ("t'{x=}{x=}'", ("x=", "x=", ""), [(10, "r", ""), (10, "r", "")]),
    ("t'''{x\n=}'''", ("x\n=", ""), [(10, "r", "")]),
    ("t'{{{x=}}}'", ("{x=", "}"), [(10, "r", "")]),
])
def test_tstring_debug_fields_follow_314(source, strings, fields):
    assert tstring_model(source, {"x": 10, "a": 1, "w": 8}) == (strings, fields)


# A field nested in a format spec reaches the spec as its value alone, so
# one with its own conversion, spec or "=" is refused where the rewrite
# would lose them; an empty spec changes nothing and stays.
NESTED_FIELDS = [
    ("f'{e:{s!r}}'", (5, 10)),
    ("f'{e:{x:>4}}'", (5, 11)),
    ("f'{e:{x=}}'", (5, 9)),
    ("f'{e:{x=:}}'", (5, 10)),
    ("f'{e:{x!s:}}'", (5, 11)),
    ("t'{e:{s!r}}'", (5, 10)),
    ("t'{e:>{x:>4}}'", (6, 12)),
    ("f'{a}{e:{w}.{x!a}}'", (12, 17)),
    ("f'{e:{(yy:=3):{(zz:=4)}}}{zz}'", (5, 24)),
    ("'{' f'{e:{x:{w}}}' '}'", (9, 16)),
    ("f'{e:{w:{x!r}}}'", (8, 13)),
]


@pytest.mark.parametrize("source, where", NESTED_FIELDS)
def test_nested_fields_with_their_own_conversion_or_spec_are_refused(source, where):
    text = source.encode()[where[0]:where[1]].decode()
    message = f"{NESTED} at byte range {where[0]}..{where[1]}: '{text}'"
    with pytest.raises(SyntaxError) as exc:
        safe_eval(source)
    assert exc.value.args == (message,)
    # The template parser's analysis refuses the same, with the same text.
    with pytest.raises(SyntaxError) as exc:
        _native.template_parser.parse_template("<p>{{ " + source + " }}</p>")
    assert message in str(exc.value)


@pytest.mark.parametrize("source, operand", [
    ("f'{e:{x:}}'", "('{}', variable(context, source, (6, 7), 'x'))"),
    ("f'{e:>{w}.{x}}'", "('>{}.{}', variable(context, source, (7, 8), 'w'), variable(context, source, (11, 12), 'x'))"),
    ("t'{e:{x:}}'", "'{}'.format(variable(context, source, (6, 7), 'x'))"),
])
def test_nested_fields_without_their_own_spec_stay(source, operand):
    assert safe_eval(source).endswith(operand + ")" * (2 if source[0] == "f" else 2))
    _native.template_parser.parse_template("<p>{{ " + source + " }}</p>")


@pytest.mark.parametrize("source, expected", [
    # Bound names and keyword names that NFKC folds to a keyword keep their
    # own spelling: written folded, they would not parse.
    ("lambda \uff49\uff46: \uff49\uff46", "lambda \uff49\uff46: \uff49\uff46"),
    ("[\uff49\uff46 for \uff49\uff46 in y]",
     "[\uff49\uff46 for \uff49\uff46 in variable(context, source, (22, 23), 'y')]"),
    ("f(\uff2e\uff4f\uff4e\uff45=1)",
     "call(context, source, (0, 17), variable(context, source, (0, 1), 'f'), \uff2e\uff4f\uff4e\uff45=1)"),
    ("lambda *\uff34\uff52\uff55\uff45, **\uff49\uff53: 0",
     "lambda *\uff34\uff52\uff55\uff45, **\uff49\uff53: 0"),
    # Free names and attribute names travel as strings, folded.
    ("\uff49\uff46.\uff4f\uff52",
     "attribute(context, source, (0, 13), variable(context, source, (0, 6), 'if'), 'or')"),
    # A soft keyword is a name wherever a name stands.
    ("lambda \uff4d\uff41\uff54\uff43\uff48: \uff4d\uff41\uff54\uff43\uff48", "lambda match: match"),
])
def test_names_that_fold_to_keywords(source, expected):
    import ast
    out = safe_eval(source)
    assert out == expected
    ast.parse(out, mode="eval")


def test_normalised_names():
    # The hook receives the NFKC identifier; used_variables keep the written form.
    assert safe_eval("\uff58") == "variable(context, source, (0, 3), 'x')"


def test_non_string_argument():
    with pytest.raises(TypeError) as exc:
        safe_eval(1)
    assert str(exc.value) == "argument 'source': 'int' object cannot be cast as 'str'"
    with pytest.raises(TypeError):
        safe_eval()
    with pytest.raises(TypeError):
        safe_eval("a", "b")
    assert safe_eval(source="a") == "variable(context, source, (0, 1), 'a')"


def test_docstring_and_module():
    f = safe_eval
    assert f.__module__ == "safe_eval"
    assert f.__text_signature__ == "(source)"
    doc = f.__doc__.splitlines()
    assert doc[0] == "Transform a Python expression string to make it safe for evaluation."
    assert doc[20] == "    >>> safe_eval(\"my_var + 1\")"
    assert doc[30] == "1. **Variable access** - `my_var` \u2192 `variable(\"my_var\")`"
    assert doc[39] == "   - Because slice syntax is valid only inside square brackets."
    assert doc[-1] == "   - To avoid issues with quote escaping"
    assert len(doc) == 44
    assert _native.safe_eval.__all__ == ["safe_eval"]


PARSE_ERRORS = [
    # The text's end is the expression's end, at the text's length: an empty
    # range, in the short form.
    ("1 +", "Parse error: expected an expression, found end of expression at byte range 3..3"),
    ("a b", "Parse error: invalid syntax at byte range 2..3: 'b'"),
    # The text's own bracket is the one never closed.
    ("(", "Parse error: '(' was never closed at byte range 0..1: '('"),
    ("'abc", "Parse error: unterminated string literal at byte range 0..4: ''abc'"),
    # A text that would close the wrapper's parenthesis is no expression of
    # its own (read inside the wrapper, `a) + (b` would be `(a) + (b)`).
    ("a) + (b", "Parse error: unmatched ')' at byte range 1..2: ')'"),
    ("x = 1", "Parse error: invalid syntax. Maybe you meant '==' or ':=' instead of '='? at byte range 2..3: '='"),
    ("f(x for x in y, 1)", "Parse error: Generator expression must be parenthesized at byte range 2..14: 'x for x in y'"),
    ("a.1", "Parse error: invalid syntax at byte range 1..3: '.1'"),
    ("\u00e9\u20ac", "Parse error: invalid character '\u20ac' (U+20AC) at byte range 2..5: '\u20ac'"),
]


@pytest.mark.parametrize("source, message", PARSE_ERRORS)
def test_parse_errors(source, message):
    with pytest.raises(SyntaxError) as exc:
        safe_eval(source)
    assert exc.value.args == (message,)


@needs_probe
def test_parse_error_excerpt_never_cuts_a_character():
    # The error is at the two-byte character; with a prefix of 3 its range
    # ends inside that character of the plain text: the short form is used.
    text = "ab \u00e9"
    assert probe.parse_python_expression("(\n" + text + "\n)", text, 3) == (
        "err", "Parse error: expected ')', found '\u00e9' at byte range 2..4")
    assert probe.parse_python_expression("(\n" + text + "\n)", text, 2) == (
        "err", "Parse error: invalid syntax at byte range 3..5: '\u00e9'")


@needs_probe
@pytest.mark.parametrize("to_parse, plain, prefix, message", [
    # Excerpts relative to the plain text, with the template parser's prefix.
    ("(None for x in\n)", "x in", 10,
     "Parse error: expected an expression, found end of expression at byte range 4..4"),
    ("(None for 1 in y\n)", "1 in y", 10,
     "Parse error: cannot assign to literal at byte range 0..1: '1'"),
    # A start that would fall below zero is clamped.
    ("]", "", 10, "Parse error: unmatched ']' at byte range 0..0"),
    # An error starting in the wrapper still gets an excerpt when its end
    # lies inside the plain text.
    ("\u20acab", "xyz", 2, "Parse error: invalid character '\u20ac' (U+20AC) at byte range 0..1: 'x'"),
])
def test_parse_python_expression_positions(to_parse, plain, prefix, message):
    assert probe.parse_python_expression(to_parse, plain, prefix) == ("err", message)


@needs_probe
def test_parse_python_expression_gives_the_tree():
    r = probe.parse_python_expression("(None for a, *b in c\n)", "a, *b in c", 10)
    assert r[0] == "ok" and r[1][0] == "GeneratorExp"


def tok(content, start, end, line, col):
    return (content, start, end, (line, col))


@needs_probe
@pytest.mark.parametrize("source, used", [
    ("b + a + b", [tok("b", 0, 1, 1, 1), tok("a", 4, 5, 1, 5), tok("b", 8, 9, 1, 9)]),
    ("x +\n  \u00e9t\u00e9", [tok("x", 0, 1, 1, 1), tok("\u00e9t\u00e9", 6, 11, 2, 3)]),
    ("a +\r\nb +\r c", [tok("a", 0, 1, 1, 1), tok("b", 5, 6, 2, 1), tok("c", 10, 11, 3, 2)]),
    ("\uff58 + y", [tok("\uff58", 0, 3, 1, 1), tok("y", 6, 7, 1, 5)]),
    ("f(a)(b)", [tok("f", 0, 1, 1, 1), tok("a", 2, 3, 1, 3), tok("b", 5, 6, 1, 6)]),
    ("[x for x in y if z]", [tok("y", 12, 13, 1, 13), tok("z", 17, 18, 1, 18)]),
    ("item", [tok("item", 0, 4, 1, 1)]),
])
def test_used_variables(source, used):
    r = probe.transform(source)
    assert r[0] == "ok"
    assert r[1] == used


@needs_probe
@pytest.mark.parametrize("source, comments", [
    ("x  # note", [(tok("# note", 3, 9, 1, 4), tok(" note", 4, 9, 1, 5))]),
    ("'#' + x", []),
    ("'a#b' # c", [(tok("# c", 6, 9, 1, 7), tok(" c", 7, 9, 1, 8))]),
    ("a # one\n+ b # two", [(tok("# one", 2, 7, 1, 3), tok(" one", 3, 7, 1, 4)),
                            (tok("# two", 12, 17, 2, 5), tok(" two", 13, 17, 2, 6))]),
    ("x #", [(tok("#", 2, 3, 1, 3), tok("", 3, 3, 1, 4))]),
    ('"""it\'s # fine""" + x', []),
    ("'a\\'#' + x", []),
    ("a # c\r\n+ b", [(tok("# c", 2, 5, 1, 3), tok(" c", 3, 5, 1, 4))]),
    ("f'{x}' # \u00e9", [(tok("# \u00e9", 7, 11, 1, 8), tok(" \u00e9", 8, 11, 1, 9))]),
])
def test_comments(source, comments):
    r = probe.transform(source)
    assert r[0] == "ok", r
    assert r[2] == comments


@needs_probe
def test_bare_identifier_record():
    r = probe.transform("item")
    assert r[1] == [tok("item", 0, 4, 1, 1)] and r[2] == []


def test_deep_nesting_is_a_parse_error():
    for text in ["(" * 100000 + ")" * 100000, "[" * 100000, "-" * 100000 + "x",
                 "not " * 50000 + "x", "a" + ".b" * 100000, "x" + "[0]" * 100000,
                 "+".join(["a"] * 100000), "lambda: " * 20000 + "x",
                 "f'{" * 1000 + "x" + "}'" * 1000, "a if b else " * 50000 + "c"]:
        with pytest.raises(SyntaxError) as exc:
            safe_eval(text)
        msg = exc.value.args[0]
        assert msg.startswith("Parse error: ")
        assert ("too many nested parentheses" in msg or "too deeply nested" in msg
                or "too many nested f-strings" in msg), msg[:200]


def test_moderate_nesting_is_fine():
    assert safe_eval("(" * 150 + "a" + ")" * 150) == "variable(context, source, (150, 151), 'a')"
    assert safe_eval("+".join(["a"] * 500)).count("variable(") == 500
