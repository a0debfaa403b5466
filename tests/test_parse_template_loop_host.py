"""Loop clauses where a template host evaluates them: inside the list
comprehension `[(names,) for CLAUSE\\n]` that the README host (examples/host.py) builds, rewrites
whole with safe_eval and compiles.  A clause that parse_template accepts
compiles there on CPython 3.11 and 3.13; one that the host could not compile
(its source or its rewritten text nested past 200 brackets, past CPython's
parser stack, comprehensions nested too deep, an assignment expression in an
iterable) is refused when the template is parsed, and nothing else is.

The clauses are generated at the edge of each bound, in each part of a
clause, and taken on both sides of the edge; CPython itself (compile() in a
child process of each interpreter) is the judge of the host's text."""
import ast
import functools
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from nuvio_core._native import safe_eval, template_parser


@functools.lru_cache(maxsize=1)
def readme_host():
    """The names that the README's template host defines (its `run(text,
    data)`, `Refused`, ...): the one place that says where the host lives,
    examples/host.py, imported as a user imports it."""
    from conftest import ROOT
    sys.path.insert(0, str(ROOT / "examples"))
    import host
    return vars(host)


def loop_names(each, form="tag"):
    """The loop variables of a clause, or None when parse_template refuses it."""
    text = f'<n-for each="{each}">.</n-for>' if form == "tag" else f'<li n-for="{each}">.</li>'
    try:
        template = template_parser.parse_template(text)
    except (SyntaxError, ValueError):
        return None
    return [token.content for token in template.elements[0][0].introduced_variables]


def host_text(each, names):
    """The comprehension that the README host's ForNode evaluates for a clause."""
    return f"[({', '.join(names)},) for {each}\n]"


def rewritten(text):
    """safe_eval's text for `text`, or None when it refuses it."""
    try:
        return safe_eval.safe_eval(text)
    except SyntaxError:
        return None


@functools.lru_cache(maxsize=None)
def interpreter(minor):
    """A CPython 3.<minor>: python3.<minor> on the path or a pyenv version."""
    if sys.version_info[:2] == (3, minor):
        return sys.executable
    root = pathlib.Path(os.environ.get("PYENV_ROOT", pathlib.Path.home() / ".pyenv"))
    candidates = [shutil.which(f"python3.{minor}")] + sorted(
        str(p) for p in root.glob(f"versions/3.{minor}*/bin/python3.{minor}"))
    for c in candidates:
        if c and subprocess.run([c, "-c", ""], capture_output=True).returncode == 0:
            return c
    return None


COMPILE_ALL = (
    "import json, sys\n"
    "bad = []\n"
    "for text in json.load(sys.stdin):\n"
    "    try:\n"
    "        compile(text, '<loop clause>', 'eval')\n"
    "    except (SyntaxError, MemoryError, RecursionError) as e:\n"
    "        bad.append(text[:120] + ': ' + type(e).__name__ + ': ' + str(e))\n"
    "print(json.dumps(bad))\n")


def compile_failures(exe, texts):
    """The texts that `exe` does not compile; a child that dies (CPython
    crashes on some nests) fails them all."""
    proc = subprocess.run([exe, "-c", COMPILE_ALL], input=json.dumps(texts), capture_output=True, text=True,
                          timeout=600)
    if proc.returncode != 0:
        return [f"the child died ({proc.returncode}): {proc.stderr[-500:]}"]
    return json.loads(proc.stdout)


