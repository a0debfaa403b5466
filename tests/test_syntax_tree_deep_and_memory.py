"""Deep trees and memory: trees nested far beyond the native stack's reach
are copied, compared, printed and released, and building, printing and
comparing many trees keeps memory flat."""
import gc
import os
import pathlib
import subprocess
import sys

import pytest

import _syntax_tree_probe as probe
from nuvio_core import _native
from nuvio_core._native import template_formatter as tf
from nuvio_core._native import template_parser as tp
from _syntax_tree_util import end_tag, start_tag, template, text_elem, tok


def test_deep_native_tree_round_trips():
    depth = 20000
    deep = probe.deep_template(depth)
    copy = probe.copy_template(deep)
    assert copy == deep and not (copy != deep)
    assert copy != probe.deep_template(depth - 1)
    text = repr(deep)
    assert text.count("WithBody { start_tag: ") == depth
    assert text.count('content: "leaf"') == 1
    assert text.endswith("], used_variables=[], slots=[])")
    # Walking down through the getters copies a whole subtree each step.
    node = deep.elements[0]._0
    body = node.body
    assert body == node.body
    del deep, copy, node, body, text
    gc.collect()


def test_deep_tree_built_from_python():
    t = template([text_elem("leaf")])
    for _ in range(500):
        t = template([tp.TemplateElement.Node(tp.Node.WithBody(start_tag(), end_tag(), t, [], [], [], False))])
    u = probe.deep_template(500)
    assert repr(t).count("WithBody {") == 500
    assert t == t and probe.copy_template(u) == u


def rss_bytes():
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    import os
    return pages * os.sysconf("SC_PAGE_SIZE")


def churn(n):
    for i in range(n):
        t = tp.Token("x" * (i % 7), i, i + 1, (1, i))
        attr = tp.HtmlAttr(t, t, t, t, '"', tp.HtmlAttrKind.Template, [tp.Comment(t, t)], [t],
                           tp.FillDataPattern(t, t, [tp.FillDataField(t, t)], None),
                           [tp.ForeignSourcePart(t, "js")])
        node = tp.Node.SelfClosing(tp.HtmlStartTag(t, t, [attr], True, []), [t], [], [], False)
        tree = tp.Template([tp.TemplateElement.Node(node), tp.TemplateElement.Text(tp.Text(t))], [], [t],
                           [tp.StaticNamedSlot(t, None)])
        other = tp.Template(tree.elements, tree.comments, tree.used_variables, tree.slots)
        assert tree == other
        repr(tree)
        repr(tp.ParseOptions([tp.ForeignSpan(0, 1, "js")], 0, "r"))
        repr(tp.TagRules([["a"]], slot_data_fields={"s": ["f"]}))
        tree.elements[0]._0.start_tag.attrs[0].fill_data_pattern.fields


def test_no_leak_over_many_trees():
    churn(5000)  # warm up allocator pools and class objects
    gc.collect()
    before = rss_bytes()
    churn(100_000)
    gc.collect()
    grown = rss_bytes() - before
    # Each iteration allocates well over a kilobyte; a leak of even one small
    # object per tree would show as several megabytes.
    assert grown < 4 * 1024 * 1024, f"RSS grew by {grown} bytes"


# Peak memory of one call in a fresh interpreter: the high-water mark of its
# resident set over the call, less the resident set just before it (the
# module, the interpreter and the source text).  Native allocations count,
# which tracemalloc does not see.
PEAK_PRELUDE = r"""
import sys
from nuvio_core._native import template_formatter as tf, template_parser as tp
def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
"""
PEAK_CHILD = PEAK_PRELUDE + r"""
depth, count, call = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
source = "<div>" * depth + "{{ a + b }}" * count + "</div>" * depth + "\n"
before = status("VmRSS")
result = tp.parse_template(source) if call == "parse" else tf.format_template(source)
print(status("VmHWM") - before, len(source))
"""


def numbers_from_child(script, *args):
    """The numbers that `script` prints in a fresh interpreter."""
    package_root = pathlib.Path(_native.__file__).resolve().parent.parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(package_root), os.environ.get("PYTHONPATH", "")]))
    run = subprocess.run([sys.executable, "-c", script, *map(str, args)],
                         capture_output=True, text=True, env=env, timeout=600, check=True)
    return [int(v) if v.isdigit() else float(v) for v in run.stdout.split()]


def peak_in_child(script, *args):
    """(peak bytes, source bytes) that `script` prints in a fresh interpreter."""
    peak, size = numbers_from_child(script, *args)
    return peak, size


def peak_of(depth, count, call):
    return peak_in_child(PEAK_CHILD, depth, count, call)


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads VmHWM from /proc/self/status (Linux only)")
@pytest.mark.parametrize("call, depth, count", [("parse", 150, 8000), ("format", 100, 3000)])
def test_peak_memory_of_interpolations_does_not_grow_with_depth(call, depth, count):
    # Every template and node lists the used variables (and comments, and
    # slots) of its whole subtree; held as copies, the lists of a deep nest
    # took items times depth (some 3.5 KB per input byte here at depth 150).
    # The same interpolations one level deep are the yardstick; the bound is
    # generous (a linear cost is well under 2x of it).
    deep, size = peak_of(depth, count, call)
    flat, _ = peak_of(1, count, call)
    assert deep < 3 * flat + 8_000_000, (call, depth, deep / size, flat / size)
    assert deep < 600 * size, (call, depth, deep / size)


