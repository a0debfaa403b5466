"""Bundle texts as the browser runtime reads them: translator text that
its looser line rules would take as variants, attributes or entries
(tests/_browser_runtime_model.py) is written so that it reads the messages
the module resolves, authored or linked; and linked texts that no source
gives are refused or compiled exactly."""
import json
import random
import re

import _browser_runtime_model as browser
import pytest
from _catalog_compile_util import catalog, compile_doc, dumps, failure, request, sha
from nuvio_core._native import i18n

fluent_syntax = pytest.importorskip("fluent.syntax")
fluent_runtime = pytest.importorskip("fluent.runtime")

LIB = [{"name": "lib", "source_locale": "en", "exports": []}]
APP = [{"name": "app", "source_locale": "en", "exports": []}]
# JavaScript white space other than the blank and the line feed.
SPACES = sorted(browser.JS_SPACE - {" ", "\n"})


def syntax_shape(pattern):
    """A fluent.syntax pattern in the model's shape."""
    ast = fluent_syntax.ast

    def expr(e):
        if isinstance(e, ast.Placeable):
            return expr(e.expression)
        if isinstance(e, ast.StringLiteral):
            return ("literal", e.parse()["value"])
        if isinstance(e, ast.NumberLiteral):
            return ("number", e.value)
        if isinstance(e, ast.VariableReference):
            return ("var", e.id.name)
        if isinstance(e, ast.MessageReference):
            return ("msg", e.id.name, e.attribute.name if e.attribute else None)
        if isinstance(e, ast.FunctionReference):
            return ("call", e.id.name, tuple(expr(a) for a in e.arguments.positional),
                    tuple(sorted((n.name.name, expr(n.value)) for n in e.arguments.named)))
        if isinstance(e, ast.SelectExpression):
            return ("select", expr(e.selector),
                    [(v.key.name if isinstance(v.key, ast.Identifier) else v.key.value, v.default,
                      elements(v.value)) for v in e.variants])
        raise AssertionError(e)

    def elements(p):
        return [el.value if isinstance(el, ast.TextElement) else expr(el.expression) for el in p.elements]

    return browser.shape(elements(pattern)) if pattern else []


def read_both(ftl):
    """The bundle as the browser model and as fluent.syntax read it; both
    must see the same entries, values, attributes and variants."""
    model = browser.read_bundle(ftl)
    res = fluent_syntax.FluentParser().parse(ftl)
    assert not any(isinstance(e, fluent_syntax.ast.Junk) for e in res.body), ftl
    syntax = {}
    for e in res.body:
        syntax.setdefault(e.id.name, (syntax_shape(e.value), {a.id.name: syntax_shape(a.value)
                                                               for a in e.attributes}))
    got = {k: (browser.shape(v), {a: browser.shape(x) for a, x in at.items()}) for k, (v, at) in model.items()}
    assert got == syntax, ftl
    return model


def browser_texts(cat, outputs, args_list):
    """Every output resolved by the module and, over the browser artifact,
    by the model; the two must agree."""
    art = json.loads(cat.browser_artifact_json("en", dumps({"outputs": sorted(outputs)})))
    entries = {}
    for ftl in art["bundles"].values():
        entries.update(read_both(ftl))
    out = {}
    for o in outputs:
        m = art["messages"][o]
        value, _ = entries[m["internal_id"]]
        for args in args_list:
            tagged = {k: ["str", v] for k, v in args.items() if k in m["contract"]}
            mine = json.loads(cat.resolve_json("en", o, dumps(tagged)))["text"]
            assert browser.resolve(entries, value, args) == mine, (o, args)
            out[o, tuple(sorted(args.items()))] = mine
    return out


def reference(src, message, args):
    b = fluent_runtime.FluentBundle(["en"], use_isolating=False)
    b.add_resource(fluent_runtime.FluentResource(src))
    return b.format_pattern(b.get_message(message).value, args)[0]


GENDERS = [{"g": "male"}, {"g": "female"}, {"g": "other"}]