# A part of a clause nested n deep, each shape around one bound: the source
# text's brackets, the rewritten text's (a hook call per name, attribute,
# call and subscript), CPython's parser stack (about 30 levels per bracket, a
# few per operator), the nesting of comprehensions.
SHAPES = {
    "parentheses": lambda n: "(" * n + "a" + ")" * n,
    "lists": lambda n: "[" * n + "a" + "]" * n,
    "f-string fields": lambda n: "[" * n + "f'{a}'" + "]" * n,
    "calls": lambda n: "f(" * n + "a" + ")" * n,
    "subscripts": lambda n: "a[" * n + "0" + "]" * n,
    "conditionals": lambda n: "(a if " * n + "a" + " else b)" * n,
    "conditionals in the test": lambda n: "(a if " * n + "0" + " else b)" * n,
    "conditionals around memberships": lambda n: "(a if a not in " * n + "0" + " else b)" * n,
    "memberships around conditionals": lambda n: "(a not in (a if " * n + "0" + " else b))" * n,
    "comparisons": lambda n: "(a < " * n + "0" + ")" * n,
    "disjunctions": lambda n: "(a or " * n + "0" + ")" * n,
    "lambdas": lambda n: "(lambda: " * n + "a" + ")" * n,
    "lambdas in lists": lambda n: "[lambda: " * n + "0" + "]" * n,
    "tuples": lambda n: "(a, " * n + "0" + ")" * n,
    "comprehensions": lambda n: "[" * n + "x" + " for x in y]" * n,
    "generators in lists": lambda n: "[(" * n + "x" + " for x in y)]" * n,
    # The loop variable itself: the host's comprehension binds it, so its
    # rewrite leaves it a name where the text alone would call a hook.
    "the loop variable in lists": lambda n: "[" * n + "q" + "]" * n,
    "the loop variable in conditionals": lambda n: "(q if " * n + "q" + " else q)" * n,
}
PARTS = {
    "first iterable": "q in {}",
    "later iterable": "q in xs for r in {}",
    "condition": "q in xs if {}",
    "later condition": "q in xs for r in ys if c if {}",
}
# Whole clauses nested n deep: targets (which the host writes as they stand)
# and the count of clauses.
CLAUSES = {
    "nested tuple target": lambda n: "(" * n + "q" + ",)" * n + " in xs",
    "tuple target in a bare one": lambda n: "p, " + "(" * n + "q" + ",)" * n + " in xs",
    "parenthesised target": lambda n: "(" * n + "q" + ")" * n + " in xs",
    "clauses": lambda n: "a in b" + "".join(f" for x{i} in y" for i in range(n)),
}


def make_family():
    # (A first iterable that reads the loop variable is refused as shadowing.)
    family = {f"{shape} in the {part}": (lambda n, s=make, p=template: p.format(s(n)))
              for shape, make in SHAPES.items() for part, template in PARTS.items()
              if not (shape.startswith("the loop variable") and part == "first iterable")}
    family.update(CLAUSES)
    return family


def edge(make, form="tag"):
    """The largest n whose clause parses (each family parses at 0)."""
    assert loop_names(make(0), form) is not None
    lo, hi = 0, 1
    while loop_names(make(hi), form) is not None:
        lo, hi = hi, hi * 2
        assert hi <= 4096
    while hi - lo > 1:
        mid = (lo + hi) // 2
        lo, hi = (mid, hi) if loop_names(make(mid), form) is not None else (lo, mid)
    return lo


def target_names(each):
    """The names that a clause's targets bind, by CPython's parser; `q` when
    it cannot read the clause (the host's bounds do not depend on them: its
    element is one flat tuple)."""
    try:
        tree = ast.parse(f"(None for {each}\n)", mode="eval")
    except (SyntaxError, MemoryError, RecursionError):
        return ["q"]
    return [node.id for g in tree.body.generators for node in ast.walk(g.target) if isinstance(node, ast.Name)]


@functools.lru_cache(maxsize=1)
def edge_clauses():
    """(family, n, clause, names or None) at n = edge - 1 ... edge + 2."""
    out = []
    for name, make in make_family().items():
        last = edge(make)
        for n in range(max(last - 1, 0), last + 3):
            each = make(n)
            out.append((name, n, each, loop_names(each)))
    return out