# The same for nests of structural tags, whose layout depends on their
# bodies: `depth` nested `n-if` (or `n-for`) tags around `count`
# interpolations, a third of them with a comment (and so on three lines).
STRUCTURAL_PEAK_CHILD = PEAK_PRELUDE + r"""
tag, depth, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
opening = "".join('<n-if cond="c%d">' % i if tag == "n-if" else '<n-for each="x%d in xs">' % i
                  for i in range(depth))
items = "".join("{{ a + b  # note\n}}" if i % 3 == 0 else "{{ a + b }}" for i in range(count))
source = opening + items + "</%s>" % tag * depth + "\n"
before = status("VmRSS")
result = tf.format_template(source)
print(status("VmHWM") - before, len(source))
"""


def structural_peak_of(tag, depth, count):
    return peak_in_child(STRUCTURAL_PEAK_CHILD, tag, depth, count)


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads VmHWM from /proc/self/status (Linux only)")
@pytest.mark.parametrize("tag", ["n-if", "n-for"])
def test_format_peak_memory_in_nests_of_structural_tags_is_flat_in_depth(tag):
    # The layout of a structural tag comes from its body's, and every body
    # of the nest laid out all the structural tags inside it again, keeping
    # a list of the innermost body's records for every level: some 70 bytes
    # per input byte more at depth 250 than at depth 10 here (1.6 times).
    # Per input byte, depth 250 stays within 1.25 times depth 10.
    deep, deep_size = structural_peak_of(tag, 250, 8000)
    shallow, shallow_size = structural_peak_of(tag, 10, 8000)
    assert deep / deep_size < 1.25 * shallow / shallow_size, (tag, deep / deep_size, shallow / shallow_size)


# Markup-valued attributes (component props written as templates) deep in a
# nest: the projection of each attribute's own template was left out of
# place in its buffer, and every enclosing body copied all below it again
# (some 0.4 KB per attribute per level), so memory and time grew with
# depth.  Each child formats the fixed point of its template (what the
# formatter makes of it), read from a file, so both depths make the same
# passes; the time is the best of three calls.
MARKUP_PROP_CHILD = PEAK_PRELUDE + r"""
import time
with open(sys.argv[1], encoding="utf-8") as f:
    source = f.read()
before = status("VmRSS")
best = None
# The processor time of this process alone, the least of five rounds: other
# work on the machine (the suite runs on every core) then costs it little.
for _ in range(5):
    started = time.process_time()
    result = tf.format_template(source)
    spent = time.process_time() - started
    best = spent if best is None else min(best, spent)
print(status("VmHWM") - before, len(result), repr(best))
"""

MARKUP_PROP_NESTS = {
    "block elements": ('<div class="k{}">', "</div>"),
    "inline elements": ("<span>", "</span>"),
    "components": ('<n-Box n-k="{}">', "</n-Box>"),
    "n-if": ('<n-if cond="c{}">', "</n-if>"),
    "n-for": ('<n-for each="x{} in xs">', "</n-for>"),
}


def markup_props_in_child(tmp_path, nest, depth, count=2000):
    """(peak bytes, output bytes, seconds) of formatting `count` components
    with a markup-valued prop inside `depth` levels of `nest`."""
    opening, closing = MARKUP_PROP_NESTS[nest]
    props = " ".join(['<n-Card n-body="<><b>{{ x }}</b> t</>">c</n-Card>'] * count)
    source = "".join(opening.format(k) for k in range(depth)) + props + closing * depth + "\n"
    path = tmp_path / f"depth{depth}.html"
    path.write_text(tf.format_template(source), encoding="utf-8")
    peak, size, seconds = numbers_from_child(MARKUP_PROP_CHILD, path)
    return peak, size, seconds


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads VmHWM from /proc/self/status (Linux only)")
@pytest.mark.parametrize("nest", MARKUP_PROP_NESTS)
def test_markup_valued_attributes_peak_memory_per_output_byte_is_flat_in_depth(tmp_path, nest):
    # Per output byte, depth 250 stays within 1.25 times depth 1 in peak
    # memory (it was 18 to 20 times in nests of inline elements, components
    # and structural tags).  A nest of block elements indents its output,
    # which then grows faster than the work.  The time per output byte (it
    # was 5 times at depth 250) is a row of bench/bench_format_template.py's
    # growth tables, for every nest here, where a busy machine cannot fail
    # the suite.
    deep_peak, deep_size, _ = markup_props_in_child(tmp_path, nest, 250)
    flat_peak, flat_size, _ = markup_props_in_child(tmp_path, nest, 1)
    memory = (deep_peak / deep_size) / (flat_peak / flat_size)
    assert memory < 1.25, (nest, deep_peak / deep_size, flat_peak / flat_size)