def select_src(line):
    return ("# @param {str} $g\na = { $g ->\n    [male] x\n" + line + "\n   *[other] y\n}\n"
            "b = x\n    \t.hack = HACK\nm = first\n    \u3000second\n")


HOSTILE = [(f"white-space-{ord(ch):04X}", select_src("        " + ch + "[female] HACK")) for ch in SPACES
           if ch not in "\r\u2028\u2029"] + [
    ("carriage-return-in-a-line", select_src("        x\r[female] HACK")),
    ("line-separator-in-a-line", select_src("        x\u2028[female] HACK")),
    ("paragraph-separator-in-a-line", select_src("        x\u2029*[female] HACK")),
    ("blanks-then-tab", select_src("          \t[female] HACK")),
]


@pytest.mark.parametrize("src", [h[1] for h in HOSTILE], ids=[h[0] for h in HOSTILE])
def test_authored_white_space_is_text_in_the_browser(src):
    cat, _ = compile_doc(request([catalog("app/en.ftl", src)]))
    got = browser_texts(cat, ["a", "b", "m"], GENDERS)
    for g in GENDERS:
        assert got["a", (("g", g["g"]),)] == reference(src, "a", g)
    assert got["a", (("g", "female"),)] == "y"
    assert got["b", (("g", "male"),)] == reference(src, "b", {}) == "x\n\t.hack = HACK"
    assert got["m", (("g", "male"),)] == reference(src, "m", {}) == "first\n\u3000second"


BLOCKS = """\
a =
      \tx
    y
b =
    \u00a0x
      y
c = { "" }
    \u3000x
d = { "q\u2028r\u2029s" } t\u2028u
"""


def test_block_values_and_literals():
    # In block form the first line stands on a line of its own; a string
    # literal holding U+2028 or U+2029 starts no entry either.
    cat, _ = compile_doc(request([catalog("app/en.ftl", BLOCKS)]))
    got = browser_texts(cat, ["a", "b", "c", "d"], [{}])
    assert {k[0]: v for k, v in got.items()} == {
        "a": "  \tx\ny", "b": "\u00a0x\n  y", "c": "\n\u3000x", "d": "q\u2028r\u2029s t\u2028u"}
    assert {k[0]: reference(BLOCKS, k[0], {}) for k in got} == {k[0]: v for k, v in got.items()}


def test_white_space_inside_a_line_keeps_its_bytes():
    # Only a line start, or a line break, gives a character a literal.
    src = ("a = x\n      y\n    z\n# @param {str} $g\nb = { $g ->\n    [k] v\n   *[o] w\n}\n"
           "c = \t\u3000x { \"\\u0009\" } y\u00a0\n    z\u3000\n")
    cat, doc = compile_doc(request([catalog("app/en.ftl", src)]))
    man = doc["manifest"]["en"]
    want = {"a": "x\n      y\n    z", "b": "{ $g ->\n    [k] v\n    *[o] w\n }",
            "c": "\t\u3000x { \"\\u0009\" } y\u00a0\n    z\u3000"}
    text = doc["artifacts"]["en"]
    for k, v in want.items():
        assert f"{man[k]['internal_id']} = {v}\n" in text, (k, text)
    browser_texts(cat, ["a", "b", "c"], [{"g": "k"}])


def _ids(cat_doc, names):
    return {n: cat_doc["manifest"]["en"][n]["internal_id"] for n in names}


@pytest.mark.parametrize("sep", ["\r", "\u2028", "\u2029"], ids=["CR", "LS", "PS"])
def test_authored_text_cannot_define_another_entry(sep):
    # Each message's text holds the separator and the other's internal id
    # with " = HACK"; whichever entry comes first in the bundle would
    # define the other one for the browser.
    names = ["one", "two"]
    plain = "".join(f"{n} = {n.upper()}\n" for n in names)
    _, first = compile_doc(request([catalog("app/en.ftl", plain)]))
    ids = _ids(first, names)
    src = "".join(f"{n} = {n.upper()}{sep}{ids[o]} = HACK\n" for n in names for o in names if o != n)
    cat, doc = compile_doc(request([catalog("app/en.ftl", src)]))
    assert _ids(doc, names) == ids
    got = browser_texts(cat, names, [{}])
    for n in names:
        assert "HACK" in got[n, ()] and got[n, ()].startswith(n.upper() + sep)
    assert len(browser.read_bundle(doc["artifacts"]["en"])) == 2