@pytest.mark.parametrize("minor", [11, 13])
def test_accepted_loop_clauses_compile_in_the_host(minor):
    exe = interpreter(minor)
    if exe is None:
        pytest.skip(f"no CPython 3.{minor} on this machine")
    texts, refused = [], []
    for name, n, each, names in edge_clauses():
        if names is None:
            continue
        text = rewritten(host_text(each, names))
        if text is None:
            refused.append(f"{name} at {n}")
        else:
            texts.append(text)
    assert not refused, f"parsed, refused by the host's safe_eval: {refused}"
    assert texts
    bad = compile_failures(exe, texts)
    assert not bad, f"3.{minor}: {len(bad)} of {len(texts)}:\n" + "\n".join(bad[:10])


def starred(each):
    """The clause with a starred item in its first and second targets."""
    if each.startswith("q in "):
        each = "(q, *s)" + each[1:]
    return each.replace(" for r in ", " for (r, *t) in ", 1)


# A clause whose targets hold a starred item goes to safe_eval without its
# stars, and the host compiles the rewritten tree with its targets put back:
# in the child, as the host does it.
COMPILE_STARRED = (
    "import ast, json, sys\n"
    "bad = []\n"
    "for text, rewritten in json.load(sys.stdin):\n"
    "    try:\n"
    "        tree = ast.parse(rewritten, mode='eval')\n"
    "        for clause, target in zip(tree.body.generators, ast.parse(text, mode='eval').body.generators):\n"
    "            clause.target = target.target\n"
    "        compile(tree, '<loop clause>', 'eval')\n"
    "    except (SyntaxError, MemoryError, RecursionError) as e:\n"
    "        bad.append(text[:120] + ': ' + type(e).__name__ + ': ' + str(e))\n"
    "print(json.dumps(bad))\n")


@pytest.mark.parametrize("minor", [11, 13])
def test_accepted_starred_loop_clauses_compile_in_the_host(minor):
    exe = interpreter(minor)
    if exe is None:
        pytest.skip(f"no CPython 3.{minor} on this machine")
    host = readme_host()
    pairs = []
    for name, n, each, _ in edge_clauses():
        names = loop_names(starred(each))
        if names is None:
            continue
        text = host_text(starred(each), names)
        targets = [clause.target for clause in ast.parse(text, mode="eval").body.generators]
        pairs.append((text, safe_eval.safe_eval(host["without_stars"](text, targets))))
    assert len(pairs) > 100
    proc = subprocess.run([exe, "-c", COMPILE_STARRED], input=json.dumps(pairs), capture_output=True, text=True,
                          timeout=600)
    assert proc.returncode == 0, proc.stderr[-500:]
    bad = json.loads(proc.stdout)
    assert not bad, f"3.{minor}: {len(bad)} of {len(pairs)}:\n" + "\n".join(bad[:10])


def test_refused_loop_clauses_are_refused_by_the_host():
    # A clause refused at parse is one that the host could not compile: its
    # safe_eval refuses the host's text, or else CPython does not compile
    # the rewritten text (each in a child of its own, where a crash counts as
    # not compiling).  So no bound refuses what the host would render.
    passed = {}
    for name, n, each, names in edge_clauses():
        if names is not None:
            continue
        text = rewritten(host_text(each, target_names(each)))
        if text is not None:
            passed[f"{name} at {n}"] = text
    for minor in (11, 13):
        exe = interpreter(minor)
        if exe is None:
            continue
        for label, text in passed.items():
            assert compile_failures(exe, [text]), f"3.{minor} compiles what parse_template refuses: {label}"


