"""The browser-script analyses of template_parser: free identifiers of
browser expressions, and the facts about `$component` initializers."""
import threading

import pytest

from nuvio_core._native import template_parser as tp

analyze = tp.analyze_browser_source
source_facts = tp.analyze_component_source
members = tp.analyze_component_members
scope_writes = tp.analyze_component_scope_writes


def span(text, needle, nth=0, length=None):
    """UTF-8 byte range of the nth occurrence of `needle` in `text` (only
    its first `length` bytes when given)."""
    data, n = text.encode(), needle.encode()
    pos = -1
    for _ in range(nth + 1):
        pos = data.index(n, pos + 1)
    return pos, pos + (len(n) if length is None else length)


def rec(name, text, needle=None, nth=0):
    return (name, *span(text, needle or name, nth))


def on_a_modest_stack(run):
    """Runs `run` on a thread with a 2 MiB stack, as a host's worker thread
    may have."""
    old = threading.stack_size(2 * 1024 * 1024)
    try:
        t = threading.Thread(target=run)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)


# ---- registration and arguments ------------------------------------------------


def test_registration_order_and_docstrings():
    names = [n for n in tp.__all__ if n.startswith("analyze_")]
    assert names == [
        "analyze_browser_source",
        "analyze_component_scope_writes",
        "analyze_component_source",
        "analyze_component_members",
    ]
    docs = {
        analyze: ("(input, mode)", "Parse one Alpine expression/statement and return exact free identifier ranges."),
        scope_writes: ("(input)", "Return direct synchronous `$component` scope writes and their source ranges."),
        source_facts: ("(input)", "Return detached source facts for runtime `$component` initializers."),
        members: ("(input)", "Return proven context members and their exact authored UTF-8 byte ranges."),
    }
    for fn, (sig, doc) in docs.items():
        assert fn.__text_signature__ == sig
        assert fn.__doc__ == doc
        assert fn.__module__ == "template_parser"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: analyze(1, "expression"), TypeError, "argument 'input': "),
        (lambda: analyze("a", None), TypeError, "argument 'mode': "),
        (lambda: analyze("a"), TypeError, "missing"),
        (lambda: analyze("a", "expression", 1), TypeError, ""),
        (lambda: analyze(input="a", mode="expr"), ValueError, 'unknown browser analysis mode: "expr"'),
        (lambda: analyze("(", "Statement"), ValueError, 'unknown browser analysis mode: "Statement"'),
        (lambda: analyze("(", 'a"b\\c\n\x01'), ValueError, 'unknown browser analysis mode: "a\\"b\\\\c\\n\\u{1}"'),
        (lambda: source_facts(b"x"), TypeError, "argument 'input': "),
        (lambda: members(None), TypeError, "argument 'input': "),
        (lambda: scope_writes([]), TypeError, "argument 'input': "),
        (lambda: source_facts("\ud800"), UnicodeEncodeError, ""),
    ],
)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert message in str(info.value)
    if error is ValueError:
        assert str(info.value) == message


def test_keywords_are_accepted():
    assert analyze(input="a", mode="expression") == (True, [("a", 0, 1)])
    assert members(input="") == (True, [])


# ---- analyze_browser_source ----------------------------------------------------------

