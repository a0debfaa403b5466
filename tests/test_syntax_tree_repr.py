"""Printable forms of the syntax-tree classes, TagRules, ParseOptions and
ForeignSpan, byte for byte."""
import unicodedata

import pytest

from nuvio_core._native import template_parser as tp
from _syntax_tree_util import attr, comment, end_tag, self_closing, start_tag, template, tok, with_body

HI = 'Token { content: "hi", start_index: 0, end_index: 2, line_col: (1, 1) }'


def both(obj):
    text = repr(obj)
    assert str(obj) == text
    return text


def test_worked_examples():
    t = tok("hi")
    assert both(t) == "Token(content='hi', start_index=0, end_index=2, line_col=(1, 1))"
    assert both(tp.Text(t)) == f"Text(token={HI})"
    el = tp.TemplateElement.Text(tp.Text(t))
    assert both(el) == f"TemplateElement::Text(Text {{ token: {HI} }})"
    assert both(template([el])) == f"Template(elements=[Text(Text {{ token: {HI} }})], used_variables=[], slots=[])"
    assert both(tp.ParseOptions()) == "ParseOptions(foreign_spans=[], source_offset=0, root_source=None)"
    assert both(tp.TagRules()) == ("TagRules(allowed_attrs=None, required_attrs=[], allowed_slots=None, "
                                   "required_slots=[], slot_data_fields={})")


def test_call_forms_of_every_class():
    t = tok("hi")
    assert repr(tp.Comment(t, t)) == f"Comment(token={HI}, value={HI})"
    assert repr(tp.Expr(t, t, [], [])) == f"Expr(token={HI}, value={HI}, used_variables=[], comments=[])"
    assert repr(tp.Expr(t, t, [t], [tp.Comment(t, t)])) == (
        f"Expr(token={HI}, value={HI}, used_variables=[{HI}], comments=[Comment {{ token: {HI}, value: {HI} }}])")
    assert repr(tp.FillDataField(t, t)) == f"FillDataField(source={HI}, target={HI})"
    assert repr(tp.FillDataPattern(t, None, [tp.FillDataField(t, t)], t)) == (
        f"FillDataPattern(token={HI}, whole=None, fields=[FillDataField {{ source: {HI}, target: {HI} }}], "
        f"rest=Some({HI}))")
    assert repr(tp.StaticNamedSlot(t, None)) == f"StaticNamedSlot(token={HI}, required=None)"
    assert repr(tp.StaticNamedSlot(t, True)) == f"StaticNamedSlot(token={HI}, required=Some(true))"
    assert repr(tp.StaticNamedSlot(t, False)) == f"StaticNamedSlot(token={HI}, required=Some(false))"
    part = tp.ForeignSourcePart(t, "js", 2, True)
    assert repr(part) == f'ForeignSourcePart(token={HI}, provider="js", ordinal=2, may_control_body=true)'
    assert repr(tp.TemplateElement.Foreign(part)) == (
        f'TemplateElement::Foreign(ForeignSourcePart {{ token: {HI}, provider: "js", ordinal: 2, '
        f'may_control_body: true }})')
    assert repr(tp.ForeignSpan(1, 4, "js")) == (
        'ForeignSpan(start_byte=1, end_byte=4, provider="js", ordinal=0, may_control_body=false)')
    assert repr(tp.HtmlEndTag(t, t, [])) == f"HtmlEndTag(token={HI}, name={HI}, comments=[])"
    assert repr(tp.HtmlStartTag(t, t, [], False, [], [part])) == (
        f"HtmlStartTag(token={HI}, name={HI}, attrs=[], is_self_closing=false, comments=[], "
        f'foreign_parts=[ForeignSourcePart {{ token: {HI}, provider: "js", ordinal: 2, may_control_body: true }}])')