# CPython refuses an assignment expression anywhere in an iterable of a
# comprehension (in a lambda or a comprehension inside it too), and lets one
# stand in a condition unless it rebinds an iteration variable.  The host's
# comprehension is refused where CPython refuses it, so parse_template
# refuses those clauses with CPython's message; the rest parse, and the
# host's `assign` hook refuses the assignment when the page renders, as it
# does in `{{ }}`.
WALRUS_CLAUSES = [
    "q in (z := xs)",
    "q in xs for r in (z := xs)",
    "q in xs for r in ys for s in (z := xs) if s",
    "q in (lambda: (z := xs))()",
    "q in xs for r in (lambda: (z := xs))()",
    "q in [y for y in (z := xs)]",
    "q in [(z := y) for y in xs]",
    "q in [y for y in xs if (z := y)]",
    "q in (y for y in xs if (z := y))",
    "q in f'{(z := 1)}'",
    "q in {(z := 1): 2}",
    "q in xs if [y for y in (z := xs)]",
    "q in xs if (z := q)",
    "q in xs for r in ys if (z := r)",
    "q in xs if [(z := y) for y in xs]",
    "q in xs if (q := 1)",
    "q in xs if [(q := 1) for y in xs]",
]


def cpython_refusal(text):
    try:
        compile(text, "<loop clause>", "eval")
    except SyntaxError as error:
        return error.msg
    return None


@pytest.mark.parametrize("each", WALRUS_CLAUSES)
def test_assignment_expressions_in_loop_clauses_as_cpython_refuses_them(each):
    expected = cpython_refusal(host_text(each, target_names(each)))
    text = f'<n-for each="{each}">.</n-for>'
    if expected is None:
        template_parser.parse_template(text)
        host = readme_host()
        with pytest.raises(host["Refused"], match="no assignment"):
            host["run"](text, {"xs": [1, 2], "ys": [3]})
        return
    with pytest.raises(SyntaxError) as caught:
        template_parser.parse_template(text)
    assert expected in str(caught.value)
    assert "Failed to parse 'each' attribute: SyntaxError: " + expected in str(caught.value)


# The clauses, and the edge of a few bounds, through the README host
# itself: at the edge the page renders, one step past it the template is
# refused when it is parsed.
def singletons(n, inner):
    for _ in range(n):
        inner = (inner,)
    return inner


RENDERED_EDGES = {
    "parentheses in the first iterable": (lambda n: "q in " + "(" * n + "xs" + ")" * n, 198),
    "conditionals in a condition": (lambda n: "q in xs if " + "(a if " * n + "a" + " else b)" * n, 197),
    "conditionals around memberships in a condition":
        (lambda n: "q in xs if " + "(a if a not in " * n + "b" + " else b)" * n, None),
    "lists around the loop variable in a later iterable":
        (lambda n: "q in xs for r in " + "[" * n + "q" + "]" * n, 198),
    "tuples in a bare target": (lambda n: "p, " + "(" * n + "q" + ",)" * n + " in pairs", 197),
}


@pytest.mark.parametrize("family", RENDERED_EDGES)
def test_readme_host_renders_what_parses_at_the_edges(family):
    make, expected_edge = RENDERED_EDGES[family]
    last = edge(make)
    if expected_edge is not None:
        assert last == expected_edge
    data = {"xs": [1], "a": "x", "b": "xy", "pairs": [(1, singletons(last, 2))]}
    run = readme_host()["run"]
    assert run(f'<n-for each="{make(last)}"><li>.</li></n-for>', data) == "<li>.</li>"
    with pytest.raises(SyntaxError):
        template_parser.parse_template(f'<n-for each="{make(last + 1)}"><li>.</li></n-for>')


@pytest.mark.parametrize("text, data", [
    ('<li n-for="q in ' + "(" * 199 + "xs" + ")" * 199 + '">.</li>', {"xs": [1]}),
    ('<li n-for="q in (z := xs)">.</li>', {"xs": [1]}),
], ids=["199 parentheses", "an assignment in the iterable"])
def test_the_reported_clauses_are_refused_when_parsed(text, data):
    with pytest.raises(SyntaxError) as parsed:
        template_parser.parse_template(text)
    with pytest.raises(SyntaxError) as ran:
        readme_host()["run"](text, data)
    assert str(ran.value) == str(parsed.value)


