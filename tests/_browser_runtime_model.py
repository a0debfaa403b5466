"""A model of how the browser message runtime ("@fluent/bundle@0.19.1",
which cannot be installed here) reads a bundle text, written from the line
rules that set it apart from Fluent's own syntax:

- it finds the start of every entry with the multi-line expression
  ``^(-?[a-zA-Z][\\w-]*) *= *`` over the whole text, where JavaScript's ``^``
  also matches after a carriage return, U+2028 and U+2029; of two entries
  with one id the first is kept;
- its text runs stop at a carriage return as well as at a line feed;
- at a line start inside a pattern it skips every JavaScript white-space
  character before it decides whether the line is a variant (``[`` or
  ``*[``), an attribute (``.``), a closing ``}`` or text, and a line whose
  indentation ends in anything but a blank ends the pattern;
- in a string literal it knows the escapes ``\\\\``, ``\\"``, ``\\uXXXX``
  and ``\\UXXXXXX`` only (any other backslash skips the entry), reads the
  escape of a surrogate as U+FFFD, and throws a ``RangeError`` that nothing
  catches for a ``\\U`` escape past U+10FFFF: the whole bundle is lost
  (`ResourceLost`);
- the value of a named argument is a number or a string literal.

`read_bundle` gives {id: (value, {attribute: value})}; a value is a list of
texts and placeables, a placeable one of ("literal", text),
("number", text), ("var", name), ("msg", id, attr), ("call", name,
positional, named) or ("select", selector, [(key, default, value)]).
`resolve` formats a value with string arguments as the module's bundles do
(no isolation of their own; NUVIO_TEXT isolates its argument).
"""
import re

JS_SPACE = set("\t\n\v\f\r \u00a0\u1680\u2028\u2029\u202f\u205f\u3000\ufeff") | {
    chr(c) for c in range(0x2000, 0x200B)}
_ENTRY = re.compile(r"(?:\A|(?<=[\n\r\u2028\u2029]))(-?[a-zA-Z][A-Za-z0-9_-]*) *= *")
_IDENT = re.compile(r"[a-zA-Z][A-Za-z0-9_-]*")
_NUMBER = re.compile(r"-?[0-9]+(?:\.[0-9]+)?")
_TEXT_RUN = re.compile(r"[^{}\n\r]+")


class Refused(Exception):
    """The runtime's parser gives up on the entry (it is skipped)."""


class ResourceLost(Exception):
    """The runtime's parser throws out of the resource: no message of the
    bundle is read."""


_UNICODE_ESCAPE = re.compile(r"\\u([0-9a-fA-F]{4})|\\U([0-9a-fA-F]{6})")


class _Indent:
    def __init__(self, blank):
        self.value = re.sub(r" *\r?\n", "\n", blank)
        self.length = len(blank) - len(blank.rstrip(" "))