BROWSER_CASES = [
    # (input, mode, expected identifiers or None for not ok)
    ("a + b.c", "expression", [("a", 0, 1), ("b", 4, 5)]),
    ("x => x + y", "expression", [("y", 9, 10)]),
    ("let t = 1; t + u", "statement", [("u", 15, 16)]),
    ("a + a", "expression", [("a", 0, 1), ("a", 4, 5)]),
    ("await load()", "expression", [("load", 6, 10)]),
    ("await load()", "statement", [("load", 6, 10)]),
    ("return 1", "statement", []),
    ("return 1", "expression", None),
    ("", "expression", None),
    ("", "statement", []),
    ("a // trailing comment", "expression", [("a", 0, 1)]),
    ("a // trailing comment", "statement", [("a", 0, 1)]),
    ("__nuvio_browser_expression__(a)", "expression", [("a", 29, 30)]),
    ("arguments", "expression", []),
    ("this.a + super_", "expression", [("super_", 9, 15)]),
    ("{ a, b: c, [d]: e }", "expression", [("a", 2, 3), ("c", 8, 9), ("d", 12, 13), ("e", 16, 17)]),
    ("label: for (;;) break label", "statement", []),
    ("function f(p = q) { return p }", "statement", [("q", 15, 16)]),
    ("undeclared = 1; other += 2", "statement", [("undeclared", 0, 10), ("other", 16, 21)]),
    ("let x; let x", "statement", None),
    ("eval = 1", "statement", None),
    ("new.target", "expression", []),
    ("new.target", "statement", []),
    ("import.meta.url + a", "expression", [("a", 18, 19)]),
    ("class A { m() { return A + B } }", "statement", [("B", 27, 28)]),
    ("try { f() } catch (e) { e + g }", "statement", [("f", 6, 7), ("g", 28, 29)]),
    ("`${a}${b}` + c`d`", "expression", [("a", 3, 4), ("b", 7, 8), ("c", 13, 14)]),
    ("/re/.test(s) && x / y", "expression", [("s", 10, 11), ("x", 16, 17), ("y", 20, 21)]),
    ("a?.b?.(c) ?? d", "expression", [("a", 0, 1), ("c", 7, 8), ("d", 13, 14)]),
    ("{ a: 1 }", "statement", []),
    # An input that closes the wrapper early is refused.
    ("a); b(); (c", "expression", None),
    ("a) + (b", "expression", None),
    ("a), (b", "expression", None),
    ("} function g() {", "statement", None),
    ("}{", "statement", None),
    ("}; (function () {", "statement", None),
]


@pytest.mark.parametrize("text, mode, expected", BROWSER_CASES)
def test_browser_source(text, mode, expected):
    result = analyze(text, mode)
    if expected is None:
        assert result == (False, [])
    else:
        assert result == (True, expected)


def test_browser_offsets_are_utf8_bytes():
    text = '"é" + a'
    assert analyze(text, "expression") == (True, [("a", 7, 8)])
    text = "'日本' + x + '😀' + y"
    ok, ids = analyze(text, "expression")
    assert ok and ids == [rec("x", text), rec("y", text)]
    # Offsets after the two-byte character are one more than the indexes.
    assert ids[0][1] == text.index("x") + 4


def test_browser_escaped_identifiers():
    text = "\\u0061 + b\\u{63}"
    assert analyze(text, "expression") == (True, [("a", 0, 6), ("bc", 9, 16)])
    assert analyze("var \\u0061; a", "statement") == (True, [])


def test_browser_results_are_sorted_by_position():
    ok, ids = analyze("b + a; z; a; b", "statement")
    assert ok
    assert ids == sorted(ids, key=lambda r: (r[1], r[2], r[0].encode()))
    assert [r[0] for r in ids] == ["b", "a", "z", "a", "b"]


def test_browser_mode_checked_before_input():
    with pytest.raises(ValueError):
        analyze("((((", "expr")


# ---- parameter expressions -----------------------------------------------------------------
# A function whose parameters hold expressions evaluates them in a scope of
# their own: the body's declarations do not reach them, so a name that the
# body declares is still free when a default value or a computed key reads
# it.  Every function form, with every parameter shape and every kind of
# body declaration; `P` is the one parameter, `B` the body.