# Loop targets, each in both tag forms: refused when the template is parsed,
# or rendered with the bindings that CPython gives.  CPython judges the
# host's comprehension as plain Python: where it refuses that text,
# parse_template refuses with its message; where it binds, the host renders
# what it binds (an error the unpacking makes reaches the caller as Python
# raises it), unless a target takes the name of a hook or of `context` or
# `source`, which the hook calls inside the comprehension would then call.
HOOK_NAMES = ["context", "source", "variable", "attribute", "subscript", "slice", "call", "assign", "format",
              "template", "interpolation"]
def many(n):
    return ", ".join(f"x{i}" for i in range(n))


TARGET_FORMS = [
    "a in xs", "a, b in xs", "(a, b) in xs", "(a, (b, c)) in xs", "a, in xs", "(a,) in xs", "(a) in xs",
    "((a)) in xs", "(a, *b) in xs", "a, *b in xs", "*a, in xs", "(*a,) in xs", "*a, b in xs", "(a, *(b, c)) in xs",
    "((*a,), *b) in xs", "a, *b in xs for c in b", "q in xs for (a, *b) in ys", "q in xs for a, *b in ys if b",
    "*a in xs", "(*a, *b) in xs", "a, *b, *c in xs", "q in xs for *a in ys", "(a, *b) in xs for *c, *d in ys",
    "__debug__ in xs", "(a, __debug__) in xs", "*__debug__, in xs", "q in xs for __debug__ in ys",
    "q in xs for (a, *b, __debug__) in ys", f"({many(255)}, *a) in xs", f"({many(256)}, *a) in xs",
    *[f"{name} in xs" for name in HOOK_NAMES], "(a, *call) in xs", "q in xs for (a, source) in ys",
]
LOOP_DATA = {"xs": [(1, (2, 3), 4), (5, (6, 7))], "ys": [[8, 9, 10], [11]]}


def cpython_rows(text):
    """("rows", list) or ("error", message) for the host's text as plain Python."""
    try:
        code = compile(text, "<loop clause>", "eval")
    except SyntaxError as error:
        return "refused", error.msg
    try:
        return "rows", eval(code, dict(LOOP_DATA))
    except (TypeError, ValueError) as error:
        return "error", f"{type(error).__name__}: {error}"


def host_rows(template):
    """What the README host renders, as CPython's rows or error."""
    try:
        page = readme_host()["run"](template, dict(LOOP_DATA))
    except SyntaxError:
        raise
    except (TypeError, ValueError) as error:
        return "error", f"{type(error).__name__}: {error}"
    rows = page.replace("<i>", "").replace("</i>", "").split(";")[:-1]
    return "rows", [ast.literal_eval(row) for row in rows]  # each row as the host wrote it


@pytest.mark.parametrize("each", TARGET_FORMS, ids=lambda each: each[:40])
@pytest.mark.parametrize("form", ["tag", "element"])
def test_loop_targets_are_refused_at_parse_or_bound_as_cpython_binds_them(each, form):
    names = list(dict.fromkeys(target_names(each)))
    body = "{{ (" + ", ".join(names) + ",) }};"
    template = f'<n-for each="{each}">{body}</n-for>' if form == "tag" else f'<i n-for="{each}">{body}</i>'
    kind, expected = cpython_rows(host_text(each, names))
    try:
        template_parser.parse_template(template)
    except SyntaxError as error:
        message = str(error)
        if form == "element" and "Failed to parse expression: Parse error: " in message:
            return  # the value of an element's n-for must read as an expression, and does not
        if kind == "refused":
            assert "SyntaxError: " + expected + " at byte range" in message
        else:
            assert set(names) & set(HOOK_NAMES), message
            name = next(n for n in names if n in HOOK_NAMES)
            assert f"Validation Error: Comprehension target cannot bind the reserved name '{name}'" in message
        return
    assert kind != "refused", expected
    assert not set(names) & set(HOOK_NAMES)
    assert host_rows(template) == (kind, expected)


