"""Deep trees and memory: trees nested far beyond the native stack's reach
are copied, compared, printed and released, and building, printing and
comparing many trees keeps memory flat."""
import gc

import _syntax_tree_probe as probe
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