FUNCTION_FORMS = [
    "function f(P) { B }",
    "(function (P) { B })",
    "(function g(P) { B })",
    "function* f(P) { B }",
    "async function f(P) { B }",
    "async function* f(P) { B }",
    "((P) => { B })",
    "(async (P) => { B })",
    "({ m(P) { B } })",
    "({ *m(P) { B } })",
    "({ async m(P) { B } })",
    "({ set m(P) { B } })",
    "(class { m(P) { B } })",
    "(class { static m(P) { B } })",
    "(class { #m(P) { B } })",
    "(class { constructor(P) { B } })",
    "(class { get m() { return 1 } set m(P) { B } })",
    "(class { static set m(P) { B } })",
    "(class { static async *m(P) { B } })",
    "(class { fld = function (P) { B } })",
    "(class { static { (P) => { B } } })",
]
PARAMETER_SHAPES = [
    "a = x",
    "{ a = x }",
    "[a = x]",
    "{ b: [a = x] }",
    "{ [x]: a }",
    "{ a } = x",
    "[a] = x",
    "{ b: { c = x } = {} }",
    "...[a = x]",  # not for setters (no rest parameter there)
]
BODY_DECLARATIONS = ["let x;", "const x = 1;", "var x;", "function x() {}", "class x {}", "{ var x; }"]


def parameter_cases():
    for form in FUNCTION_FORMS:
        for shape in PARAMETER_SHAPES:
            if shape.startswith("...") and " set " in form:
                continue
            for decl in BODY_DECLARATIONS:
                # The body also reads x: that read is the body's own.
                text = form.replace("P", shape).replace("B", decl + " x;")
                default_at = text.index(shape) + shape.index("x")
                yield text, default_at


def test_parameter_expressions_do_not_see_the_body():
    wrong = []
    for text, at in parameter_cases():
        expected = [("x", at, at + 1)]
        got = analyze(text, "statement")
        if got != (True, expected):
            wrong.append(("statement", text, got))
        script = f"$component(({{ scope }}) => {{ {text} }});"
        shift = script.index(text)
        ok, free, _, _ = source_facts(script)
        if (ok, free) != (True, [("x", at + shift, at + shift + 1)]):
            wrong.append(("component", script, ok, free))
    assert wrong == []


@pytest.mark.parametrize(
    "script",
    [
        "$component(({ scope, a = x }) => { let x; x });",
        "$component(function ({ a = x }) { var x; x });",
        "$component(async ([a = x]) => { const x = 1; x });",
        "$component({ init({ [x]: a }) { class x {} x } });",
        "$component((...[a = x]) => { function x() {} x });",
        "$component(() => { function g(a = x) { var x } });",
    ],
)
def test_initializer_parameter_defaults_read_outside(script):
    at = script.index("x")
    ok, free, _, _ = source_facts(script)
    assert (ok, free) == (True, [("x", at, at + 1)])


@pytest.mark.parametrize(
    "text, expected",
    [
        # Parameters are in the parameter scope: a later one, and the body's
        # var of the same name, still resolve to the parameter.
        ("function f(a = b, b) { var a; a; b }", []),
        ("(a, b = a) => { var a; return a }", []),
        ("(function n(a = n, b = arguments) { var n })", []),
        ("((a = x) => { let x })()", [("x", 6, 7)]),
        # The arguments object of a function is seen from its parameters.
        ("function f(a = arguments, b = x) { var x; let y }", [("x", 30, 31)]),
        ("function f(a = () => arguments) { var arguments_ }", []),
        # Without parameter expressions the body's declarations are as before.
        ("function f(a, { b }) { var x; x }", []),
        ("function f(a = 1) { var x; x }", []),
        ("function f(a = 1) { let a }", None),
        ("function f(a = 1) { var b; let b }", None),
        ("function f({ a } = {}) { class a {} }", None),
    ],
)
def test_parameter_scope_cases(text, expected):
    got = analyze(text, "statement")
    assert got == ((False, []) if expected is None else (True, expected))


# ---- grammar corners ----------------------------------------------------------------------
# Verdicts as V8 gives them for a module (test_browser_script_oracle.py
# checks these shapes against node itself).