# The element form reads its value as an expression too, but the host runs
# it as the same clause: every bound falls where the tag form's does (in the
# families whose clause also reads as an expression, without a condition on
# its first clause).
@pytest.mark.parametrize("family", [name for name in make_family() if "in the condition" not in name])
def test_the_element_form_has_the_bounds_of_the_tag_form(family):
    make = make_family()[family]
    if loop_names(make(0), "element") is None:
        pytest.skip("the clause does not read as an expression")
    last = edge(make)
    assert edge(make, "element") == last
    assert loop_names(make(last + 1), "element") is None


@pytest.mark.parametrize("form", ["tag", "element"])
@pytest.mark.parametrize("n", [198, 199])
def test_the_loop_variable_in_brackets_at_the_edge_in_both_forms(form, n):
    each = "q in xs for r in " + "[" * n + "q" + "]" * n
    text = f'<n-for each="{each}"><li>.</li></n-for>' if form == "tag" else f'<li n-for="{each}">.</li>'
    if n == 198:
        assert readme_host()["run"](text, {"xs": [1, 2]}) == "<li>.</li>" * 2
        return
    with pytest.raises(SyntaxError) as caught:
        template_parser.parse_template(text)
    bracket = len("q in xs for r in ") + 198  # the one that opens the host's 201st level
    assert (f"Failed to parse 'each' attribute: Parse error: too many nested parentheses at byte range "
            f"{bracket}..{bracket + 1}: '['") in str(caught.value)


# A part's refusal names the byte range of the clause as written, in both
# forms and at every place a part stands: each refusal that carries a range
# quotes the clause's own bytes there, and they are the construct refused.
def digits(n):
    return "1" * n


RANGED = {  # refusal -> (part, the construct it names in the part, where it may stand)
    "walrus": ("(z := xs)", "z := xs", "iterables"),
    "digits": (digits(4301), digits(4301), "anywhere"),
    # One token: the bracket or operator that opens a level too many.
    "source brackets": ("[" * 199 + "q" + "]" * 199, "[", "anywhere"),
    "comprehensions": ("[" * 17 + "x" + " for x in y]" * 17, "[", "anywhere"),
    "tree depth": ("-" * 1000 + "q", "-", "anywhere"),
}
PLACES = {
    "first iterable": "q in {}",
    "later iterable": "q in xs for r in {}",
    "condition": "q in xs if {}",
    "later condition": "q in xs for r in ys if r if {}",
}


def named_range(message):
    found = re.search(r"at byte range (\d+)\.\.(\d+)(?:: '(.*)')?$", message.splitlines()[-1])
    assert found, message
    return int(found[1]), int(found[2]), found[3]


# (CPython lets an assignment expression stand in a condition; an element's
# clause has no condition on its first clause.)
@pytest.mark.parametrize("form, refusal, place", [
    (form, refusal, place) for form in ("tag", "element") for refusal in RANGED for place in PLACES
    if not (RANGED[refusal][2] == "iterables" and "condition" in place)
    and not (form == "element" and place == "condition")])
def test_a_parts_refusal_names_the_range_in_the_clause(form, refusal, place):
    part, construct, _ = RANGED[refusal]
    each = PLACES[place].format(part)
    text = f'<n-for each="{each}">.</n-for>' if form == "tag" else f'<li n-for="{each}">.</li>'
    with pytest.raises(SyntaxError) as caught:
        template_parser.parse_template(text)
    start, end, quoted = named_range(caught.value.diagnostic.message)
    raw = each.encode()
    assert start < end <= len(raw)
    written = raw[start:end].decode()
    if len(written) > 50 and quoted is not None and "..." in quoted:  # a long excerpt keeps its two ends
        assert quoted == written[:20] + "..." + written[-20:]
    else:
        assert quoted == written
    at = len(PLACES[place].split("{")[0])  # where the part stands in the clause
    assert written == construct
    assert at <= start and end <= at + len(part)
    if len(construct) > 1:
        assert start == each.index(construct, at)
