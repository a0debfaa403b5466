"""Semantic round trip: evaluating safe_eval's output with pass-through hooks
gives the value that eval() gives for the original, and every hook call
carries the byte range of the source text it replaced."""
import ast
import sys
import warnings

import pytest

from nuvio_core import _native

safe_eval = _native.safe_eval.safe_eval


class Echo:
    """Formats as its format spec, so a round trip shows the spec built."""

    def __format__(self, spec):
        return "<" + spec + ">"


class Obj:
    def __init__(self, **kw):
        self.__dict__.update(kw)

    def method(self, *a, **k):
        return (a, sorted(k.items()))


def namespace():
    return {
        "a": 1, "b": 2, "c": 3, "x": 10, "y": -4, "s": "hello", "n": None,
        "items": [5, 3, 8, 1], "d": {"k": "v", "n": 2}, "t": (1, 2, 3),
        "obj": Obj(attr=7, inner=Obj(z="deep"), items=[1, 2]),
        "f": lambda *a, **k: (a, sorted(k.items())), "len": len, "sorted": sorted,
        "sum": sum, "range": range, "str": str, "max": max, "min": min,
        "\u00e9t\u00e9": "summer", "price": 3.14159, "w": 8, "data": [1, -2, 3],
        "rest": [7, 8], "kw": {"p": 1}, "m": {"a": 1}, "e": Echo(), "br": "he{l}lo",
    }


EXPRESSIONS = [
    "a + b * c", "x // y", "-x ** 2", "(a, b)", "a, b", "[a, *items, b]", "{**d, 'z': a}",
    "{a, b, a}", "not a or b", "a < b < c", "x if a else y", "items[1:3]", "items[::-1]",
    "items[:]", "s[1:-1:2]", "obj.attr", "obj.inner.z", "obj.method(1, k=2)", "f(*rest, **kw)",
    "f(a, k=b, *rest)", "d['k']", "t[a]", "len(items)", "sorted(items, reverse=True)",
    "[v * 2 for v in items if v > a]", "{v: v ** 2 for v in t}", "{v % 2 for v in items}",
    "sum(v for v in items)", "[(i, j) for i in range(a) for j in range(i)]",
    "[y for x in data for y in (x, -x)]", "(lambda p, q=b: p + q + x)(a)",
    "(lambda *args, **kws: (args, kws))(1, 2, z=3)", "[lambda: v for v in t][0]()",
    "(z := a + b) * z", "[z := v for v in items] and z", "f'{s!r:>12}|{x:05d}|{price:.{a}f}'",
    "f'{obj.inner.z}' 'tail' f'{n}'", "'a' 'b' \"c\"", "b'x' b'y'", "\u00e9t\u00e9 + s",
    "str(x) + s[0]", "max(items) - min(items)", "a if b else c if x else y",
    "obj.items[0] + obj.items[-1]", "d.get('missing', 'default')", "~a | b & c ^ x",
    "a << 2 >> 1", "x % 3", "x @ y if False else 0", "...", "None", "True and not False",
    "f'{{literal}} {a}'", "1_000 + 0x10 + 0o7 + 0b1 + 1.5e3 + 2j",
    "'\\N{BULLET}\\t\\x00\\u00e9'", "s.upper().count('L')", "[*range(3)][1:]",
    "{'n': n}['n'] is None", "(a, *items)[1:]",
    # Format specs with nested fields, literal braces written as escapes.
    "f'{e:>{w}}'", "f'{e:\\x7b{w}\\x7d}'", "f'{e:\\N{LEFT CURLY BRACKET}0.__class__\\x7d{w}}'",
    "f'{e:\\173\\175{w}}'", "f'{price:{w}.{a}f}|{e:\\x7b{a}\\x7d{b}}'",
    # Literal braces of the template, written doubled, as escapes, or in a
    # plain part: the host's str.format gives them back as text.
    "f'{{}}{a}'", "f'{{{a}}}'", "f'}}}}{{'", "\"{!r}, sqlite_version {!r}\" f'{s!r}'",
    "'{0}' f'{x}' '{}'", "f'\\x7b{a}\\x7d'", "rf'{{\\d}}{a}'", "f'{{' f'{e:{w}}}}'",
    # Names that fold (NFKC) to keywords, bound and as keyword names.
    "(lambda \uff49\uff46: \uff49\uff46)(a)", "[\uff49\uff46 for \uff49\uff46 in items]",
    "f(\uff2e\uff4f\uff4e\uff45=1)", "(lambda *\uff34\uff52\uff55\uff45, **\uff49\uff53: (\uff34\uff52\uff55\uff45, \uff49\uff53))(1, k=2)",
    "{\uff49\uff46: \uff4f\uff52 for \uff49\uff46, \uff4f\uff52 in d.items()}",
    "f'{[\uff49\uff46 for \uff49\uff46 in t]}'",
    # Keyword arguments named like the hooks' own parameters.
    "f(context=1, source=2, r=3, fn=4, value=5, name=6)", "obj.method(context=a)",
]