GRAMMAR_CORNERS = [
    # super.#x: only super[...] and super.name exist.
    ("class A { #x; m() { super.#x } }", False),
    ("class A { #x = super.#x }", False),
    ("class A { #x; static { super.#x } }", False),
    ("class A { #x; m() { super.#x = 1 } }", False),
    ("class A { #x; m() { super.x; super['#x']; this.#x } }", True),
    # new import.meta is a new of a member expression; new import(...) is not.
    ("new import.meta", True),
    ("new import.meta()", True),
    ("new import.meta.url", True),
    ("new import.meta.url(1)", True),
    ("new import('a')", False),
    # for await (async of x): the rule against `async of` is for `for (` only.
    ("for await (async of x);", True),
    ("async function f() { for await (async of x); }", True),
    ("async () => { for await (async of x) {} }", True),
    ("async function* g() { for await (async of x) yield 1; }", True),
    ("function f() { for await (async of x); }", False),
    ("for (async of x);", False),
    ("for ((async) of x);", True),
    ("for (async of => 1;;) break;", True),
    # get/set before a line break and '*': a field, then a generator method.
    ("class A { get\n*b(){} }", True),
    ("class A { set\n*b(){} }", True),
    ("class A { static get\n*b(){} }", True),
    ("class A { static set\n*b(){} }", True),
    ("class A { get\n*b(){ yield 1 } }", True),
    ("class A { get *b(){} }", False),
    ("class A { static set *b(){} }", False),
    ("x = { get\n*b(){} }", False),
    ("class A { get\nb(){} }", True),
]


@pytest.mark.parametrize("text, ok", GRAMMAR_CORNERS)
def test_grammar_corners(text, ok):
    assert source_facts(text)[0] is ok


def test_get_before_a_line_break_is_a_field():
    script = "$component(({ scope }) => { class A { get\n*b(){ return free } } })"
    ok, free, _, _ = source_facts(script)
    assert ok and free == [rec("free", script)]


# ---- chains ---------------------------------------------------------------------------------
# Operator, member and call chains are no nesting: they may be of any
# length, and every walk over them works without deep recursion.

CHAIN_LINKS = [
    # (link, the names each link reads)
    ("+a", ["a"]),
    ("&&a", ["a"]),
    ("??a", ["a"]),
    (".b", []),
    ("?.b", []),
    ("(c)", ["c"]),
    ("[c]", ["c"]),
    ("`t${c}`", ["c"]),
    (".b(c) + d", ["c", "d"]),
    ("?.b.c?.(d) || e", ["d", "e"]),
]


@pytest.mark.parametrize("link, reads", CHAIN_LINKS)
def test_long_chains_are_accepted(link, reads):
    n = 1000
    text = "a" + link * n
    ok, ids = analyze(text, "expression")
    assert ok and ids[0] == ("a", 0, 1)
    assert [r[0] for r in ids[1:]] == reads * n
    assert all(text.encode()[s:e].decode() == name for name, s, e in ids)


def test_chains_of_a_hundred_thousand_links_on_a_modest_stack():
    n = 100000
    texts = [
        "x = " + "+".join(["a"] * n),
        "x = " + "&&".join(["a"] * n),
        "x = a" + ".b" * n,
        "x = a" + "?.b" * n,
        "x = a" + "(c)" * n,
        "x = a" + "`t${c}`" * n,
        "@a" + ".b" * n + " class A {}",
        # Inside an initializer: the scope writes collector walks the body.
        "$component(({ scope, props }) => { scope.v = props" + ".b" * n + "; scope.w = "
        + " + ".join(["props.a"] * n) + "; scope.x" + ".y" * n + " = 1 })",
    ]
    results = []

    def run():
        for text in texts:
            results.append(
                (
                    analyze(text, "statement")[0],
                    source_facts(text)[0],
                    members(text)[0],
                    len(scope_writes(text)),
                )
            )

    on_a_modest_stack(run)
    assert results[:-1] == [(True, True, True, 0)] * (len(texts) - 1)
    assert results[-1] == (True, True, True, 2)
    ok, accesses = members(texts[-1])
    # scope.v, props.b, scope.w, each props.a, scope.x
    assert ok and len(accesses) == n + 4