class _Reader:
    def __init__(self, text):
        self.s = text
        self.i = 0

    def peek(self, k=0):
        j = self.i + k
        return self.s[j] if j < len(self.s) else None

    def skip_js_space(self):
        while self.peek() is not None and self.peek() in JS_SPACE:
            self.i += 1

    def expect(self, ch):
        if self.peek() != ch:
            raise Refused(f"expected {ch!r} at {self.i}")
        self.i += 1

    def match(self, rx):
        m = rx.match(self.s, self.i)
        if not m:
            return None
        self.i = m.end()
        return m.group(0)

    # ---- patterns ---------------------------------------------------------

    def indent(self):
        """At a line end: the indentation of the next line when it goes on
        with the pattern, else None (the cursor then stays past the white
        space, where a variant, attribute or closing brace is read)."""
        start = self.i
        self.skip_js_space()
        c = self.peek()
        if c in (".", "[", "*", "}", None):
            return None
        if c == "{" or self.s[self.i - 1] == " ":
            return _Indent(self.s[start:self.i])
        return None

    def pattern(self):
        first = self.match(_TEXT_RUN)
        if self.peek() in ("{", "}"):
            return self.elements([first] if first else [], float("inf"))
        ind = self.indent()
        if ind:
            if first:
                return self.elements([first, ind], ind.length)
            ind.value = ind.value.lstrip("\n")
            return self.elements([ind], ind.length)
        if first:
            return [first.rstrip(" ")]
        return None

    def elements(self, els, common):
        while True:
            run = self.match(_TEXT_RUN)
            if run:
                els.append(run)
                continue
            if self.peek() == "{":
                els.append(self.placeable())
                continue
            if self.peek() == "}":
                raise Refused("unbalanced closing brace")
            ind = self.indent()
            if ind:
                els.append(ind)
                common = min(common, ind.length)
                continue
            break
        if els and isinstance(els[-1], str):
            els[-1] = els[-1].rstrip(" ")
        out = []
        for el in els:
            if isinstance(el, _Indent):
                el = el.value[:len(el.value) - common] if common else el.value
            if el != "" and el is not None:
                out.append(el)
        return out

    # ---- placeables -------------------------------------------------------

    def placeable(self):
        self.expect("{")
        self.skip_js_space()
        sel = self.inline()
        self.skip_js_space()
        if self.peek() == "}":
            self.i += 1
            return sel
        if self.s.startswith("->", self.i):
            self.i += 2
            self.skip_js_space()
            variants = []
            while self.peek() == "[" or (self.peek() == "*" and self.peek(1) == "["):
                default = self.peek() == "*"
                self.i += 1 if default else 0
                self.expect("[")
                self.skip_js_space()
                key = self.match(_NUMBER) or self.match(_IDENT)
                if key is None:
                    raise Refused("variant key")
                self.skip_js_space()
                self.expect("]")
                while self.peek() == " ":
                    self.i += 1
                value = self.pattern()
                if value is None:
                    raise Refused("variant without value")
                variants.append((key, default, value))
            if not variants or sum(d for _, d, _ in variants) != 1:
                raise Refused("variants")
            self.skip_js_space()
            self.expect("}")
            return ("select", sel, variants)
        raise Refused("unclosed placeable")

    def literal(self):
        self.expect('"')
        out = ""
        while True:
            c = self.peek()
            if c is None or c in "\n\r":
                raise Refused("unclosed string literal")
            if c == '"':
                self.i += 1
                return out
            if c == "\\":
                nxt = self.peek(1)
                if nxt in ('"', "\\"):
                    out += nxt
                    self.i += 2
                    continue
                m = _UNICODE_ESCAPE.match(self.s, self.i)
                if not m:
                    raise Refused("unknown escape")
                cp = int(m.group(1) or m.group(2), 16)
                if cp > 0x10FFFF:
                    # String.fromCodePoint throws, out of the resource.
                    raise ResourceLost(f"invalid code point {cp:X}")
                out += "\ufffd" if 0xD800 <= cp <= 0xDFFF else chr(cp)
                self.i = m.end()
                continue
            out += c
            self.i += 1

    def literal_argument(self):
        if self.peek() == '"':
            return ("literal", self.literal())
        num = self.match(_NUMBER)
        if num is None:
            raise Refused("named argument")
        return ("number", num)

    def inline(self):
        c = self.peek()
        if c == "{":
            return self.placeable()
        if c == '"':
            return ("literal", self.literal())
        num = self.match(_NUMBER)
        if num is not None:
            return ("number", num)
        if c == "$":
            self.i += 1
            name = self.match(_IDENT)
            if not name:
                raise Refused("variable name")
            return ("var", name)
        prefix = "-" if c == "-" else ""
        self.i += len(prefix)
        name = self.match(_IDENT)
        if not name:
            raise Refused("expression")
        attr = None
        if self.peek() == "." and _IDENT.match(self.s, self.i + 1):
            self.i += 1
            attr = self.match(_IDENT)
        self.skip_js_space()
        if self.peek() == "(":
            self.i += 1
            pos, named = [], {}
            while True:
                self.skip_js_space()
                if self.peek() == ")":
                    self.i += 1
                    break
                arg = self.inline()
                self.skip_js_space()
                if self.peek() == ":" and arg[0] == "msg":
                    self.i += 1
                    self.skip_js_space()
                    named[arg[1]] = self.literal_argument()
                else:
                    pos.append(arg)
                self.skip_js_space()
                if self.peek() == ",":
                    self.i += 1
            return ("call", prefix + name, tuple(pos), tuple(sorted(named.items())))
        return ("msg", prefix + name, attr)

    # ---- entries ----------------------------------------------------------

    def message(self):
        value = self.pattern()
        attrs = {}
        attr_start = re.compile(r"\.([a-zA-Z][A-Za-z0-9_-]*) *= *")
        while True:
            m = attr_start.match(self.s, self.i)
            if not m:
                break
            self.i = m.end()
            v = self.pattern()
            if v is None:
                raise Refused("attribute without value")
            attrs[m.group(1)] = v
        if value is None and not attrs:
            raise Refused("entry without value")
        return value, attrs


def read_bundle(text):
    """Every entry the runtime keeps, the first of each id, in text order;
    `ResourceLost` when the runtime keeps none."""
    entries = {}
    for m in _ENTRY.finditer(text):
        r = _Reader(text)
        r.i = m.end()
        try:
            value, attrs = r.message()
        except Refused:
            continue
        entries.setdefault(m.group(1), (value, attrs))
    return entries


def resolve(entries, value, args, depth=0):
    """`value` formatted with string `args`: texts and literals as they
    stand, NUVIO_TEXT isolating its argument, message references, and
    selects on a string variable."""
    if depth > 50:
        raise RecursionError("reference chain")
    out = ""
    for el in value:
        if isinstance(el, str):
            out += el
        elif el[0] == "literal" or el[0] == "number":
            out += el[1]
        elif el[0] == "call" and el[1] == "NUVIO_TEXT":
            out += "\u2068" + args[el[2][0][1]] + "\u2069"
        elif el[0] == "msg":
            v, attrs = entries[el[1]]
            out += resolve(entries, attrs[el[2]] if el[2] else v, args, depth + 1)
        elif el[0] == "select":
            sel = el[1]
            assert sel[0] == "var", sel
            chosen = [v for k, _, v in el[2] if k == args.get(sel[1])]
            out += resolve(entries, chosen[0] if chosen else next(v for _, d, v in el[2] if d), args, depth + 1)
        else:
            raise AssertionError(f"unmodelled placeable {el}")
    return out


def shape(value):
    """The structure of a value: placeables and select variants with their
    keys and defaults, the texts with literals merged in."""
    out = []
    for el in value or []:
        if isinstance(el, str) or el[0] == "literal":
            text = el if isinstance(el, str) else el[1]
            if out and isinstance(out[-1], str):
                out[-1] += text
            else:
                out.append(text)
        elif el[0] == "select":
            out.append(("select", el[1], tuple((k, d, tuple(shape(v))) for k, d, v in el[2])))
        else:
            out.append(el)
    return [x for x in out if x != ""]