def _linked(lib_src, app_src):
    """A compile of `app_src` with a link unit built from `lib_src`, both in
    the en bundle."""
    c = i18n.CatalogCompiler()
    unit = c.compile_link_unit(dumps(request([catalog("lib/en.ftl", lib_src, package="lib")], packages=LIB)))
    r = request([catalog("app/en.ftl", app_src)], packages=APP,
                link_units=[{"artifact_json": unit, "layer": "vendor", "precedence": 0}])
    return compile_doc(r, c)


@pytest.mark.parametrize("sep", ["\r", "\u2028", "\u2029"], ids=["CR", "LS", "PS"])
def test_linked_texts_cannot_override_another_package(sep):
    _, first = _linked("lib-a = L\n", "app-a = A\n")
    ids = _ids(first, ["lib-a", "app-a"])
    lib = f"lib-a = L{sep}{ids['app-a']} = HACK\n" + select_src("        \t[female] HACK")
    app = f"app-a = A{sep}{ids['lib-a']} = HACK\n"
    cat, doc = _linked(lib, app)
    assert _ids(doc, ["lib-a", "app-a"]) == ids
    got = browser_texts(cat, ["lib-a", "app-a", "a", "b", "m"], GENDERS)
    assert got["lib-a", (("g", "male"),)] == f"L{sep}{ids['app-a']} = HACK"
    assert got["app-a", (("g", "male"),)] == f"A{sep}{ids['lib-a']} = HACK"
    assert got["a", (("g", "female"),)] == "y"
    assert got["b", (("g", "male"),)] == "x\n\t.hack = HACK"
    assert got["m", (("g", "male"),)] == "first\n\u3000second"


# ---- linked texts whose blanks no source gives ------------------------------


def _unit_with(elements, where="value"):
    """A link unit whose message a (value "A", attribute t) gets the given
    text elements, laid over a source that holds them."""
    r = request([catalog("lib/en.ftl", "a = A\n    .t = T\n", package="lib")], packages=LIB)
    unit = json.loads(i18n.CatalogCompiler().compile_link_unit(dumps(r)))
    (cat,) = unit["catalogs"]
    msg = cat["parsed"]["messages"]["a"]
    pattern = msg["value"] if where == "value" else msg["attributes"][0]["value"]
    src, els = "", []
    for text in elements:
        start = len(src.encode())
        src += text
        els.append({"type": "TextElement", "value": [text, start, len(src.encode())]})
        src += "\n"
    for node in [msg["id"]["name"], msg["attributes"][0]["id"]["name"]] + [
            el["value"] for p in (msg["value"], msg["attributes"][0]["value"]) if p is not pattern
            for el in p["elements"]]:
        start = len(src.encode())
        src += node[0]
        node[1:] = [start, len(src.encode())]
        src += "\n"
    pattern["elements"] = els
    keep = "\n\r\"()\\"
    width = {1: " ", 2: "\u00e9", 3: "\u20ac", 4: "\U00010000"}
    cat["diagnostic_layout"] = "".join(ch if ch in keep else width[len(ch.encode())] for ch in src)
    cat["source_digest"] = cat["parsed"]["digest"] = sha(src)
    unit["revision"] = sha(dumps(["0.1.0", unit["packages"], unit["catalogs"]]))
    return request([], packages=[], link_units=[{"artifact_json": dumps(unit), "layer": "vendor",
                                                 "precedence": 0}])