def test_attribute_forms():
    t = tok("hi")
    a = tp.HtmlAttr(t, t, None, None, None, tp.HtmlAttrKind.Expression, [], [])
    attr_struct = (f"HtmlAttr {{ token: {HI}, key: {HI}, value: None, inner_value: None, quote_char: None, "
                   f"kind: Expression, comments: [], used_variables: [], fill_data_pattern: None, foreign_parts: [] }}")
    assert repr(a) == (f"HtmlAttr(token={HI}, key={HI}, value=None, inner_value=None, quote_char=None, "
                       f"kind=Expression, comments=[], used_variables=[], fill_data_pattern=None, foreign_parts=[])")
    assert repr(tp.HtmlStartTag(t, t, [a], True, [])) == (
        f"HtmlStartTag(token={HI}, name={HI}, attrs=[{attr_struct}], is_self_closing=true, comments=[], "
        f"foreign_parts=[])")
    dq = tp.HtmlAttr(t, t, t, t, '"', tp.HtmlAttrKind.Static, [], [])
    assert f"value=Some({HI}), inner_value=Some({HI}), quote_char=Some('\"'), kind=Static" in repr(dq)
    sq = tp.HtmlAttr(t, t, t, t, "'", tp.HtmlAttrKind.Meta, [], [])
    assert "quote_char=Some('\\''), kind=Meta" in repr(sq)
    pat = tp.FillDataPattern(t, t, [], None)
    filled = tp.HtmlAttr(t, t, None, None, "\n", tp.HtmlAttrKind.Template, [], [], pat)
    assert (f"quote_char=Some('\\n'), kind=Template, comments=[], used_variables=[], "
            f"fill_data_pattern=Some(FillDataPattern {{ token: {HI}, whole: Some({HI}), fields: [], rest: None }})"
            in repr(filled))
    assert repr(tp.HtmlAttr(t, t, None, None, "\u0301", tp.HtmlAttrKind.Static, [], [])).count(
        "quote_char=Some('\\u{301}')") == 1


def test_nodes_and_templates():
    t = tok("hi")
    tag = tp.HtmlStartTag(t, t, [], False, [])
    end = tp.HtmlEndTag(t, t, [])
    tag_s = f"HtmlStartTag {{ token: {HI}, name: {HI}, attrs: [], is_self_closing: false, comments: [], foreign_parts: [] }}"
    end_s = f"HtmlEndTag {{ token: {HI}, name: {HI}, comments: [] }}"
    c = tp.Comment(t, t)
    c_s = f"Comment {{ token: {HI}, value: {HI} }}"
    body = tp.Template([], [c], [t], [])
    body_s = f"Template {{ elements: [], comments: [{c_s}], used_variables: [{HI}], slots: [] }}"
    node = tp.Node.WithBody(tag, end, body, [], [t], [], True)
    assert repr(node) == (f"Node::WithBody(start_tag={tag_s}, end_tag={end_s}, body={body_s}, "
                          f"used_variables=[], introduced_variables=[{HI}], comments=[])")
    node_s = (f"WithBody {{ start_tag: {tag_s}, end_tag: {end_s}, body: {body_s}, used_variables: [], "
              f"introduced_variables: [{HI}], comments: [], contains_fills: true }}")
    assert repr(tp.TemplateElement.Node(node)) == f"TemplateElement::Node({node_s})"
    sc = tp.Node.SelfClosing(tag, [t], [], [c], False)
    assert repr(sc) == (f"Node::SelfClosing(start_tag={tag_s}, used_variables=[{HI}], introduced_variables=[], "
                        f"comments=[{c_s}])")
    sc_s = (f"SelfClosing {{ start_tag: {tag_s}, used_variables: [{HI}], introduced_variables: [], "
            f"comments: [{c_s}], contains_fills: false }}")
    # The Template call form leaves out comments, its structural form keeps them.
    root = tp.Template([tp.TemplateElement.Node(node), tp.TemplateElement.Node(sc)], [c], [],
                       [tp.StaticNamedSlot(t, None)])
    assert repr(root) == (f"Template(elements=[Node({node_s}), Node({sc_s})], used_variables=[], "
                          f"slots=[StaticNamedSlot {{ token: {HI}, required: None }}])")


def test_nested_bodies_print_in_order():
    inner = template([tp.TemplateElement.Text(tp.Text(tok("a")))])
    mid = template([tp.TemplateElement.Node(with_body("p", inner)), tp.TemplateElement.Text(tp.Text(tok("b")))])
    root = template([tp.TemplateElement.Node(with_body("div", mid)), tp.TemplateElement.Text(tp.Text(tok("c")))])
    text = repr(root)
    assert text.index('content: "div"') < text.index('content: "p"') < text.index('content: "a"') \
        < text.index('content: "b"') < text.index('content: "c"')
    assert text.count("Template { elements: [") == 2 and text.count("contains_fills: false }") == 2
    assert text.endswith('line_col: (1, 1) } })], used_variables=[], slots=[])')