def test_right_nested_power_chains_stay_bounded():
    assert analyze("**".join(["a"] * 5000), "expression") == (False, [])
    ok, ids = analyze("**".join(["a"] * 300), "expression")
    assert ok and len(ids) == 300


# ---- component scripts -------------------------------------------------------------------

COMPONENT = """\
$component(({ scope, props, data: d = {}, items }) => {
  scope.count = props.start;
  scope["label"] = `x${props.title}`;
  Object.assign(scope, { a: 1, "b": items, [c]: 2, d });
  setTimeout(() => { scope.late = 1; });
  function inner() { scope.hidden = 1; }
  class K { m() { scope.method = 1; } static { scope.block = 1; } }
  scope.count2 = undeclared;
});
outside;
"""


def test_component_source_facts():
    ok, free, facts, writes = source_facts(COMPONENT)
    assert ok
    assert free == [
        rec("Object", COMPONENT),
        ("c", span(COMPONENT, "[c]")[0] + 1, span(COMPONENT, "[c]")[0] + 2),
        rec("setTimeout", COMPONENT),
        rec("undeclared", COMPONENT),
    ]
    keys = [(f[0], f[1]) for f in facts]
    assert keys == [("scope", "scope"), ("props", "props"), ("data", "d"), ("items", "items")]
    props = facts[1]
    assert props[2:4] == span(COMPONENT, "props", 0)
    assert props[4] == [span(COMPONENT, "props", 1), span(COMPONENT, "props", 2)]
    assert facts[2][4] == [span(COMPONENT, "d }", length=1)]  # the shorthand property
    assert facts[3][4] == [span(COMPONENT, "items", 1)]
    names = [w[0] for w in writes]
    assert names == ["count", "label", "a", "b", "d", "block", "count2"]
    label = writes[1]
    assert label[1:3] == span(COMPONENT, '"label"')
    assert label[3:5] == span(COMPONENT, "`x${props.title}`")
    d = writes[4]
    assert d[1:3] == d[3:5] == span(COMPONENT, "d }", length=1)
    assert scope_writes(COMPONENT) == writes


def test_component_members_proof():
    ok, accesses = members(COMPONENT)
    assert ok
    assert [(a[0], a[1]) for a in accesses] == [
        ("scope", "count"),
        ("props", "start"),
        ("scope", "label"),
        ("props", "title"),
        ("scope", "late"),
        ("scope", "hidden"),
        ("scope", "method"),
        ("scope", "block"),
        ("scope", "count2"),
    ]
    label = accesses[2]
    assert label[4:6] == span(COMPONENT, "label")
    assert label[2:4] == span(COMPONENT, "scope", 2)