def hooks(source, seen):
    # The parameters before the user's arguments are positional-only: a
    # keyword argument of the user's call (`f(context=1)`) passes through
    # the "call" hook and must not collide with them.
    data = source.encode()

    def text(r):
        return data[r[0]:r[1]].decode()

    def variable(context, source_, r, name, /):
        seen.append(("variable", text(r), name))
        return context[name]

    def attribute(context, source_, r, value, name, /):
        seen.append(("attribute", text(r), name))
        return getattr(value, name)

    def subscript(context, source_, r, value, index, /):
        seen.append(("subscript", text(r), None))
        return value[index]

    def slice_(context, source_, r, lo, hi, step, /):
        seen.append(("slice", text(r), None))
        return slice(lo, hi, step)

    def call(context, source_, r, fn, /, *args, **kwargs):
        seen.append(("call", text(r), None))
        return fn(*args, **kwargs)

    def assign(context, source_, r, name, value, /):
        seen.append(("assign", text(r), name))
        context[name] = value
        return value

    def format_(context, source_, r, template, /, *fields):
        seen.append(("format", text(r), None))
        values = []
        for value, conv, spec in fields:
            if conv == "r":
                value = repr(value)
            elif conv == "s":
                value = str(value)
            elif conv == "a":
                value = ascii(value)
            if isinstance(spec, tuple):
                spec = spec[0].format(*spec[1:])
            values.append(format(value, spec))
        return template.format(*values)

    return {"variable": variable, "attribute": attribute, "subscript": subscript,
            "slice": slice_, "call": call, "assign": assign, "format": format_}


def check_range(kind, text, name):
    if kind == "variable":
        import unicodedata
        assert unicodedata.normalize("NFKC", text) == name
    elif kind == "attribute":
        assert text.endswith(name)
    elif kind == "subscript":
        assert text.endswith("]")
    elif kind == "call":
        assert text.endswith(")")
    elif kind == "assign":
        assert text.startswith(name) and ":=" in text
    elif kind == "format":
        assert text[:1] in "rRfF'\"" and text[-1] in "'\""
    elif kind == "slice":
        assert ":" in text


@pytest.mark.parametrize("source", EXPRESSIONS)
def test_round_trip(source):
    expected_ns = namespace()
    expected = eval(source, expected_ns)
    out = safe_eval(source)
    ast.parse(out, mode="eval")
    seen = []
    ctx = namespace()
    env = dict(hooks(source, seen), context=ctx, source=source)
    got = eval(out, env)
    if callable(expected):
        return
    assert got == expected
    for kind, text, name in seen:
        check_range(kind, text, name)


def test_every_hook_is_exercised():
    kinds = set()
    for source in EXPRESSIONS:
        seen = []
        eval(safe_eval(source), dict(hooks(source, seen), context=namespace(), source=source))
        kinds.update(k for k, _, _ in seen)
    assert kinds == {"variable", "attribute", "subscript", "slice", "call", "assign", "format"}


def evaluate(source):
    """The sandbox's output under the pass-through host, and eval()'s value."""
    out = safe_eval(source)
    got = eval(out, dict(hooks(source, []), context=namespace(), source=source))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", SyntaxWarning)  # an invalid escape, on purpose
        return got, eval(source, namespace())


# Debug fields: the text before the value is the field's text up to the
# token after its "=", as written, and the value is shown with repr()
# unless the field has a conversion or a spec.  Braces in that text stay
# text for the host's str.format.
DEBUG_FIELDS = [
    "f'{x=}'", "f'{ x = }'", "f'{x=!s}'", "f'{x=!a}'", "f'{x = :>5}'", "f'{x=:>5}'", "f'{s=:}'",
    "f'{br=}'", "f'{br=!s}'", "f'{x=!r:>8}'", "f'{x + 1 = }'", "f'{x\t=\t}'", "f'{x\f=}'",
    "f'''{x\n=}'''", "f'''{\nx\n=\n}'''", "f'''{x=\n:>4}'''", "f'''{x\r\n=\r\n}'''", "f'''{x\r=}'''",
    "f'''{x=}\n{y=}'''", "f'{x=}{x=}'", "f'a{{b}}{x=}'", "f'{{{x=}}}'", "f'{(x)=}'",
    "f'{\"{\"=}'", "f'{\"}{0.__class__}\"=}'", "f'{x ==1=}'", "f'{items[1:3]=}'",
    "f'{obj.attr=}'", "f\"{d['k']=}\"", "f'{x=:{w}}'", "f'{x=!r:^{w}}'", "f'{e=:>{w}}'",
    "'{' f'{x=}' '}'", "f'{x=}' f'{y = }'", "f'{(z := 3)=}{z}'", "f'{f\"{x=}\"=}'",
    "f'{[v for v in t]=}'", "f'{e:{w:}}{x=}'", "f'{e:>{w}}{x=}'", "rf'{x=}\\{s=}'",
]

