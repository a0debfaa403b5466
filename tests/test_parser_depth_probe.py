"""The sandbox's parser-depth costs against what this interpreter's parser spends.

safe_eval refuses a text whose rewritten form would take CPython's parser past
its stack (a MemoryError, not a SyntaxError, when the host compiles it); it
counts the levels from a table of per-construct costs in the writer.  The
probe (tools/probe_parser_depth.py) measures each construct on the
interpreter running these tests, in a child process, and every construct must
be counted at least at what it costs here: an interpreter whose parser spends
more would let accepted texts fail.  pytest runs under each interpreter of the
test command, so each of them is checked.
"""
import importlib.util
import json
import re
import subprocess
import sys

import pytest
from conftest import ROOT
from nuvio_core import _native

try:
    import _pysyn_probe as probe
except ImportError:  # pragma: no cover
    probe = None

pytestmark = pytest.mark.skipif(probe is None, reason="the test probe extension is not built")

TOOL = ROOT / "tools" / "probe_parser_depth.py"
_spec = importlib.util.spec_from_file_location("probe_parser_depth", TOOL)
tool = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tool)

# Padding deep enough that the hole is the deepest place of every sample
# (no other part of a sample costs 64 levels more than its hole), and
# shallow enough for the module's parser and for a quick walk.
PAD = 64


def run_tool(*args, stdin=None):
    proc = subprocess.run([sys.executable, str(TOOL), *args], input=stdin, capture_output=True, text=True,
                          timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout)


def parser_bound():
    """The levels the sandbox allows, as its refusal states them."""
    try:
        _native.safe_eval.safe_eval("(a < " * 199 + "0" + ")" * 199)
    except SyntaxError as e:
        m = re.search(r"would need more than (\d+) levels of CPython's parser stack", str(e))
        assert m, str(e)
        return int(m.group(1))
    raise AssertionError("199 nested comparisons were accepted")


@pytest.fixture(scope="module")
def measured():
    return run_tool("--json")


def counted(name, m=PAD):
    """What the module counts for the sample of `name` with `m` levels of padding."""
    return probe.depths(tool.text(name, m))[2]


def test_every_sample_is_written_as_the_writer_writes_it():
    # The module counts the levels of its own rendering of a text, so each
    # sample the interpreter reads must be that rendering.
    bad = []
    for name in tool.CONSTRUCTS:
        source = tool.text(name, PAD + 1)
        rendered = probe.render(source)
        if rendered != source:
            bad.append(f"{name}: {source[-60:]!r} is written {rendered[-60:]!r}")
    assert not bad, "\n".join(bad)


def test_the_padding_counts_a_level_for_each_level():
    # Each level of padding is one more level counted, for every sample:
    # the hole is its deepest place, and the padding costs what it does.
    bad = [name for name in tool.CONSTRUCTS if counted(name, PAD + 1) != counted(name) + 1
           or counted(name, PAD + 2) != counted(name) + 2]
    assert not bad
    for pad, name in tool.REFERENCE.items():
        assert counted(name) == PAD, pad


def test_the_table_counts_what_this_interpreter_spends(measured):
    # The probe's edge is the most padding this interpreter's parser reads
    # in the hole; one level more must be a text the sandbox refuses, so the
    # construct must count at least the bound minus that edge.  A lone name
    # is the reference: on it, the bound itself is checked.
    bound = parser_bound()
    version = measured["python"]
    rows = measured["constructs"]
    assert {r["name"] for r in rows} == set(tool.CONSTRUCTS)
    short = []
    for r in rows:
        spends = bound - r["edge"]
        counts = counted(r["name"]) - PAD
        if spends > counts:
            sample = r["sample"] if r["sample"] != tool.HOLE else "$" + r["leaf"]
            short.append(f"{r['name']} ({sample}): Python {version} spends {spends} levels, "
                         f"the sandbox counts {counts}")
    assert not short, "\n".join(short)