SCRIPT_CASES = [
    # (script, expected writes as (name, value text))
    ("$component(({scope}) => { scope.a = 1 })", [("a", "1")]),
    ("$component(({scope}) => { scope.a += 1; scope.b ||= 2 })", []),
    ("$component(({scope}) => { scope.a.b = 1; this.c = 2; other.d = 3 })", []),
    ("$component(({scope: s}) => { s.a = 1; scope.b = 2 })", [("a", "1")]),
    ("$component(({scope = {}}) => { scope.a = 1 })", [("a", "1")]),
    ("$component(({scope: {x}}) => { scope.a = 1 })", []),
    ("$component(({props}) => { scope.a = 1 })", []),
    ("$component(async ({scope}) => { await 0; scope.a = 1 })", [("a", "1")]),
    ("$component(function* ({scope}) { scope.a = 1 })", [("a", "1")]),
    ("$component((({scope}) => { scope.a = 1 }))", [("a", "1")]),
    ("$component(({scope}) => { scope[k] = 1; scope[`t`] = 2; scope[`t${k}`] = 3 })", [("t", "2")]),
    ("$component(({scope}) => { scope.a = 1; scope = {}; scope.b = 2 })", [("a", "1")]),
    ("$component(({scope}) => { if (x) { scope = {} } scope.b = 2; })", []),
    ("$component(({scope}) => { scope.b = 2; if (x) { scope = {} } })", [("b", "2")]),
    ("$component(({scope}) => { Object.assign(scope, {a: 1}, {b: 2}) })", [("a", "1")]),
    ("$component(({scope}) => { Object.assign(scope, src) })", []),
    ("$component(({scope}) => { Object.assign(other, {a: 1}) })", []),
    ("$component(({scope}) => { const Object = 1; Object.assign(scope, {a: 1}) })", [("a", "1")]),
    ("$component(({scope}) => { Object['assign'](scope, {a: 1}); Object?.assign(scope, {b: 2}) })",
     [("a", "1"), ("b", "2")]),
    ("$component(({scope}) => { Object.assign(...[scope], {a: 1}) })", []),
    ("$component(({scope}) => scope.a = 1)", [("a", "1")]),
    ("function $component() {} $component(({scope}) => { scope.a = 1 })", []),
    ("const $component = f; $component(({scope}) => { scope.a = 1 })", []),
    ("import { $component } from 'rt'; $component(({scope}) => { scope.a = 1 })", []),
    ("{ let $component; } $component(({scope}) => { scope.a = 1 })", [("a", "1")]),
    ("$component()", []),
    ("$component(...inits)", []),
    ("$component(other, ({scope}) => { scope.a = 1 })", []),
    ("$component({ init({scope}) { scope.a = 1 }, x: 2 })", [("a", "1")]),
    ("$component({ init({scope}) { scope.a = 1 }, init: ({scope}) => { scope.b = 2 } })", [("a", "1"), ("b", "2")]),
    ("$component({ init: { init: ({scope}) => { scope.a = 1 } } })", [("a", "1")]),
    ("$component(class { init() {} })", []),
    ("$component(init)", []),
]


@pytest.mark.parametrize("script, expected", SCRIPT_CASES)
def test_scope_writes(script, expected):
    data = script.encode()
    got = [(w[0], data[w[3] : w[4]].decode()) for w in scope_writes(script)]
    assert got == expected
    assert source_facts(script)[3] == scope_writes(script)


def test_scope_writes_merged_by_position_with_nested_initializer():
    script = "$component(({scope}) => { $component(({scope: t}) => { t.inner = 1 }); scope.outer = 2 })"
    writes = scope_writes(script)
    assert [w[0] for w in writes] == ["inner", "outer"]


def test_scope_write_name_ranges():
    script = "$component(({scope}) => { scope['é'] = 1; scope.b = 'x' })"
    writes = scope_writes(script)
    assert writes[0][:3] == ("é", *span(script, "'é'"))
    assert writes[1] == ("b", *span(script, "b =", length=1), *span(script, "'x'"))
    assert writes[1][2] - writes[1][1] == 1


def test_initializer_without_object_pattern():
    for script in ["$component((ctx) => { ctx.a = 1; free })", "$component(([a]) => { free })"]:
        ok, free, facts, writes = source_facts(script)
        assert ok and facts == [] and writes == []
        assert free == [rec("free", script)]


def test_free_identifiers_only_inside_initializers():
    script = "$component(({scope} = fallback) => { use(x); use(x) }); outside(x)"
    ok, free, facts, writes = source_facts(script)
    assert ok
    assert free == [rec("fallback", script), rec("use", script), rec("x", script), rec("use", script, nth=1), rec("x", script, nth=1)]
    assert facts == []  # the first parameter is not an object pattern


def test_two_initializers_merge_by_position():
    script = "$component(({b}) => b); $component(({a}) => a + free1); free2"
    ok, free, facts, _ = source_facts(script)
    assert ok
    assert [f[1] for f in facts] == ["b", "a"]
    assert free == [rec("free1", script)]