# The same on the newer f-string grammar (3.12): comments (left out of the
# text, their line end kept), backslashes and the field's own quote.  The
# text is read as literal text of the f-string: escapes are decoded (a
# backslash before a line end joins the lines, inside strings too) unless
# the f-string is raw.
DEBUG_FIELDS_312 = [
    "f'''{x # c\n=}'''", "f'''{x = # c\n}'''", "f'''{x=  # c\n  }'''", "f'''{[x, # c\n y]=}'''",
    "f'''{x # a\n # b\n=}'''", "f'''{\n# only\nx=}'''", "f'''{x # c\r\n=}'''", "f'{x=# c\n}'",
    "f'''{x \\\n = }'''", "f'''{x+\\\n1=}'''", "f'''{x=\\\n}'''", "f'''{ x # a \\\n=}'''",
    "f'''{x\\\r\n=}'''", "f'''{\"\"\"a\\\nb\"\"\"=}'''", "f'''{r\"\"\"a\\\nb\"\"\"=}'''",
    "f'''{\"\"\"a\\\\\nb\"\"\"=}'''", "f'{\"\\n\"=}'", "f'{\"\\\\\"=}'", "f'{f'{x=}'=}'",
    "f'''{f\"{x # c\n}\"=}'''", "f'{x=:{w:}}'", "f'{\"\\x41\\101\\N{BULLET}\\u00e9\"=}'",
    "rf'{\"\\n\"=}'", "rf'''{x \\\n = }'''", "f'{b\"\\xff\"=}'", "f'{r\"\\N{BULLET}\"=}'",
    "f'{\"\\q\"=}'",
]


def test_a_debug_text_that_does_not_decode_is_refused():
    # Read as the f-string's own text, the raw string's "\x" is an escape
    # that ends too soon: CPython refuses the text, and so does the sandbox.
    with pytest.raises(SyntaxError) as exc:
        safe_eval("f'{r\"\\x\"=}'")
    assert exc.value.args == ("Parse error: (unicode error) truncated \\xXX escape at byte range 3..9: 'r\"\\x\"='",)
    if sys.version_info >= (3, 12):  # a raw f-string keeps the text as it is
        got, expected = evaluate("rf'{r\"\\x\"=}'")
        assert got == expected == "r\"\\x\"='\\\\x'"


@pytest.mark.parametrize("source", DEBUG_FIELDS + (DEBUG_FIELDS_312 if sys.version_info >= (3, 12) else []))
def test_debug_fields_give_cpythons_text(source):
    got, expected = evaluate(source)
    assert got == expected


# Where the running interpreter is no reference: 3.12.1 and 3.13.0 cut a
# debug field's text at a "#" inside a string and at the "!" of "!=";
# 3.11 keeps both, as written.
@pytest.mark.parametrize("source, text, on_311", [
    ("f'{\"#\"=}'", "\"#\"='#'", True),
    ("f'{x!=1=}'", "x!=1=True", True),
    ("f'''{[x, \"#\"] # c\n=}'''", "[x, \"#\"] \n=[10, '#']", False),
])
def test_debug_field_text_is_as_written(source, text, on_311):
    assert eval(safe_eval(source), dict(hooks(source, []), context=namespace(), source=source)) == text
    if on_311 and sys.version_info < (3, 12):
        assert eval(source, namespace()) == text


@pytest.mark.skipif(sys.version_info < (3, 14), reason="t-strings need Python 3.14 to evaluate")
def test_tstring_round_trip():  # pragma: no cover - needs a 3.14 host
    from string.templatelib import Interpolation, Template

    def template(context, source_, r, *parts):
        return Template(*parts)

    def interpolation(context, source_, r, value, expr, conv, spec):
        if not isinstance(spec, str):
            spec = spec
        return Interpolation(value, expr, conv, spec)

    src = "t'a{x!r:>{w}}b'"
    env = dict(hooks(src, []), template=template, interpolation=interpolation,
               context=namespace(), source=src)
    got = eval(safe_eval(src), env)
    assert got.strings == ("a", "b") and got.values == (10,)


@pytest.mark.skipif(sys.version_info < (3, 14), reason="t-strings need Python 3.14 to evaluate")
@pytest.mark.parametrize("src", ["t'{x=}'", "t'a{ x = :>5}b'", "t'{a}{x=!s}'", "t'a' t'{x=}'", "t'{x=:{w}}'"])
def test_tstring_debug_fields_round_trip(src):  # pragma: no cover - needs a 3.14 host
    from string.templatelib import Interpolation, Template

    env = dict(hooks(src, []), template=lambda c, s, r, *parts: Template(*parts),
               interpolation=lambda c, s, r, v, e, conv, spec: Interpolation(v, e, conv, spec),
               context=namespace(), source=src)
    got, expected = eval(safe_eval(src), env), eval(src, namespace())
    assert got.strings == expected.strings and got.values == expected.values
    assert [(i.conversion, i.format_spec) for i in got.interpolations] == [
        (i.conversion, i.format_spec) for i in expected.interpolations]