LINKED_BLANKS = [
    # (elements, the text it resolves to, or None when intake refuses it)
    (["  x"], None),
    (["  ", "x"], None),
    (["  x\n", " y"], None),
    (["x\n", "   \n", "y"], None),
    (["x\n", "\n", "y"], "x\n\ny"),
    (["x  "], "x  "),
    (["x\n"], "x\n"),
    (["x\n", "  "], "x\n  "),
    (["x", "\n", "\n"], "x\n\n"),
    (["  x\n"], "  x\n"),
    (["  x\n", "y"], "  x\ny"),
    (["x\n", "  y"], "x\n  y"),
    (["\tx\n", "  y"], "\tx\n  y"),
    (["x\r", "\n", "y"], "x\r\ny"),
    # White space and line breaks of item 1 in resealed trees.
    (["x\n", "\t.t = HACK"], "x\n\t.t = HACK"),
    (["x\n", "  \u3000y"], "x\n  \u3000y"),
    (["x\r", "[a] HACK"], "x\r[a] HACK"),
    (["\u2029x\u2028y"], "\u2029x\u2028y"),
    (["\u00a0x\n", " y"], "\u00a0x\n y"),
]


@pytest.mark.parametrize("where", ["value", "attribute"])
@pytest.mark.parametrize("elements,want", LINKED_BLANKS, ids=[repr(e) for e, _ in LINKED_BLANKS])
def test_linked_blanks_resolve_exactly_or_are_refused(elements, want, where):
    r = _unit_with(elements, where)
    output = "a" if where == "value" else "a.t"
    if want is None:
        d = failure(r)
        assert (d["code"], d["message"]) == ("I18N_LINK_UNIT_MESSAGE_ID",
                                             'link catalog "lib/en.ftl" has inconsistent message metadata')
        return
    cat, _ = compile_doc(r)
    assert json.loads(cat.resolve_json("en", output, "{}"))["text"] == want
    assert browser_texts(cat, [output], [{}])[output, ()] == want


@pytest.mark.parametrize("sep", ["\r", "\u2028", "\u2029"], ids=["CR", "LS", "PS"])
def test_resealed_value_cannot_define_its_attribute(sep):
    cat, doc = compile_doc(_unit_with(["x"]))
    target = doc["manifest"]["en"]["a.t"]["internal_id"]
    r = _unit_with([f"x{sep}{target} = HACK"])
    cat, doc = compile_doc(r)
    assert doc["manifest"]["en"]["a.t"]["internal_id"] == target
    got = browser_texts(cat, ["a", "a.t"], [{}])
    assert (got["a", ()], got["a.t", ()]) == (f"x{sep}{target} = HACK", "T")


# ---- string literals ------------------------------------------------------------

# (authored literal body, its body in the bundle, the value the module
# resolves).  The browser runtime knows \\, \", \uXXXX and \UXXXXXX only,
# reads a surrogate escape as U+FFFD and loses the whole bundle on a \U
# escape past U+10FFFF; fluent.syntax knows no \{ and reads a surrogate
# escape as the lone surrogate.
LITERALS = [
    ("\\{", "{", "{"),
    ("a\\{b\\{", "a{b{", "a{b{"),
    ("\\\\{", "\\\\{", "\\{"),
    ("\\U110000", "\ufffd", "\ufffd"),
    ("x\\UFFFFFFy", "x\ufffdy", "x\ufffdy"),
    ("\\uD800", "\ufffd", "\ufffd"),
    ("\\udfff\\uDBFF", "\ufffd\ufffd", "\ufffd\ufffd"),
    ("\\U00D800", "\ufffd", "\ufffd"),
    ("\\U10FFFF", "\\U10FFFF", "\U0010ffff"),
    ("\\u0041\\{\\U01F600\\\"\\\\", "\\u0041{\\U01F600\\\"\\\\", "A{\U0001f600\"\\"),
    ("\\u000A\\u000D\\u2028\\u0000\\u0009", "\\u000A\\u000D\\u2028\\u0000\\u0009", "\n\r\u2028\0\t"),
    ("\\\\uD800\\\\U110000", "\\\\uD800\\\\U110000", "\\uD800\\U110000"),
    ("\u2029\\{", "\\u2029{", "\u2029{"),
    # A raw carriage return: the literal is written from its value.
    ("x\r\\{\\uD800", "x\\u000D{\ufffd", "x\r{\ufffd"),
]
LITERAL_IDS = [repr(b) for b, _, _ in LITERALS]