def test_member_facts_renaming_and_unused():
    script = "$component(({ props: p, data }) => { p.x; p.y = 1 })"
    ok, _, facts, _ = source_facts(script)
    assert ok
    assert facts[0][:2] == ("props", "p")
    assert facts[0][4] == [span(script, "p.x", length=1), span(script, "p.y", length=1)]
    assert facts[1][:2] == ("data", "data") and facts[1][4] == []


@pytest.mark.parametrize(
    "script",
    ["", "let x = 1", "component(({scope}) => { scope.a = 1 })"],
)
def test_component_scripts_without_initializers(script):
    assert source_facts(script) == (True, [], [], [])
    assert members(script) == (True, [])
    assert scope_writes(script) == []


@pytest.mark.parametrize(
    "script",
    [
        "$component(({scope}) => { scope.a = 1 }",
        "$component(({scope}) => { let a; let a; scope.b = 1 })",
        "$component(({scope}) => { with (scope) {} })",
    ],
)
def test_component_scripts_that_do_not_parse(script):
    assert source_facts(script) == (False, [], [], [])
    assert members(script) == (False, [])
    assert scope_writes(script) == []


MEMBER_CASES = [
    # (script, expected (key, property) pairs)
    ("$component(({props}) => { props.title; props['label'] })", [("props", "title"), ("props", "label")]),
    ("$component(({props}) => { props['la\\u0062el'] })", []),
    ("$component(({props = {}}) => { props.title })", []),
    ("$component(({props}) => { props.title; setTimeout(() => { props = 1 }) })", []),
    ("$component(({props}) => { props.title; props++ })", []),
    ("$component(({props}) => { [props] = x; props.a })", []),
    ("$component(({items}) => { items.length })", []),
    ("$component(({props: p}) => { p.title })", [("props", "title")]),
    ("$component(({other: props}) => { props.title })", []),
    ("$component(({props}) => { props.a.b })", [("props", "a")]),
    ("$component(({props}) => { props.a = 1; props.b++ })", [("props", "a"), ("props", "b")]),
    ("$component(({props}) => { function f(props) { props.x } props.y })", [("props", "y")]),
    ("$component(({props}) => { on(() => props.z) })", [("props", "z")]),
    ("$component(({props}) => { (props).a; props?.b; props[0]; props[`c`]; props[k] })", [("props", "a"), ("props", "b")]),
    ("$component({ init({props}) { props.a }, init: 1 })", []),
    ("$component({ init({props}) { props.a }, other: 1 })", [("props", "a")]),
    ("$component({ init({props}) { props.a }, ...rest })", []),
    ("$component({ init({props}) { props.a }, [k]: 1 })", []),
    ("$component({ get init() { return 1 } })", []),
    ("$component(({props}) => { props.a; eval('props = 1') })", []),
    ("$component(({props}) => { props.a; (eval)('') })", []),
    ("$component(({props}) => { props.a; (0, eval)('') })", [("props", "a")]),
    ("$component(({props}) => { props.a; eval?.('') })", [("props", "a")]),
    ("$component(({state, data, scope}) => { state.s; data.d; scope.c })", [("state", "s"), ("data", "d"), ("scope", "c")]),
]


@pytest.mark.parametrize("script, expected", MEMBER_CASES)
def test_member_proof(script, expected):
    ok, accesses = members(script)
    assert ok
    assert [(a[0], a[1]) for a in accesses] == expected


def test_member_accesses_ordered_by_object_position():
    script = "$component(({props: b}) => { b.late }); $component(({props: a}) => { a.early })"
    ok, accesses = members(script)
    assert ok
    assert [a[1] for a in accesses] == ["late", "early"]
    assert accesses[0][2:4] == span(script, "b.late", length=1)
    assert accesses == sorted(accesses, key=lambda a: (a[2], a[4], a[5]))