def test_the_probe_finds_the_parsers_edge():
    # A lone name padded to the edge reads; one level more overflows, with
    # the parser's own MemoryError.
    ref = tool.edge(tool.REFERENCE["lambda"])
    assert tool.parses(tool.text(tool.REFERENCE["lambda"], ref))
    with pytest.raises(MemoryError):
        compile(tool.text(tool.REFERENCE["lambda"], ref + 1), "<probe>", "eval")


# The sandbox skips both nesting measures for a parsed tree 32 levels deep or
# less, in surroundings of at most 4 brackets and 150 parser levels, on the
# premise that no such tree renders anywhere near either bound.  These are
# the shapes whose rewritten text grows most per parsed level (a hook call,
# a replacement field's tuple and its format spec's tuple for each f-string
# in a format spec), at the last depth skipped and the first measured.
SURROUNDINGS_BRACKETS, SURROUNDINGS_LEVELS = 4, 150
SHORTCUT_DEPTH = 32

EDGE_SHAPES = {
    "f-strings in format specs": lambda n: "f'{a:{" * n + "x" + "}}'" * n,
    "f-strings in fields": lambda n: "f'{" * n + "x" + "}'" * n,
    "t-strings in fields": lambda n: "t'{" * n + "x" + "}'" * n,
    "comparisons": lambda n: "(a < " * n + "0" + ")" * n,
    "tuples": lambda n: "[" + "(a, b, " * n + "0" + ")" * n + "]",
    "keyword arguments": lambda n: "f(k=" * n + "x" + ")" * n,
    "calls in f-strings": lambda n: "f'{f(" * n + "x" + ")}'" * n,
}


def at_depth(make, depth):
    for n in range(1, 200):
        d = probe.depths(make(n))[0]
        if d == depth:
            return make(n)
        if d > depth:
            return None
    return None


@pytest.fixture(scope="module")
def edge_outputs():
    rows = []
    for shape, make in EDGE_SHAPES.items():
        for depth in (SHORTCUT_DEPTH, SHORTCUT_DEPTH + 1):
            text = at_depth(make, depth)
            if text is None:
                continue  # this shape skips the depth (two levels per step)
            rows.append((shape, depth, text, _native.safe_eval.safe_eval(text)))
    levels = run_tool("--texts", stdin=json.dumps([out for *_, out in rows]))
    return [row + (spent,) for row, spent in zip(rows, levels)]


def test_trees_at_the_shortcut_edge_stay_far_inside_the_bounds(edge_outputs):
    bound = parser_bound()
    depths = {(shape, depth) for shape, depth, *_ in edge_outputs}
    # Every shape is tried on at least one side of the edge, the costliest
    # on both.
    assert {shape for shape, _ in depths} == set(EDGE_SHAPES)
    assert ("f-strings in format specs", SHORTCUT_DEPTH) in depths
    assert ("f-strings in format specs", SHORTCUT_DEPTH + 1) in depths
    bad = []
    for shape, depth, text, out, spent in edge_outputs:
        _, brackets, counts = probe.depths(out)
        room = bound - SURROUNDINGS_LEVELS
        if (brackets + SURROUNDINGS_BRACKETS > 200 or counts + SURROUNDINGS_LEVELS > bound
                or spent + SURROUNDINGS_LEVELS > bound or spent > counts):
            bad.append(f"{shape} at depth {depth}: {brackets} brackets, {counts} levels counted, "
                       f"{spent} spent, {room} of room")
    assert not bad, "\n".join(bad)


def test_the_tool_answers_help_and_refuses_what_it_does_not_take():
    def run(*args):
        return subprocess.run([sys.executable, str(TOOL), *args], capture_output=True, text=True, timeout=60)
    shown = run("--help")
    assert shown.returncode == 0 and shown.stdout.startswith("usage: probe_parser_depth.py [--json] [NAME ...]")
    assert "--texts < texts.json" in shown.stdout and "--json" in shown.stdout
    assert (run("no such construct").returncode, run("no such construct").stderr) == (
        2, "unknown constructs: no such construct\n")
    assert run("--texts", "--json").returncode == 2