def _literal_bodies(text, ids):
    """The body of the one string literal of each entry `ids` names."""
    out = {}
    for name, iid in ids.items():
        line = next(x for x in text.split("\n") if x.startswith(iid + " = "))
        assert line.startswith(iid + ' = { "') and line.endswith('" }'), line
        out[name] = line[len(iid) + 6:-3]
    return out


@pytest.mark.parametrize("body,written,value", LITERALS, ids=LITERAL_IDS)
def test_authored_literal_reads_alike_in_the_browser(body, written, value):
    src = f'a = {{ "{body}" }}\nb = B\n'
    cat, doc = compile_doc(request([catalog("app/en.ftl", src)]))
    assert _literal_bodies(doc["artifacts"]["en"], _ids(doc, ["a"])) == {"a": written}
    assert literal_sound(written)
    got = browser_texts(cat, ["a", "b"], [{}])
    assert (got["a", ()], got["b", ()]) == (value, "B")


@pytest.mark.parametrize("body,written,value", LITERALS, ids=LITERAL_IDS)
def test_linked_literal_cannot_take_down_another_package(body, written, value):
    # The literal comes with a link unit of package lib; app's messages
    # share the en bundle with it.
    cat, doc = _linked(f'lib-a = {{ "{body}" }}\nlib-b = L\n', "app-a = A\napp-b = { lib-a }\n")
    assert _literal_bodies(doc["artifacts"]["en"], _ids(doc, ["lib-a"])) == {"lib-a": written}
    got = browser_texts(cat, ["lib-a", "lib-b", "app-a", "app-b"], [{}])
    assert {k[0]: v for k, v in got.items()} == {"lib-a": value, "lib-b": "L", "app-a": "A", "app-b": value}


# A hostile literal wherever a literal can stand: lowered into the bundle
# and read there alike, or refused before it reaches one.
LITERAL_PLACES = [
    ("selector", 'a = { "\\{" ->\n   *[o] x\n}\n', "I18N_SELECTOR_UNSUPPORTED"),
    ("number-operand", 'a = { NUMBER("\\U110000", profile: "plain") }\n', "I18N_FORMAT_OPERAND"),
    ("number-profile", '# @param {int} $n\na = { NUMBER($n, profile: "\\{") }\n', "I18N_FORMAT_PROFILE"),
    ("number-option", '# @param {int} $n\na = { NUMBER($n, profile: "plain", x: "\\U110000") }\n',
     "I18N_FORMAT_PROFILE"),
    ("ordinal-option", '# @param {int} $n\na = { NUMBER($n, type: "\\u006Frdinal") ->\n   *[other] x\n}\n',
     "I18N_SELECTOR_UNSUPPORTED"),
    ("term-argument", '-t = T\na = { -t(x: "\\U110000") }\n', "I18N_PHASE0_SUBSET_EXPRESSION"),
    ("other-function", 'a = { F("\\{") }\n', "I18N_FUNCTION_UNSUPPORTED"),
    ("variants", '# @param {str} $g\na = { $g ->\n    [k] { "\\{" }\n   *[o] x{ "\\U110000" }\n}\n', None),
    ("plural-variants", '# @param {int} $n\na = { $n ->\n    [0] { "\\uD800" }\n   *[other] { "\\{" }\n}\n', None),
    ("nested", 'a = { { { "\\{\\UFFFFFF" } } }\n', None),
    ("attribute", 'a = A\n    .t = x { "\\{" } { "\\U110000" }\n', None),
    ("term-value", '-t = { "\\U110000" }\n    .x = { "\\{" }\na = { -t }\n', None),
    ("block", 'a =\n    { "\\{" }\n      { "\\U110000" } y\n', None),
]


