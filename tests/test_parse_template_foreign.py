"""Parse options: foreign source spans placed in text, start tags and
attribute values, the projection into a root source, and the final check
that every span has an owner."""
import pytest

from nuvio_core._native import template_parser as tp
from _parse_util import options, parse_error, span_of

ForeignEl = tp.TemplateElement.Foreign
TextEl = tp.TemplateElement.Text


def parse(src, *spans, **kw):
    return tp.parse_template(src, options=options(spans, **kw))


def span(src, needle, provider="p", ordinal=0, control=False, occurrence=0):
    a, b = span_of(src, needle, occurrence)
    return (a, b, provider, ordinal, control)


def elements(t):
    return [(type(e).__name__, e._0.token.content) for e in t.elements]


def test_plain_options_are_the_plain_parse():
    src = '<div class="a">{{ x }}</div>'
    assert tp.parse_template(src, options=tp.ParseOptions()) == tp.parse_template(src)
    assert tp.parse_template(src, options=None) == tp.parse_template(src)


def test_text_is_cut_around_spans():
    src = "ab{{{ x }}}cd"
    t = parse(src, span(src, "{{{ x }}}"))
    assert elements(t) == [("TemplateElement_Text", "ab"), ("TemplateElement_Foreign", "{{{ x }}}"),
                           ("TemplateElement_Text", "cd")]
    part = t.elements[1]._0
    assert (part.provider, part.ordinal, part.may_control_body, part.token.start_index) == ("p", 0, False, 2)
    t = parse("{a}b{c}", (0, 3, "p", 1, True), (4, 7, "q"))
    assert elements(t) == [("TemplateElement_Foreign", "{a}"), ("TemplateElement_Text", "b"),
                           ("TemplateElement_Foreign", "{c}")]
    assert (t.elements[0]._0.ordinal, t.elements[0]._0.may_control_body) == (1, True)
    # Touching spans are both placed.
    t = parse("abcdef", (2, 4, "a"), (4, 6, "b"))
    assert elements(t) == [("TemplateElement_Text", "ab"), ("TemplateElement_Foreign", "cd"),
                           ("TemplateElement_Foreign", "ef")]


def test_spans_in_bodies_and_comments():
    src = "<title>a[[x]]b</title><n-raw>[[y]]</n-raw><!-- [[z]] -->"
    t = parse(src, span(src, "[[x]]"), span(src, "[[y]]", ordinal=1), span(src, "[[z]]", ordinal=2))
    title, raw = t.elements[0]._0, t.elements[1]._0
    assert elements(title.body) == [("TemplateElement_Text", "a"), ("TemplateElement_Foreign", "[[x]]"),
                                    ("TemplateElement_Text", "b")]
    assert elements(raw.body)[0] == ("TemplateElement_Foreign", "[[y]]")
    assert [type(e).__name__ for e in t.elements[2:]] == ["TemplateElement_Text", "TemplateElement_Foreign",
                                                          "TemplateElement_Text"]
    assert t.comments[0].value.content == " [[z]] "


def test_start_tag_and_attribute_parts():
    src = "<div a='1' @@x b='2[[v]]'>y</div>"
    t = parse(src, span(src, "@@x"), span(src, "[[v]]", ordinal=1))
    tag = t.elements[0]._0.start_tag
    assert [p.token.content for p in tag.foreign_parts] == ["@@x"]
    assert [p.token.content for p in tag.attrs[1].foreign_parts] == ["[[v]]"]
    assert tag.attrs[0].foreign_parts == []


def test_component_static_values_and_void_self_closing_tags():
    src = "<n-component is='c' x='[[v]]'>y</n-component>"
    t = parse(src, span(src, "[[v]]"))
    assert [p.token.content for p in t.elements[0]._0.start_tag.attrs[1].foreign_parts] == ["[[v]]"]
    src = "<br a='1' @@ b='2'/>"
    t = parse(src, span(src, "@@"))
    assert [p.token.content for p in t.elements[0]._0.start_tag.foreign_parts] == ["@@"]


def test_template_attribute_parts():
    src = '<div n-label="<>a [[v]] b</>"></div>'
    t = parse(src, span(src, "[[v]]"))
    (attr,) = t.elements[0]._0.start_tag.attrs
    assert attr.kind == tp.HtmlAttrKind.Template
    assert [p.token.content for p in attr.foreign_parts] == ["[[v]]"]


@pytest.mark.parametrize("body", ["< {x}", "<b>{x}", " {x}"])
def test_tag_name_guard_passes(body):
    src = f"<script>{body}</script>"
    parse(src, span(src, "{x}"))


def test_tag_name_guard_on_a_span_beginning_with_a_space():
    src = "<script><b {x}</script>"
    parse(src, span(src, " {x}"))


def test_spans_are_placed_by_the_innermost_construct():
    src = "<div a='[[v]]'>x</div>"
    t = parse(src, span(src, "[[v]]"))
    tag = t.elements[0]._0.start_tag
    assert tag.foreign_parts == [] and len(tag.attrs[0].foreign_parts) == 1


def test_root_source_projection():
    root = "<!-- host -->\n<p>{{ a }}[[x]]</p>\n"
    src = "<p>{{ a }}[[x]]</p>"
    offset = len("<!-- host -->\n")
    t = parse(src, span(root, "[[x]]"), offset=offset, root=root)
    p = t.elements[0]._0
    assert p.start_tag.token.start_index == offset
    assert p.body.elements[1]._0.token.line_col == (2, 11)
    assert [v.start_index for v in t.used_variables] == [root.index("a ")]
    # Spans are taken in ascending order whatever order they were given in.
    src2 = "ab[[1]]cd[[2]]"
    t = parse(src2, span(src2, "[[2]]", ordinal=2), span(src2, "[[1]]", ordinal=1))
    assert [e._0.ordinal for e in t.elements if isinstance(e, ForeignEl)] == [1, 2]


@pytest.mark.parametrize("src,needle", [
    ("<div>x</div >", " >"),      # inside an end tag
    ("a{# [[c]] #}b", "[[c]]"),   # inside a template comment
])
def test_unowned_spans(src, needle):
    a, b = span_of(src, needle)
    b = a + 1 if needle == " >" else b
    e = parse_error(src, options=options([(a, b, "p")]))
    assert type(e) is SyntaxError
    assert str(e).endswith(f'provider "p" span {a}..{b} has no supported Nuvio source owner')
    assert (e.diagnostic.start_index, e.diagnostic.end_index) == (a, b)
