"""The sandbox against CPython's compiler: every expression that compile()
accepts is accepted (unless the sandbox's own rules refuse it) and its
rewritten text compiles; every expression that ast.parse() accepts and
compile() refuses is refused.  Inputs: expressions mined from the
interpreter's test files, single-edit mutants of them, and generated
expressions built around the compiler's refusals.

Syntax newer than the running interpreter (t-strings before 3.14, the newer
f-string grammar before 3.12) does not parse here and is left out; the
sandbox still accepts it and its output compiles (checked below for
t-strings).
"""
import ast
import json
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import warnings

import pytest

import pysyn_oracle as o
from nuvio_core import _native

safe_eval = _native.safe_eval.safe_eval

# Refusals that are the sandbox's own rules, not CPython's: unsupported
# constructs, reserved names, and assignment expressions rebinding a name
# that an enclosing lambda or comprehension binds (also through a lambda,
# where CPython would bind a new local).
POLICY = ("Validation Error: ", "SyntaxError: assignment expression cannot rebind ")


@pytest.fixture(autouse=True)
def unlimited_int_digits():
    # The 4300-digit limit on integer literals is an interpreter setting,
    # not grammar: the sandbox keeps such literals as written.
    old = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    yield
    sys.set_int_max_str_digits(old)


def cpython(text):
    """'noparse', 'ok', or the SyntaxError of compile()."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            ast.parse(text, mode="eval")
        except (SyntaxError, ValueError, MemoryError, RecursionError):
            return "noparse"
        try:
            compile(text, "<expr>", "eval")
        except SyntaxError as e:
            return e
        return "ok"


def sandbox(text):
    try:
        return safe_eval(text), None
    except SyntaxError as e:
        return None, e.args[0]


def output_compiles(out):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            compile(out, "<sandboxed>", "eval")
        except SyntaxError as e:
            return str(e)
    return None


def disagreement(text):
    """None when the sandbox and CPython agree on `text`, else a message."""
    verdict = cpython("(\n" + text + "\n)")
    if verdict == "noparse":
        return None
    out, err = sandbox(text)
    if verdict == "ok":
        if out is None:
            return None if err.startswith(POLICY) else f"refused {text!r}: {err[:200]}"
        bad = output_compiles(out)
        return f"output of {text!r} does not compile: {bad}" if bad else None
    if out is not None:
        return f"accepted {text!r}, which compile() refuses: {verdict.msg}"
    return None


@pytest.fixture(scope="module")
def segments():
    segs = o.mined_segments()
    if len(segs) < 1000:
        pytest.skip("the interpreter ships too few sources to mine expressions from")
    return segs


def test_mined_expressions(segments):
    bad = [m for m in map(disagreement, segments) if m]
    assert not bad, f"{len(bad)} of {len(segments)}:\n" + "\n".join(b[:300] for b in bad[:20])


def test_mutated_expressions(segments):
    muts = list(o.mutants(segments, 30000, seed=20261))
    bad = [m for m in map(disagreement, muts) if m]
    assert not bad, f"{len(bad)} of {len(muts)}:\n" + "\n".join(b[:300] for b in bad[:20])


# A small grammar that mixes the constructs CPython's compiler checks:
# parameters, keywords, assignment expressions, comprehension targets and
# iterables, with a few names that clash often (and __debug__).
NAMES = ["a", "b", "x", "k", "__debug__"]


def generate(rng, depth=0):
    name = lambda: rng.choice(NAMES)  # noqa: E731
    sub = lambda: generate(rng, depth + 1)  # noqa: E731
    r = rng.randrange(12 if depth < 4 else 2)
    if r == 0:
        return name()
    if r == 1:
        return str(rng.randrange(3))
    if r == 2:
        return f"({name()} := {sub()})"
    if r == 3:
        params = [rng.choice(["", "", "*", "**"]) + name() + rng.choice(["", "=1"])
                  for _ in range(rng.randrange(4))]
        return f"(lambda {', '.join(params)}: {sub()})"
    if r == 4:
        args = [rng.choice(["", f"{name()}=", f"{name()}=", "*", "**"]) + sub()
                for _ in range(rng.randrange(4))]
        return f"{name()}({', '.join(args)})"
    if r in (5, 6):
        clauses = []
        for _ in range(1 + rng.randrange(2)):
            target = rng.choice([name(), f"{name()}, {name()}", f"({name()}, {name()})"])
            clause = f"for {target} in {sub()}"
            if rng.random() < 0.3:
                clause += f" if {sub()}"
            clauses.append(clause)
        if rng.random() < 0.3:
            return "{" + f"{sub()}: {sub()} " + " ".join(clauses) + "}"
        return "[" + sub() + " " + " ".join(clauses) + "]"
    if r == 7:
        return f"{sub()} + {sub()}"
    if r == 8:
        return f"f'{{{sub()}}}'" if depth % 2 == 0 else f'f"{{{sub()}}}"'
    if r == 9:
        return f"{sub()}.{name()}"
    if r == 10:
        return f"{sub()}[{sub()}]"
    return f"({sub()}, {sub()})"


def test_generated_expressions():
    rng = random.Random(2026)
    refused = 0
    bad = []
    for _ in range(20000):
        text = generate(rng)
        if cpython(text) not in ("ok", "noparse"):
            refused += 1
        m = disagreement(text)
        if m:
            bad.append(m)
    assert refused > 2000  # the grammar does reach the compiler's refusals
    assert not bad, f"{len(bad)}:\n" + "\n".join(b[:300] for b in bad[:20])


# One refusal each: CPython's text, at the offending node's range (the
# ranges CPython 3.12 and later report; 3.11 reports some at the enclosing
# lambda or call).
COMPILE_REFUSALS = [
    ("f(k=1, k=2)", "keyword argument repeated: k", (7, 10)),
    ("f(a, k=1, *b, k=x.y)", "keyword argument repeated: k", (14, 19)),
    ("f(k=1, **a, k=2)", "keyword argument repeated: k", (12, 15)),
    ("f(a=1, b=1, b=2, a=2)", "keyword argument repeated: a", (17, 20)),
    ("lambda a, a: 1", "duplicate argument 'a' in function definition", (10, 11)),
    ("lambda a, /, a=1: 1", "duplicate argument 'a' in function definition", (13, 14)),
    ("lambda a, *, a: 1", "duplicate argument 'a' in function definition", (13, 14)),
    ("lambda a, *a: 1", "duplicate argument 'a' in function definition", (11, 12)),
    ("lambda a, **a: 1", "duplicate argument 'a' in function definition", (12, 13)),
    # The keyword-only parameters are met before the `*` one.
    ("lambda *b, b: 1", "duplicate argument 'b' in function definition", (8, 9)),
    ("lambda a, *b, c, **b: 1", "duplicate argument 'b' in function definition", (19, 20)),
    ("lambda __debug__: 1", "cannot assign to __debug__", (7, 16)),
    ("lambda *, __debug__: 1", "cannot assign to __debug__", (10, 19)),
    ("lambda *__debug__: 1", "cannot assign to __debug__", (8, 17)),
    ("lambda **__debug__: 1", "cannot assign to __debug__", (9, 18)),
    ("(__debug__ := 1)", "cannot assign to __debug__", (1, 10)),
    ("f(__debug__=1)", "cannot assign to __debug__", (2, 13)),
    ("[x for __debug__ in y]", "cannot assign to __debug__", (7, 16)),
    ("{x: 1 for (a, __debug__) in y}", "cannot assign to __debug__", (14, 23)),
    ("[x for x in (y := [1])]", "assignment expression cannot be used in a comprehension iterable expression",
     (13, 21)),
    ("[x for x in z for w in (y := x)]",
     "assignment expression cannot be used in a comprehension iterable expression", (24, 30)),
    ("[x for x in [(y := 1) for z in w]]",
     "assignment expression cannot be used in a comprehension iterable expression", (14, 20)),
    ("[x for x in (lambda: (y := 1))]",
     "assignment expression cannot be used in a comprehension iterable expression", (22, 28)),
]


def excerpt(text, start, end):
    return f" at byte range {start}..{end}: '{text[start:end]}'"


@pytest.mark.parametrize("text, message, where", COMPILE_REFUSALS)
def test_compile_refusals(text, message, where):
    with pytest.raises(SyntaxError) as exc:
        compile(text, "<expr>", "eval")
    assert exc.value.msg == message
    if sys.version_info >= (3, 12) or "__debug__" not in text:
        # Single-line ASCII text: columns are byte offsets.
        assert (exc.value.offset - 1, exc.value.end_offset - 1) == where
    with pytest.raises(SyntaxError) as exc:
        safe_eval(text)
    assert exc.value.args == ("SyntaxError: " + message + excerpt(text, *where),)


@pytest.mark.parametrize("text", [
    "f(k=1, K=2)", "f(k=1, **{'k': 2})", "lambda a, b, *c, d, **e: 0", "lambda: __debug__",
    "__debug__.x", "x.__debug__", "[x for x in y if (z := x)]", "[(z := x) for x in y]",
    "[x for x in y for w in [z for z in x]]", "(y := [1]) and [x for x in y]",
])
def test_compile_accepts(text):
    compile(text, "<expr>", "eval")
    assert output_compiles(safe_eval(text)) is None


def test_symbol_table_refusals_come_first():
    # CPython checks names before it generates code; so does the sandbox.
    with pytest.raises(SyntaxError) as exc:
        compile("(f(k=1, k=2), lambda a, a: 1)", "<expr>", "eval")
    assert exc.value.msg == "duplicate argument 'a' in function definition"
    with pytest.raises(SyntaxError, match=r"^SyntaxError: duplicate argument 'a' in function definition"):
        safe_eval("(f(k=1, k=2), lambda a, a: 1)")


def test_the_sandbox_rules_take_precedence():
    # A refusal of the sandbox's own is reported, as before, whatever the
    # compiler would say about the rest.
    with pytest.raises(SyntaxError) as exc:
        safe_eval("[await a, f(k=1, k=2)]")
    assert exc.value.args[0].startswith("Validation Error: Unsupported expression: Await {")
    with pytest.raises(SyntaxError) as exc:
        safe_eval("lambda a, a: (a := 1)")
    assert exc.value.args == ("SyntaxError: assignment expression cannot rebind lambda parameter 'a'",)


def test_normalised_names_are_compared():
    # NFKC: CPython compares the normalised identifiers, and so does the check.
    for text in ["f(k=1, \uff4b=2)", "lambda a, \uff41: 0", "lambda __\uff44ebug__: 0"]:
        with pytest.raises(SyntaxError):
            compile(text, "<expr>", "eval")
        with pytest.raises(SyntaxError, match="^SyntaxError: "):
            safe_eval(text)


# Nesting: every hook call adds a level of parentheses that the text did not
# have.  For each family, the last size accepted renders at most 200 levels
# deep and compiles; one step more would exceed 200, and is refused.
TOO_DEEP = ("SyntaxError: too many nested parentheses: the rewritten expression would need more "
            "than 200 levels of nested brackets")

# Texts that CPython's compiler cannot survive: a comprehension's `for`
# clauses nest one loop each (its C stack overflows on some 48,000 of them,
# on 3.11 to 3.13), and CPython 3.12 and later give each list, set or dict
# comprehension nested in another's body an exception handler from a table
# of about 20 (a crash from 21 of them on 3.12, 23 on 3.13; a generator's
# body holds one handler already).  The sandbox refuses all of them with a
# stated bound: clauses count as levels of the 1000 an expression nests, and
# such comprehensions nest at most 16 deep.
CLAUSES = ("Parse error: comprehension is too deeply nested: each 'for' clause is one level deeper, "
           "and an expression nests at most 1000 levels deep")
COMPREHENSIONS = ("SyntaxError: too many nested comprehensions: list, set and dict comprehensions nest "
                  "at most 16 deep, 15 in a generator expression")

FAMILIES = {
    "attributes": lambda n: "a" + ".b" * n,
    "calls": lambda n: "f" + "()" * n,
    "nested calls": lambda n: "f(" * n + ")" * n,
    "subscripts": lambda n: "a" + "[0]" * n,
    "slices": lambda n: "a" + "[::]" * n,
    "slice bounds": lambda n: "a[b.c:" * n + "1" + "]" * n,
    "method calls": lambda n: "a" + ".b()" * n,
    "keyword values": lambda n: "f(k=" * n + "x" + ")" * n,
    "double stars": lambda n: "f(**" * n + "x" + ").b" * n,
    "f-strings": lambda n: "f'{" * n + "x" + "}'" * n,
    "f-string specs": lambda n: "f'{x:{" * n + "w" + "}}'" * n,
    "walrus": lambda n: "(a := " * n + "b.c" + ")" * n,
    "dicts": lambda n: "{1: " * n + "x" + "}.b" * n,
    "lists": lambda n: "[" * n + "x" + "].b" * n,
    "sets": lambda n: "{" * n + "x" + "}.b" * n,
    "tuples": lambda n: "(" * n + "x, 1" + ").b" * n,
    "subscript tuples": lambda n: "a[" * n + "0, 1" + "].b" * n,
    "grouped sums": lambda n: "(a + " * n + "b" + ").d * c" * n,
    "comprehensions": lambda n: "[y for y in " * n + "x" + "].b" * n,
    "generators": lambda n: "f(" + "(y for y in " * n + "x" + ")" * n + ")",
    "integer attributes": lambda n: "(1).real" + ".b" * n,
    "conditionals": lambda n: "(a if b else " * n + "x" + ").c" * n,
    "negations": lambda n: "(-" * n + "x" + ").b" * n,
    "not": lambda n: "(not " * n + "x" + ").b" * n,
    "starred": lambda n: "[*" * n + "x" + "].b" * n,
    "comprehension targets": lambda n: "[0 for (a, b) in " * n + "x" + "].c" * n,
    "dict comprehensions": lambda n: "{k: v for k, v in " * n + "x" + "}.c" * n,
    "sums in calls": lambda n: "f(a + " * n + "x" + ")" * n,
    "conditionals in calls": lambda n: "f(a if b else " * n + "x" + ")" * n,
}


def bracket_depth(text):
    import io
    import tokenize
    depth = best = 0
    for t in tokenize.generate_tokens(io.StringIO(text).readline):
        if t.type == tokenize.OP and t.string in "([{":
            depth += 1
            best = max(best, depth)
        elif t.type == tokenize.OP and t.string in ")]}":
            depth -= 1
    return best


@pytest.mark.parametrize("family", FAMILIES)
def test_nesting_limit(family):
    make = FAMILIES[family]
    lo, hi = 2, 200  # accepted, refused
    assert sandbox(make(lo))[0] is not None
    out, err = sandbox(make(hi))
    assert out is None
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if sandbox(make(mid))[0] is None:
            hi = mid
        else:
            lo = mid
    assert sandbox(make(hi))[1] == TOO_DEEP
    last, before = safe_eval(make(lo)), safe_eval(make(lo - 1))
    assert output_compiles(last) is None and output_compiles(before) is None
    d_last, d_before = bracket_depth(last), bracket_depth(before)
    # Depth grows by a fixed step per size: one step more passes 200.
    assert d_last <= 200 < d_last + (d_last - d_before)


def test_deep_input_text_is_a_parse_error_as_before():
    # The text's own brackets are the parser's concern; an expression whose
    # brackets all stay in the output is accepted up to the parser's limit.
    assert safe_eval("(" * 199 + "a" + ")" * 199) == "variable(context, source, (199, 200), 'a')"
    assert bracket_depth(safe_eval("[" * 199 + "]" * 199)) == 199
    with pytest.raises(SyntaxError, match="^Parse error: too many nested parentheses"):
        safe_eval("[" * 200 + "]" * 200)


@pytest.mark.parametrize("text", [
    "t'a{x!r:>{w}}b'", "t'{x}' t'{y:{z}.{w}}'", "t'{[v for v in t\"{q}\"]}'",
])
def test_tstrings_are_accepted_on_every_host(text):
    # Older interpreters cannot parse t-strings, but the rewritten text
    # holds none: it compiles everywhere.
    assert output_compiles(safe_eval(text)) is None


@pytest.mark.parametrize("expr, message", [
    ("f(k=1, k=2)", "SyntaxError: keyword argument repeated: k at byte range 7..10: 'k=2'"),
    ("lambda a, a: 1", "SyntaxError: duplicate argument 'a' in function definition"),
    ("(__debug__ := 1)", "SyntaxError: cannot assign to __debug__"),
    ("f'{*x}'", "SyntaxError: cannot use starred expression here at byte range 3..5: '*x'"),
    ("t'{a:{w:{await q}}}'", "Validation Error: Unsupported expression: Await"),
    ("a" + ".b" * 199, TOO_DEEP),
    ("[x " + "for x in y " * 1000 + "]", CLAUSES + " at byte range 10992..11002: 'for x in y'"),
    ("[" * 17 + "x" + " for x in y]" * 17, COMPREHENSIONS + " at byte range 16..17: '['"),
], ids=lambda v: v[:40])
def test_template_expressions_share_the_refusals(expr, message):
    # The template parser validates its expressions through the same stage.
    with pytest.raises(SyntaxError) as exc:
        _native.template_parser.parse_template("<p>{{ " + expr + " }}</p>")
    assert message in str(exc.value)



def nested(n, inner="x", opener="[", closer=None):
    """`n` comprehensions, each the element of the one around it."""
    if closer is None:
        closer = " for x in y" + {"[": "]", "(": ")"}.get(opener, "}")
    return opener * n + inner + closer * n


def clause_error(text, clause, written="for x in y"):
    """The refusal of `text` at its `clause`-th (0-based) clause."""
    start = [m.start() for m in re.finditer(re.escape(written), text)][clause]
    return CLAUSES + excerpt(text, start, start + len(written))


def comprehension_error(text, level):
    """The refusal of `text` at the opening bracket of its `level`-th (0-based)
    comprehension, counted from the left."""
    start = [m.start() for m in re.finditer(r"[\[{(]", text)][level]
    return COMPREHENSIONS + excerpt(text, start, start + 1)


CRASHERS = [
    "[x " + "for x in y " * 50000 + "]",
    "(x " + "for x in y " * 50000 + ")",
    "{x " + "for x in y " * 50000 + "}",
    "{x: x " + "for x in y " * 50000 + "}",
    "f(x " + "for x in y " * 50000 + ")",
    nested(21),
    nested(23, opener="{"),
    nested(23, opener="{x: "),
    "(" + nested(20) + " for x in y)",
]


def test_texts_that_crash_cpythons_compiler_are_refused_in_a_clean_child():
    # In a child: were a text accepted and compiled, the crash would end the
    # child and not the suite.
    child = (
        "import json, sys\n"
        "from nuvio_core._native import safe_eval\n"
        "out = []\n"
        "for text in json.load(sys.stdin):\n"
        "    try:\n"
        "        compile(safe_eval.safe_eval(text), '<sandboxed>', 'eval')\n"
        "        out.append(None)\n"
        "    except SyntaxError as e:\n"
        "        out.append(e.args[0])\n"
        "print(json.dumps(out))\n")
    proc = subprocess.run([sys.executable, "-c", child], input=json.dumps(CRASHERS), capture_output=True,
                          text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
                          timeout=300)
    assert proc.returncode == 0, proc.stderr[-2000:]
    messages = json.loads(proc.stdout)
    assert messages[:5] == [clause_error(t, 999) for t in CRASHERS[:5]]
    assert messages[5:] == [comprehension_error(CRASHERS[5], 16),
                            comprehension_error(CRASHERS[6], 16),
                            comprehension_error(CRASHERS[7], 16),
                            comprehension_error(CRASHERS[8], 16)]


# (the last text accepted, the first refused, its refusal)
BOUNDS = {
    "list clauses": ("[x " + "for x in y " * 999 + "]", "[x " + "for x in y " * 1000 + "]",
                     lambda t: clause_error(t, 999)),
    "generator clauses": ("(x " + "for x in y " * 999 + ")", "(x " + "for x in y " * 1000 + ")",
                          lambda t: clause_error(t, 999)),
    "dict clauses": ("{x: x " + "for x in y " * 999 + "}", "{x: x " + "for x in y " * 1000 + "}",
                     lambda t: clause_error(t, 999)),
    # A call's sole generator is one level more, the call.
    "call clauses": ("f(x " + "for x in y " * 998 + ")", "f(x " + "for x in y " * 999 + ")",
                     lambda t: "Parse error: expression is too deeply nested" + excerpt(t, 0, len(t))),
    "clauses with conditions": ("[x " + "for x in y if x " * 999 + "]", "[x " + "for x in y if x " * 1000 + "]",
                                lambda t: clause_error(t, 999, "for x in y if x")),
    # Clauses and the expressions around and inside them share the bound.
    "clauses below a deep element": ("[" + "-" * 500 + "x " + "for x in y " * 499 + "]",
                                     "[" + "-" * 500 + "x " + "for x in y " * 500 + "]",
                                     lambda t: clause_error(t, 499)),
    # The innermost stands 1 + 67 levels deep, the outermost's clauses start
    # at 1 + 67 * 14: its 62nd clause is the 1000th level.
    "clauses of nested comprehensions": (nested(15, closer=" for x in y" * 66 + "]"),
                                         nested(15, closer=" for x in y" * 67 + "]"),
                                         lambda t: clause_error(t, 67 * 14 + 61)),
    "nested lists": (nested(16), nested(17), lambda t: comprehension_error(t, 16)),
    "nested sets": (nested(16, opener="{"), nested(17, opener="{"), lambda t: comprehension_error(t, 16)),
    "nested dict values": (nested(16, opener="{x: "), nested(17, opener="{x: "),
                           lambda t: comprehension_error(t, 16)),
    "nested dict keys": (nested(16, opener="{", closer=": x for x in y}"),
                         nested(17, opener="{", closer=": x for x in y}"), lambda t: comprehension_error(t, 16)),
    "nested in conditions": (nested(16, opener="[x for x in y if ", closer="]"),
                             nested(17, opener="[x for x in y if ", closer="]"),
                             lambda t: comprehension_error(t, 16)),
    "nested in later iterables": (nested(16, "y", "[x for z in w for x in ", "]"),
                                  nested(17, "y", "[x for z in w for x in ", "]"),
                                  lambda t: comprehension_error(t, 16)),
    "nested in a generator": ("(" + nested(15) + " for x in y)", "(" + nested(16) + " for x in y)",
                              lambda t: comprehension_error(t, 16)),
    "nested in a generator's condition": ("(x for x in y if " + nested(15) + ")",
                                          "(x for x in y if " + nested(16) + ")",
                                          lambda t: comprehension_error(t, 16)),
    # A lambda's body starts anew, a generator's body after its own handler.
    "nested around a lambda": (nested(16, "lambda: " + nested(16)), nested(16, "lambda: " + nested(17)),
                               lambda t: comprehension_error(t, 32)),
    "nested around a generator": (nested(16, "(" + nested(15) + " for x in y)"),
                                  nested(16, "(" + nested(16) + " for x in y)"),
                                  lambda t: comprehension_error(t, 32)),
    "nested in a lambda default": (nested(15, "(lambda a=[x for x in y]: a)"),
                                   nested(16, "(lambda a=[x for x in y]: a)"),
                                   lambda t: comprehension_error(t, 17)),
}


@pytest.mark.parametrize("family", BOUNDS)
def test_compiler_bounds(family):
    last, first, refusal = BOUNDS[family]
    assert output_compiles(safe_eval(last)) is None
    with pytest.raises(SyntaxError) as exc:
        safe_eval(first)
    assert exc.value.args == (refusal(first),)


WIDE = {
    # A first iterable is read before the comprehension's handler is set up.
    "nested first iterables": "[x for x in " * 150 + "y" + "]" * 150,
    "nested generators": "(" * 150 + "x" + " for x in y)" * 150,
    "lists in generators": "[(" * 90 + "x" + " for x in y) for x in y]" * 90,
    "lists in lambdas": nested(100, "lambda: x", "[lambda: ", " for x in y]"),
    "side by side": "[" + ", ".join([nested(16)] * 50) + "]",
    "clauses side by side": "[x " + "for x in y " * 998 + "] + " + "[x " + "for x in y " * 998 + "]",
    # Other shapes with many parts: CPython compiles each in a loop.
    "arguments": "f(" + "a, " * 50000 + ")",
    "comparisons": "a" + " < a" * 50000,
    "conjunctions": "a" + " and a" * 50000,
    "f-string fields": "f'" + "{a}" * 50000 + "'",
    "dict items": "{" + "a: a, " * 50000 + "}",
    "parameters": "lambda " + ", ".join(f"a{i}" for i in range(30000)) + ": 0",
    "conditions": "[x for x in y " + "if x " * 50000 + "]",
}


@pytest.mark.parametrize("shape", WIDE)
def test_wide_texts_stay_accepted(shape):
    assert output_compiles(safe_eval(WIDE[shape])) is None


def interpreters():
    """Every CPython 3.11 to 3.13 on the machine: this one, python3.X on the
    path, or a pyenv version."""
    found = {sys.version_info[:2]: sys.executable}
    root = pathlib.Path(os.environ.get("PYENV_ROOT", pathlib.Path.home() / ".pyenv"))
    for minor in (11, 12, 13):
        if (3, minor) in found:
            continue
        candidates = [shutil.which(f"python3.{minor}")] + sorted(
            str(p) for p in root.glob(f"versions/3.{minor}*/bin/python3.{minor}"))
        for c in candidates:
            if c and subprocess.run([c, "-c", ""], capture_output=True).returncode == 0:
                found[(3, minor)] = c
                break
    return found


COMPILE_ALL = (
    "import json, sys, warnings\n"
    "warnings.simplefilter('ignore')\n"
    "sys.set_int_max_str_digits(0)\n"
    "bad = []\n"
    "for text in json.load(sys.stdin):\n"
    "    try:\n"
    "        compile(text, '<sandboxed>', 'eval')\n"
    "    except SyntaxError as e:\n"
    "        bad.append(text[:200] + ': ' + str(e))\n"
    "print(json.dumps(bad))\n")


def test_accepted_texts_compile_on_every_interpreter(segments):
    # The rewritten text is the same whatever interpreter the sandbox runs
    # in: each CPython on the machine compiles it, in a child that a crash
    # would end.
    # The first text past each bound and the crashers too: were one
    # accepted, its child would not come back.
    texts = [t for last, first, _ in BOUNDS.values() for t in (last, first)] + CRASHERS
    rng = random.Random(2027)
    texts += rng.sample(segments, min(len(segments), 4000)) + list(o.mutants(segments, 4000, seed=2028))
    texts += [generate(rng) for _ in range(4000)]
    outputs = [out for out in map(lambda t: sandbox(t)[0], texts) if out is not None]
    for version, exe in sorted(interpreters().items()):
        proc = subprocess.run([exe, "-c", COMPILE_ALL], input=json.dumps(outputs), capture_output=True,
                              text=True, timeout=600)
        assert proc.returncode == 0, f"{version}: {proc.stderr[-2000:]}"
        bad = json.loads(proc.stdout)
        assert not bad, f"{version}: {len(bad)} of {len(outputs)}:\n" + "\n".join(bad[:10])


LOOP_CLAUSES = "x in y " + " ".join(f"for z{i} in y" for i in range(999))


@pytest.mark.parametrize("each, message, fewer", [
    # The clause is read as the generator `(None for <each>)`: its 1000th
    # clause, `for z998 in y`, is one too many.  A host evaluates the clause
    # in a comprehension of its own, so a clause leaves it one level: 999
    # clauses are refused too, 998 are read.
    (LOOP_CLAUSES, CLAUSES + excerpt(LOOP_CLAUSES, LOOP_CLAUSES.index("for z998 "), len(LOOP_CLAUSES)),
     LOOP_CLAUSES.replace(" for z997 in y for z998 in y", "")),
    (LOOP_CLAUSES.replace(" for z998 in y", ""),
     "Parse error: comprehension is too deeply nested: each 'for' clause is one level deeper, and a loop "
     "clause nests at most 999 levels deep, leaving one to the comprehension that evaluates it",
     LOOP_CLAUSES.replace(" for z997 in y for z998 in y", "")),
    ("x in " + nested(17), COMPREHENSIONS + " at byte range 21..22: '['", "x in " + nested(16)),
], ids=["clauses", "room for the host", "comprehensions"])
def test_loop_clauses_share_the_bounds(each, message, fewer):
    with pytest.raises(SyntaxError) as exc:
        _native.template_parser.parse_template(f'<li n-for="{each}">a</li>')
    assert message in str(exc.value)
    _native.template_parser.parse_template(f'<li n-for="{fewer}">a</li>')


# CPython's parser (3.11 to 3.13) stops at 6000 levels of its rule stack with
# a MemoryError; a bracket takes about 30 of them, a comparison, a boolean
# operator or a lambda a few more.  Every shape below, nested around its
# bound, is either refused with the stated bound or compiles on every
# interpreter at hand (each in a child process of its own).
TOO_DEEP_FOR_PARSER = ("SyntaxError: too deeply nested: the rewritten expression would need more than 5975 "
                       "levels of CPython's parser stack (about 30 for each nested bracket)")

PARSER_SHAPES = {
    "comparisons": lambda n: "(a < " * n + "0" + ")" * n,
    "equalities": lambda n: "(a == " * n + "0" + ")" * n,
    "memberships": lambda n: "(a in " * n + "0" + ")" * n,
    "non-memberships": lambda n: "(a not in " * n + "0" + ")" * n,
    "identities": lambda n: "(a is " * n + "0" + ")" * n,
    "chained comparisons": lambda n: "(a < b <= " * n + "0" + ")" * n,
    "conjunctions": lambda n: "(a and " * n + "0" + ")" * n,
    "disjunctions": lambda n: "(a or " * n + "0" + ")" * n,
    "mixed boolean": lambda n: "(a or b and " * n + "0" + ")" * n,
    "tuples": lambda n: "(a, " * n + "0" + ")" * n,
    "tuples of comparisons": lambda n: "(a < b, " * n + "0" + ")" * n,
    "lists": lambda n: "[a, " * n + "0" + "]" * n,
    "sets": lambda n: "{a, " * n + "0" + "}" * n,
    "lambdas in lists": lambda n: "[lambda: " * n + "0" + "]" * n,
    "lambdas in dicts": lambda n: "{0: lambda: " * n + "0" + "}" * n,
    "lambdas in parentheses": lambda n: "(lambda: " * n + "0" + ")" * n,
    "comparisons in calls": lambda n: "f(a < " * n + "0" + ")" * n,
    "comparisons in subscripts": lambda n: "a[b < " * n + "0" + "]" * n,
    "comparisons around attributes": lambda n: "(a < " * n + "b.c" + ")" * n,
    "comparisons around f-strings": lambda n: "(a < " * n + "f'{x}'" + ")" * n,
    "negations": lambda n: "(not " * n + "a" + ")" * n,
    "conditionals": lambda n: "(a if b else " * n + "0" + ")" * n,
    "powers": lambda n: "(a ** " * n + "0" + ")" * n,
    "powers under comparisons": lambda n: "(a < " * 150 + "a ** " * (5 * n) + "a" + ")" * 150,
    "lambdas in lists under comparisons": lambda n: ("(a < " * 150 + "[lambda: " * 20 + "lambda: " * (5 * n) + "a"
                                                     + "]" * 20 + ")" * 150),
    "targets": lambda n: "[0 for " + "(a, " * n + "b" + ")" * n + " in y]",
    # An unpacking after a keyword argument is read as one of the keywords,
    # deeper than either; keywords after `**` and lambda defaults beside it.
    "unpackings after keywords": lambda n: "f(c=1, *" * n + "x" + ")" * n,
    "unpackings after positionals and keywords": lambda n: "f(a, b, c=1, *" * n + "x" + ")" * n,
    "unpackings after keywords under identities": lambda n: "(a is f(c=1, *" * (n - 100) + "x" + "))" * (n - 100),
    "double unpackings after keywords": lambda n: "f(c=1, **" * n + "x" + ")" * n,
    "keywords after double unpackings": lambda n: "f(**a, k=" * n + "x" + ")" * n,
    "keywords after both unpackings": lambda n: "f(c=1, *a, k=" * n + "x" + ")" * n,
    "lambda defaults in lists": lambda n: "[lambda x=" * (n - 30) + "0" + ": 0]" * (n - 30),
    # A tuple's third unpacking costs a level more than its second; under
    # an attribute it is the deepest place of the rewritten text.
    "late unpackings in tuples under lists": lambda n: "[" * 190 + "lambda: " * (n - 20) + "(a, b, *c.d)" + "]" * 190,
    # Arguments of the hook calls, after their positional ones, at the edge.
    "keywords under lists": lambda n: "[" * 190 + "lambda: " * (n - 20) + "f(k=c.d)" + "]" * 190,
    "unpackings after keywords under lists": lambda n: "[" * 190 + "lambda: " * (n - 20) + "f(k=a, *c.d)" + "]" * 190,
    "double unpackings after keywords under lists": lambda n: ("[" * 190 + "lambda: " * (n - 20) + "f(k=a, **c.d)"
                                                               + "]" * 190),
    "keywords after double unpackings under lists": lambda n: ("[" * 190 + "lambda: " * (n - 20) + "f(**a, k=c.d)"
                                                               + "]" * 190),
    "lists in a bare tuple": lambda n: "x, " + "[" * 190 + "lambda: " * (n - 10) + "c.d" + "]" * 190,
    "keyword-only lambda defaults in lists": lambda n: "[lambda *, k=" * (n - 30) + "0" + ": 0]" * (n - 30),
}
SWEEP = range(170, 200)


def interpreter_versions():
    """(version, path or None) for CPython 3.11, 3.12 and 3.13."""
    found = interpreters()
    return [(f"3.{minor}", found.get((3, minor))) for minor in (11, 12, 13)]


COMPILE_NAMED = (
    "import json, sys, warnings\n"
    "warnings.simplefilter('ignore')\n"
    "bad = []\n"
    "for name, text in json.load(sys.stdin):\n"
    "    try:\n"
    "        compile(text, '<sandboxed>', 'eval')\n"
    "    except (SyntaxError, MemoryError, RecursionError) as e:\n"
    "        bad.append([name, type(e).__name__, str(e)[:100]])\n"
    "print(json.dumps(bad))\n")


@pytest.fixture(scope="module")
def sweep_outputs():
    accepted, refused = [], {}
    for shape, make in PARSER_SHAPES.items():
        for n in SWEEP:
            out, err = sandbox(make(n))
            if out is None:
                refused.setdefault(shape, []).append((n, err))
            else:
                accepted.append((f"{shape} {n}", out))
    return accepted, refused


def test_parser_depth_refusals_state_the_bound(sweep_outputs):
    _, refused = sweep_outputs
    # Brackets past 200 keep their own message; nothing else is refused here.
    bad = [(shape, n, err[:120]) for shape, rows in refused.items() for n, err in rows
           if err not in (TOO_DEEP_FOR_PARSER, TOO_DEEP)
           and not err.startswith(("Parse error: too many nested", "Parse error: expression is too deeply nested"))]
    assert not bad
    # The shapes CPython's parser cannot take 199 deep are refused before.
    for shape in ("comparisons", "tuples", "lambdas in lists", "lambdas in dicts", "equalities",
                  "memberships", "identities", "conjunctions", "disjunctions"):
        assert refused.get(shape) and refused[shape][0][1] == TOO_DEEP_FOR_PARSER, shape
    # Those it takes 199 deep are accepted as before.
    for shape in ("negations", "conditionals", "powers", "lambdas in parentheses"):
        assert shape not in refused, shape


@pytest.mark.parametrize("version, path", interpreter_versions(), ids=lambda v: v if isinstance(v, str) else "")
def test_every_accepted_depth_compiles(sweep_outputs, version, path):
    if path is None:
        pytest.skip(f"python{version} is not installed")
    accepted, _ = sweep_outputs
    proc = subprocess.run([path, "-c", COMPILE_NAMED], input=json.dumps(accepted), capture_output=True, text=True,
                          timeout=600)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert json.loads(proc.stdout) == []


def test_the_bound_is_near_cpythons():
    # 191 nested comparisons still compile (192 overflow CPython's parser).
    assert output_compiles(safe_eval("(a < " * 191 + "0" + ")" * 191)) is None
    assert sandbox("(a < " * 192 + "0" + ")" * 192)[1] == TOO_DEEP_FOR_PARSER


# Decimal integer literals longer than sys.get_int_max_str_digits(): CPython
# refuses them when it reads the text, so the sandbox does, at the limit in
# force when it is called (0: none).  Underscores are not digits; zeros alone
# and hexadecimal, octal and binary literals have no limit.
INT_LIMIT = ("SyntaxError: Exceeds the limit ({limit} digits) for integer string conversion: value has {n} "
             "digits; use sys.set_int_max_str_digits() to increase the limit - Consider hexadecimal for huge "
             "integer literals to avoid decimal conversion limits.")

INT_CASES = [
    # limit, text, digits refused (None: accepted)
    (4300, "1" * 4300, None),
    (4300, "1" * 4301, 4301),
    (4300, "a + " + "1" * 4310, 4310),
    (4300, "1_" * 4300 + "1", 4301),
    (4300, "1_" * 2150 + "1", None),
    (4300, "0" * 5000, None),
    (4300, "0x" + "f" * 5000, None),
    (4300, "0o" + "7" * 5000, None),
    (4300, "0b" + "1" * 5000, None),
    (4300, "1" * 5000 + ".5", None),
    (4300, "1" * 5000 + "j", None),
    (640, "1" * 640, None),
    (640, "-" + "1" * 641, 641),
    (0, "1" * 20000, None),
]


@pytest.fixture
def digit_limit():
    """sys.set_int_max_str_digits, with the limit restored after the test."""
    saved = sys.get_int_max_str_digits()
    yield sys.set_int_max_str_digits
    sys.set_int_max_str_digits(saved)


@pytest.mark.parametrize("limit, text, digits", INT_CASES, ids=lambda v: str(v)[:20])
def test_integer_literal_digit_limit(digit_limit, limit, text, digits):
    digit_limit(limit)
    out, err = sandbox(text)
    if digits is None:
        assert err is None
        compile(out, "<sandboxed>", "eval")
    else:
        assert err is not None and err.startswith(INT_LIMIT.format(limit=limit, n=digits) + " at byte range ")
        with pytest.raises(SyntaxError, match=r"^Exceeds the limit"):
            compile("(\n" + text + "\n)", "<expr>", "eval")


def test_digit_limit_message_abbreviates_the_literal(digit_limit):
    digit_limit(4300)
    err = sandbox("x + " + "12345" * 1000)[1]
    assert err.endswith(" at byte range 4..5004: '12345123451234512345...12345123451234512345'"), err[-120:]
    # The smallest limit CPython takes is 640, so every refused literal is abbreviated.
    digit_limit(640)
    assert sandbox("9" * 641)[1].endswith(": '" + "9" * 20 + "..." + "9" * 20 + "'")


# parse_template checks its expressions against the limit in force at the
# call, and refuses a literal past it when the template is read.
TEMPLATE_INT_CASES = [
    # limit, template (N: the literal), digits refused (None: accepted), what the message names
    (4300, "<p>{{ N }}</p>", 4300, None, None),
    (4300, "<p>{{ N }}</p>", 4301, 4301, "expression"),
    (4300, '<p n-title="a + N">x</p>', 4301, 4301, "expression"),
    # An element's n-for is read as an expression first.
    (4300, '<li n-for="x in range(N)">a</li>', 4301, 4301, "expression"),
    (4300, '<n-for each="x in range(N)">a</n-for>', 4301, 4301, "'each' attribute"),
    (4300, '<n-for each="x in xs if x < N">a</n-for>', 4301, 4301, "'each' attribute"),
    (4300, '<n-for each="x in xs for y in range(N)">a</n-for>', 4300, None, None),
    (5000, "<p>{{ N }}</p>", 5000, None, None),
    (5000, "<p>{{ N }}</p>", 5001, 5001, "expression"),
    (5000, '<li n-for="x in range(N)">a</li>', 5000, None, None),
    (0, "<p>{{ N }}</p>", 20000, None, None),
    (640, "<p>{{ N }}</p>", 641, 641, "expression"),
]


@pytest.mark.parametrize("limit, template, n, digits, what", TEMPLATE_INT_CASES,
                         ids=[f"{row[0]}-{row[2]}-{row[1][:12]}" for row in TEMPLATE_INT_CASES])
def test_parse_template_digit_limit(digit_limit, limit, template, n, digits, what):
    digit_limit(limit)
    text = template.replace("N", "7" * n)
    if digits is None:
        _native.template_parser.parse_template(text)
        return
    with pytest.raises(SyntaxError) as exc:
        _native.template_parser.parse_template(text)
    message = str(exc.value)
    assert (f"= Failed to parse {what}: " + INT_LIMIT.format(limit=limit, n=digits) + " at byte range ") in message
    assert "'" + "7" * 20 + "..." + "7" * 20 + "'" in message


def test_policy_refusals_come_before_the_digit_limit(digit_limit):
    digit_limit(640)
    assert sandbox("[await x, " + "1" * 700 + "]")[1].startswith("Validation Error: Unsupported expression: Await")