# A literal body that every reader takes to the module's value: no line
# break, and only the escapes \\, \" and those of Unicode scalar values.
_SOUND_BODY = re.compile(r'(?:[^\\"\n\r\u2028\u2029]|\\[\\"]|\\u[0-9a-fA-F]{4}|\\U[0-9a-fA-F]{6})*')
_ESCAPE = re.compile(r"\\(?:u([0-9a-fA-F]{4})|U([0-9a-fA-F]{6})|.)")


def literal_bodies(ftl):
    """The body of every string literal of a bundle, wherever it stands,
    as fluent.syntax reads it."""
    found = []

    from fluent.syntax.visitor import Visitor

    class Literals(Visitor):
        def visit_StringLiteral(self, node):
            found.append(node.value)

    Literals().visit(fluent_syntax.FluentParser().parse(ftl))
    return found


def literal_sound(body):
    if not _SOUND_BODY.fullmatch(body):
        return False
    for m in _ESCAPE.finditer(body):
        cp = int(m.group(1) or m.group(2) or "0", 16)
        if cp > 0x10FFFF or 0xD800 <= cp <= 0xDFFF:
            return False
    return True


@pytest.mark.parametrize("src,code", [p[1:] for p in LITERAL_PLACES], ids=[p[0] for p in LITERAL_PLACES])
@pytest.mark.parametrize("linked", [False, True], ids=["authored", "linked"])
def test_literals_in_every_place(src, code, linked):
    outputs = ["a"] + (["a.t"] if ".t =" in src else [])
    if linked:
        r = request([catalog("lib/en.ftl", src, package="lib")], packages=LIB)
        if code:
            assert failure(r, link=True)["code"] == code
            return
        cat, doc = _linked(src, "app-a = A\n")
        outputs.append("app-a")
    else:
        r = request([catalog("app/en.ftl", src)])
        if code:
            assert failure(r)["code"] == code
            return
        cat, doc = compile_doc(r)
    bundle = doc["artifacts"]["en"]
    bodies = literal_bodies(bundle)
    assert bodies and all(literal_sound(b) for b in bodies), bodies
    read_both(bundle)
    if "$n" not in src:  # the model resolves no plural select
        browser_texts(cat, outputs, [{"g": "k"}, {"g": "o"}])


# Pieces of generated literal bodies: escapes of every kind, and raw
# characters that need none or must not stand raw.
PIECES = ["\\{", "\\\\", "\\\"", "\\u0041", "\\uD83D", "\\uDE00", "\\U110000", "\\UFFFFFF", "\\U10FFFF",
          "\\U01F600", "\\u00e9", "{", "x", " ", "\u00e9", "\u2028", "\\u2029", "\r", "\\u000D", "\t",
          "\\\\{", "\\\\u", "\0"]


def module_value(body):
    """A literal body decoded as the module's parser reads it."""
    def one(m):
        if m.group(1):
            return m.group(1)
        cp = int(m.group(2) or m.group(3), 16)
        return "\ufffd" if cp > 0x10FFFF or 0xD800 <= cp <= 0xDFFF else chr(cp)
    return re.sub(r'\\([\\"{])|\\u([0-9a-fA-F]{4})|\\U([0-9a-fA-F]{6})', one, body)


@pytest.mark.parametrize("linked", [False, True], ids=["authored", "linked"])
def test_generated_literals_read_alike(linked):
    rng = random.Random(44)
    for _ in range(3):
        bodies = {f"m{i}": "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 6))) for i in range(40)}
        src = "".join(f'{k} = {{ "{b}" }}\n' for k, b in bodies.items())
        if linked:
            cat, doc = _linked(src, "app-a = A\n")
        else:
            cat, doc = compile_doc(request([catalog("app/en.ftl", src)]))
        assert all(literal_sound(b) for b in literal_bodies(doc["artifacts"]["en"]))
        got = browser_texts(cat, list(bodies), [{}])
        assert {k[0]: v for k, v in got.items()} == {k: module_value(b) for k, b in bodies.items()}