RAW = tp.Token("it's\nok", 0, 7, (1, 1))


def test_token_content_raw_in_its_call_form_only():
    assert repr(RAW) == "Token(content='it's\nok', start_index=0, end_index=7, line_col=(1, 1))"
    assert repr(tp.Text(RAW)).startswith("Text(token=Token { content: \"it's\\nok\", ")


ESCAPES = [
    ('q"b\\s', r'"q\"b\\s"'),
    ("\t\r\n\0", r'"\t\r\n\0"'),
    ("'", "\"'\""),
    ("café 日本 😀", '"café 日本 😀"'),
    ("\u200b", r'"\u{200b}"'),
    ("\u00a0", r'"\u{a0}"'),
    ("\x7f", r'"\u{7f}"'),
    ("e\u0301", r'"e\u{301}"'),
    ("\u200d", r'"\u{200d}"'),
    ("\u2764\ufe0f", '"\u2764\\u{fe0f}"'),
    ("\u2028\u2029", r'"\u{2028}\u{2029}"'),
    ("\u3000 ", r'"\u{3000} "'),
    ("\x1b\x85", r'"\u{1b}\u{85}"'),
    ("\ue000", r'"\u{e000}"'),
    ("\U000e0001", r'"\u{e0001}"'),
    ("\U00010940", '"\U00010940"'),  # a letter first assigned in Unicode 17.0
    ("\U0001fbfa", '"\U0001fbfa"'),
    ("\u0378", r'"\u{378}"'),  # unassigned
]


@pytest.mark.parametrize("content,quoted", ESCAPES)
def test_structural_string_escapes(content, quoted):
    text = repr(tp.Text(tp.Token(content, 0, 0, (1, 1))))
    assert text == f"Text(token=Token {{ content: {quoted}, start_index: 0, end_index: 0, line_col: (1, 1) }})"
    assert repr(tp.Token(content, 0, 0, (1, 1))).startswith(f"Token(content='{content}',")


def test_new_character_is_new_to_the_host_tables():
    # The host interpreter's own tables are older: the character is unassigned there.
    assert unicodedata.category("\U00010940") == "Cn"


def test_escapes_against_unicodedata_for_stable_characters():
    # Characters whose category has been stable for many versions: escaped
    # exactly when the category is one of the listed ones or it is a mark
    # that extends graphemes.
    escaped = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}
    sample = [chr(c) for c in range(0x20, 0x3000) if c not in (0x22, 0x5C)
              and unicodedata.category(chr(c)) not in ("Cn", "Mn", "Me", "Mc")]
    text = repr(tp.ParseOptions(root_source="".join(sample)))
    body = text[len('ParseOptions(foreign_spans=[], source_offset=0, root_source=Some("'):-3]
    expected = []
    for ch in sample:
        cat = unicodedata.category(ch)
        expected.append(f"\\u{{{ord(ch):x}}}" if cat in escaped and ch != " " else ch)
    assert body == "".join(expected)


def test_maps_and_lists_of_tag_rules():
    r = tp.TagRules([["id", "n-id"]], [["id"]], ["a", "b"], ["a"], {"b": ["y"], "a": [], 'q"': ["\n"]})
    assert repr(r) == (
        'TagRules(allowed_attrs=Some([["id", "n-id"]]), required_attrs=[["id"]], '
        'allowed_slots=Some(["a", "b"]), required_slots=["a"], '
        'slot_data_fields={"a": [], "b": ["y"], "q\\"": ["\\n"]})')


def test_parse_options_forms():
    o = tp.ParseOptions([tp.ForeignSpan(1, 4, "js", 3, True)], 7, "ro\"ot")
    assert repr(o) == (
        'ParseOptions(foreign_spans=[ForeignSpan { start_byte: 1, end_byte: 4, provider: "js", ordinal: 3, '
        'may_control_body: true }], source_offset=7, root_source=Some("ro\\"ot"))')


def test_variant_objects_print_as_base():
    el = tp.TemplateElement.Expr(tp.Expr(tok(), tok(), [], []))
    assert repr(el).startswith("TemplateElement::Expr(Expr { token: ")
    assert type(el).__repr__ is tp.TemplateElement.__repr__
    assert tp.Node.WithBody.__repr__ is tp.Node.__repr__