def test_member_property_ranges_after_multibyte_text():
    script = "'日本'; $component(({props}) => { props['ラベル']; props.t })"
    ok, accesses = members(script)
    assert ok
    assert accesses[0] == ("props", "ラベル", *span(script, "props", 1), *span(script, "ラベル"))
    assert accesses[1] == ("props", "t", *span(script, "props", 2), *span(script, "t }", length=1))


def test_lone_surrogate_names_come_back_as_surrogates():
    script = "$component(({scope}) => { scope['\\ud800'] = 1; Object.assign(scope, {'\\udc00x': 2}) })"
    names = [w[0] for w in scope_writes(script)]
    assert names == ["\ud800", "\udc00x"]
    pair = "$component(({scope}) => { scope['\\ud83d\\ude00'] = 1 })"
    assert scope_writes(pair)[0][0] == "\U0001F600"


STATIC_KEY_CASES = [
    ("a", "a"),
    ("'s'", "s"),
    ("1.50", "1.5"),
    ("0x10", "16"),
    ("1e21", "1e+21"),
    ("0.0000001", "1e-7"),
    ("1_000", "1000"),
    ("10n", "10"),
    ("0x1Fn", "31"),
    ("[null]", "null"),
    ("[/re/g]", "/re/g"),
    ("[`t`]", "t"),
    ("['c']", "c"),
]


@pytest.mark.parametrize("key, name", STATIC_KEY_CASES)
def test_static_key_names(key, name):
    script = "$component(({scope}) => { Object.assign(scope, { %s: 1 }) })" % key
    assert [w[0] for w in scope_writes(script)] == [name]


@pytest.mark.parametrize("key", ["[k]", "[true]", "[`a${b}`]", "...rest"])
def test_keys_without_static_names(key):
    script = "$component(({scope}) => { Object.assign(scope, { %s }) })" % (key if key.startswith("...") else key + ": 1")
    assert scope_writes(script) == []


# ---- robustness -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "text",
    [
        "(" * 100000,
        "[" * 100000 + "]" * 100000,
        "a" + ".b" * 100000,
        "+".join(["a"] * 50000),
        "!" * 100000 + "a",
        "{" * 100000,
        "`${" * 20000,
        "x = " + "{a:" * 50000,
        "/" + "(" * 50000 + ")" * 50000 + "/",
        "\x00\x01\ufeff\u2028",
        "'\\u{" + "9" * 100 + "}'",
    ],
)
def test_deep_or_odd_input_is_refused_without_crashing(text):
    for mode in ("expression", "statement"):
        ok, ids = analyze(text, mode)
        assert ids == [] or ok
    assert source_facts(text)[0] in (True, False)
    assert members(text)[0] in (True, False)


def test_nesting_below_the_limit_is_accepted():
    depth = 400
    text = "(" * depth + "a" + ")" * depth
    assert analyze(text, "expression") == (True, [("a", depth, depth + 1)])
    chain = "+".join(["a"] * 500)
    ok, ids = analyze(chain, "expression")
    assert ok and len(ids) == 500
    # A chain inside deep nesting costs no nesting of its own.
    text = "(" * depth + "a" + ".b" * 5000 + "+a" * 5000 + ")" * depth
    ok, ids = analyze(text, "expression")
    assert ok and len(ids) == 5001


def test_deep_input_on_a_thread_with_a_modest_stack():
    # The parser bounds nesting, so even the deepest accepted input fits in
    # a thread stack of 2 MiB.
    results = []

    def run():
        for builder in [lambda n: "(" * n + "a" + ")" * n, lambda n: "`${" * n + "a" + "}`" * n,
                        lambda n: "x = class { m() { " * (n // 3) + " } }" * (n // 3)]:
            for n in (990, 5000):
                results.append(source_facts(builder(n))[0])

    on_a_modest_stack(run)
    assert len(results) == 6
