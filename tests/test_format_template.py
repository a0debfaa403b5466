"""format_template: arguments, TemplateFormatError, golden layouts (byte
exact), suppression directives with their failures, foreign spans and
source offsets, size and work budgets, lines of many interpolations."""
import random

import pytest

from nuvio_core._native import template_formatter as tf
from nuvio_core._native import template_parser as tp

fmt = tf.format_template
TFE = tf.TemplateFormatError


def refusal(src, **kw):
    with pytest.raises(TFE) as info:
        fmt(src, **kw)
    return info.value


def span(text, needle, occurrence=0):
    i = -1
    for _ in range(occurrence + 1):
        i = text.index(needle, i + 1)
    start = len(text[:i].encode())
    return start, start + len(needle.encode())


# ---------------------------------------------------------------- interface

def test_docstring_and_signature():
    assert fmt.__text_signature__ == "(source, *, options=None)"
    # The interpreter moves the signature line into __text_signature__.
    assert fmt.__doc__ == (
        "Format authored Nuvio template text without app discovery or global state.\n\n"
        "Raises `TemplateFormatError` with a stable `code`, optional UTF-8 byte\n"
        "`range`, and optional parser `diagnostic` when the formatter refuses the\n"
        "input.")
    assert fmt.__module__ == "template_formatter"


def test_arguments():
    src = "<div><p>x</p></div>"
    assert fmt(src, options=None) == fmt(src) == fmt(source=src)
    assert fmt(src, options=tp.ParseOptions()) == fmt(src)
    with pytest.raises(TypeError, match="positional"):
        fmt(src, None)
    with pytest.raises(TypeError):
        fmt(src, foo=1)
    with pytest.raises(TypeError, match="source"):
        fmt(b"<p></p>")
    with pytest.raises(TypeError, match="options"):
        fmt(src, options={})
    with pytest.raises(TypeError):
        fmt()


def test_exception_class():
    assert TFE.__qualname__ == "TemplateFormatError"
    assert TFE.__module__ == "nuvio_core.template_formatter"
    assert TFE.__bases__ == (ValueError,)
    assert TFE.__doc__ is None
    assert tf.__all__[0] == "format_template" and tf.__all__[-1] == "TemplateFormatError"
    e = refusal("{# fmt: on #}")
    assert isinstance(e, ValueError)
    assert e.args == (e.message,) and str(e) == e.message


def test_parse_failure_with_position():
    src = "<div>\n  </span>\n</div>"
    e = refusal(src)
    assert e.code == "nuvio.format.syntax"
    assert isinstance(e.diagnostic, tp.ParseDiagnostic)
    assert e.diagnostic.message == e.message
    assert e.diagnostic.code == "nuvio.parse.syntax"
    assert e.range == (e.diagnostic.start_index, e.diagnostic.end_index)
    assert e.range == span(src, "</span>")
    with pytest.raises(SyntaxError) as parsed:
        tp.parse_template(src)
    assert parsed.value.diagnostic.message == e.message


def test_message_only_failure_has_no_range():
    # A projected range outside the root source is found before the grammar.
    e = refusal("<p></p>", options=tp.ParseOptions([], 10, "short"))
    assert e.code == "nuvio.format.syntax"
    assert e.range is None
    assert e.diagnostic is not None and e.diagnostic.code == "nuvio.parse.value"
    assert e.diagnostic.message == e.message
    assert e.diagnostic.start_index is None


def test_span_below_source_offset():
    root = "0123456789" + "ab[[x]]cd"
    e = refusal("ab[[x]]cd", options=tp.ParseOptions([tp.ForeignSpan(5, 8, "p")], 10, root))
    assert e.code == "nuvio.format.syntax"
    assert "falls outside projected template bytes" in e.message
    assert e.diagnostic.message == e.message
    # Even when the end lies below the offset too.
    e = refusal("ab[[x]]cd", options=tp.ParseOptions([tp.ForeignSpan(1, 3, "p")], 10, root))
    assert "falls outside projected template bytes" in e.message


def test_source_offset_rebases_spans():
    body = "<div>\n<p>a[[x]]b</p></div>"
    root = "0123456789" + body
    start, end = span(root, "[[x]]")
    assert start >= 10
    out = fmt(body, options=tp.ParseOptions([tp.ForeignSpan(start, end, "p")], 10, root))
    assert out == "<div>\n  <p>a[[x]]b</p>\n</div>"
    # source_offset 10 and a span 12..20: the span lies at 2..10 of the text.
    text = "ab[[abcd]]cd"
    root = "0" * 10 + text + "tail"
    assert span(root, "[[abcd]]") == (12, 20)
    assert fmt(text, options=tp.ParseOptions([tp.ForeignSpan(12, 20, "p")], 10, root)) == text
    text = "<div><p>[[abcd]]</p></div>"
    root = "0" * 2 + text
    a, b = span(root, "[[abcd]]")
    out = fmt(text, options=tp.ParseOptions([tp.ForeignSpan(a, b, "p")], 2, root))
    assert out == "<div>\n  <p>[[abcd]]</p>\n</div>"


def test_foreign_start_tag_is_kept_and_spans_move():
    src = "<div>\n<p  [[attr]]  a = '1'>x</p>\n</div>"
    a, b = span(src, "[[attr]]")
    out = fmt(src, options=tp.ParseOptions([tp.ForeignSpan(a, b, "p")]))
    assert out == "<div>\n  <p  [[attr]]  a = '1'>x</p>\n</div>"


# ---------------------------------------------------------------- golden table

COL90 = "x" * 89 + " "
GOLDEN = [
    ('<div  class="a"   id="b" ></div>', '<div class="a" id="b"></div>'),
    ('<input type = "text">', '<input type="text">'),
    ('<br />', '<br/>'),
    ('<br>', '<br>'),
    # An element at column 90 (one-line width 90 + 2 + 10 + 4 + 1 = 107) is
    # laid out at its column; after text on its line, at the line's
    # indentation.
    ("<span>\n" + " " * 90 + '<div a="1" b="2">y</div></span>',
     "<span>\n" + " " * 90 + '<div\n' + ' ' * 92 + 'a="1"\n' + ' ' * 92 + 'b="2"\n' + ' ' * 90
     + '>y</div></span>'),
    (COL90 + '<div a="1" b="2">y</div>', COL90 + '<div\n  a="1"\n  b="2"\n>y</div>'),
    ('<div>\n<p>a</p>\n\n\n<p>b</p></div>\n', '<div>\n  <p>a</p>\n  <p>b</p>\n</div>\n'),
    ('<p>Hello {{name}}</p>', '<p>Hello {{ name }}</p>'),
    ('{{x}}', '{{ x }}'),
    ('{{user.name}}', '{{ user.name }}'),
    ('    {{\nuser.name\n}}', '    {{\n      user.name\n    }}'),
    ('<div>\r\n<p>a</p><p>b</p></div>\r\n', '<div>\r\n  <p>a</p>\r\n  <p>b</p>\r\n</div>\r\n'),
    ('<div>\r<p>a</p><p>b</p></div>\r', '<div>\r  <p>a</p>\r  <p>b</p>\r</div>\r'),
    ('<div><p>a</p></div>', '<div>\n  <p>a</p>\n</div>'),
    # A single long item stays on one line; two items with a 51-character one break.
    ('<div title="%s">x</div>' % ("t" * 60), '<div title="%s">x</div>' % ("t" * 60)),
    ('<div title="%s" id="b">x</div>' % ("t" * 43),
     '<div\n  title="%s"\n  id="b"\n>x</div>' % ("t" * 43)),
    ('<div title="%s" id="b">x</div>' % ("t" * 42), '<div title="%s" id="b">x</div>' % ("t" * 42)),
    # One-line width exactly 100 stays, 101 breaks (1 item: 0 + 1 + item + "<div" + ">").
    ('<div title="%s">x</div>' % ("t" * 86), '<div title="%s">x</div>' % ("t" * 86)),
    ('<div title="%s" b>x</div>' % ("t" * 40 + "u" * 43),
     '<div\n  title="%s"\n  b\n>x</div>' % ("t" * 40 + "u" * 43)),
    # An end tag directly after the start tag counts in the width.
    ('<p a="%s"></p>' % ("t" * 84), '<p a="%s"></p>' % ("t" * 84)),
    ('<p a="%s" b="%s"></p>' % ("t" * 40, "u" * 43), '<p a="%s" b="%s"></p>' % ("t" * 40, "u" * 43)),
    ('<p a="%s" b="%s"></p>' % ("t" * 40, "u" * 44),
     '<p\n  a="%s"\n  b="%s"\n></p>' % ("t" * 40, "u" * 44)),
    # Blocks inside block containers, control groups, comments.
    ('<ul><li>a</li><li>b</li></ul>', '<ul>\n  <li>a</li>\n  <li>b</li>\n</ul>'),
    ('<n-if cond="a"><div>x</div></n-if><n-else><div>y</div></n-else>',
     '<n-if cond="a">\n  <div>x</div>\n</n-if>\n<n-else>\n  <div>y</div>\n</n-else>'),
    ('<div>\n<p>a</p> {# note #}\n{# lead #}\n<p>b</p></div>',
     '<div>\n  <p>a</p>\n  {# note #}\n  {# lead #}\n  <p>b</p>\n</div>'),
    ('<div></div>', '<div></div>'),
    ('<div>\n</div>', '<div>\n</div>'),
    ('<!DOCTYPE html>\n<html><body><p>x</p></body></html>\n',
     '<!DOCTYPE html>\n<html>\n  <body>\n    <p>x</p>\n  </body>\n</html>\n'),
    # Verbatim containers keep their bodies.
    ('<div><pre>  a\n   b  </pre></div>', '<div>\n  <pre>  a\n   b  </pre>\n</div>'),
    ('<script>\n var a  =  1;\n</script>', '<script>\n var a  =  1;\n</script>'),
    ('<textarea>{{x}}</textarea>', '<textarea>{{x}}</textarea>'),
    # Attribute-value templates are walked as nested bodies.
    # (A block after the start tag of its parent on one line: its body goes
    # in one step from the line's indentation.)
    ('<n-Card><n-fill name="a"><p>{{x}}</p></n-fill></n-Card>',
     '<n-Card><n-fill name="a">\n  <p>{{ x }}</p>\n</n-fill></n-Card>'),
    # Nested templates in attribute values, and their layout columns.
    ("<n-Card n-a='1'   n-title=\"<><p  a='1'>{{x}}</p></>\"></n-Card>",
     "<n-Card n-a='1' n-title=\"<><p a='1'>{{ x }}</p></>\"></n-Card>"),
    ('<n-Card n-title="<><div><p>{{x}}</p></div></>"></n-Card>',
     '<n-Card\n  n-title="<><div>\n      <p>{{ x }}</p>\n    </div></>"\n></n-Card>'),
    # A multi-line interpolation at the start of a body takes the parent's column.
    ('<div>\r\n  <p>{{\r\nuser.name\r\n}}</p></div>', '<div>\r\n  <p>{{\r\n    user.name\r\n  }}</p>\r\n</div>'),
    ('<select><option>a</option><option>b</option></select>',
     '<select>\n  <option>a</option>\n  <option>b</option>\n</select>'),
    # Inline content keeps its whitespace.
    ('<span> a  b </span>', '<span> a  b </span>'),
    ('<p>a\n\n   b</p>', '<p>a\n\n   b</p>'),
]


# How a body is laid out by the names of its elements and of its parent:
# element names in any ASCII case, always compared in full.
LAYOUT_BY_NAME = [
    # An option in a select or an optgroup, and an optgroup in a select,
    # stand on lines of their own; an optgroup in an optgroup, or an option
    # elsewhere, does not.
    ("<SELECT><Option>a</Option><OPTGROUP>b</OPTGROUP></SELECT>",
     "<SELECT>\n  <Option>a</Option>\n  <OPTGROUP>b</OPTGROUP>\n</SELECT>"),
    ("<OptGroup><OPTION>a</OPTION><option>b</option></OptGroup>",
     "<OptGroup>\n  <OPTION>a</OPTION>\n  <option>b</option>\n</OptGroup>"),
    ("<optgroup><optgroup>a</optgroup><optgroup>b</optgroup></optgroup>",
     "<optgroup><optgroup>a</optgroup><optgroup>b</optgroup></optgroup>"),
    ("<div><option>a</option><option>b</option></div>", "<div><option>a</option><option>b</option></div>"),
    ("<select><options>a</options><option>b</option></select>",
     "<select><options>a</options><option>b</option></select>"),
    # Block-level names, the rarer ones too; longer names are not theirs.
    ("<SEARCH><HGroup>a</HGroup><Dir>b</Dir><MENU>c</MENU></SEARCH>",
     "<SEARCH>\n  <HGroup>a</HGroup>\n  <Dir>b</Dir>\n  <MENU>c</MENU>\n</SEARCH>"),
    ("<div><BlockQuote>a</BlockQuote><FIGCAPTION>b</FIGCAPTION></div>",
     "<div>\n  <BlockQuote>a</BlockQuote>\n  <FIGCAPTION>b</FIGCAPTION>\n</div>"),
    ("<div><searchx>a</searchx><hgroups>b</hgroups></div>", "<div><searchx>a</searchx><hgroups>b</hgroups></div>"),
    ("<p><Center>a</Center><XMP>b</XMP></p>", "<p><Center>a</Center><XMP>b</XMP></p>"),
    # Preserved bodies: pre and script are block-level too, textarea is not,
    # so beside it a style stays in the line.
    ("<div><PRE>  a  </PRE><Script> x  =  1 </Script></div>",
     "<div>\n  <PRE>  a  </PRE>\n  <Script> x  =  1 </Script>\n</div>"),
    ("<div><STYLE> a { } </STYLE><TextArea>  t  </TextArea></div>",
     "<div><STYLE> a { } </STYLE><TextArea>  t  </TextArea></div>"),
    ("<Pre>\n<div>  a</div>\n</Pre>", "<Pre>\n<div>  a</div>\n</Pre>"),
]


@pytest.mark.parametrize("src,expected", LAYOUT_BY_NAME)
def test_layout_by_name(src, expected):
    out = fmt(src)
    assert out == expected
    assert fmt(out) == out


@pytest.mark.parametrize("src,expected", GOLDEN)
def test_golden(src, expected):
    out = fmt(src)
    assert out == expected
    assert fmt(out) == out
    tp.parse_template(out)


def test_already_formatted_is_returned_unchanged():
    for _, expected in GOLDEN:
        assert fmt(expected) == expected


# Comments inside template-valued attributes, whatever holds the value.
ATTRIBUTE_VALUE_COMMENTS = [
    ("<hr n-x='<>{# c #}</>'>", "<hr n-x='<>{# c #}</>'>"),
    ("<img {# own #} n-alt='<b>{# c #}</b>' n-src='a # py\n'>",
     "<img {# own #} n-alt='<b>{# c #}</b>' n-src='a  # py'>"),
    ("<br n-x='<>{# c #}</>' />", "<br n-x='<>{# c #}</>'/>"),
    ("<p n-x='<>{# c #}</>'></p>", "<p n-x='<>{# c #}</>'></p>"),
    ("<n-Card n-title='<>{# c #}</>'></n-Card>", "<n-Card n-title='<>{# c #}</>'></n-Card>"),
    ("<n-Card n-title='<>{# c #}</>' />", "<n-Card n-title='<>{# c #}</>'/>"),
    ("<n-Card><n-fill name='a'><hr n-x='<>{# c #}</>'></n-fill></n-Card>",
     "<n-Card><n-fill name='a'>\n  <hr n-x='<>{# c #}</>'>\n</n-fill></n-Card>"),
    ("<n-slot name='a' n-x='<>{# c #}</>'></n-slot>", "<n-slot name='a' n-x='<>{# c #}</>'></n-slot>"),
    ("<n-element is='div' n-x='<>{# c #}</>'></n-element>",
     "<n-element is='div' n-x='<>{# c #}</>'></n-element>"),
    ("<n-for each='a in b'><hr n-x='<>{{a}}{# c #}</>'></n-for>",
     "<n-for each='a in b'><hr n-x='<>{{ a }}{# c #}</>'></n-for>"),
    ("<script n-x='<>{# c #}</>'>x</script>", "<script n-x='<>{# c #}</>'>x</script>"),
    ("<title n-x='<>{# c #}</>'>{# d #}</title>", "<title n-x='<>{# c #}</>'>{# d #}</title>"),
    ("<n-raw  {# c #}>{# text #}</n-raw {# d #}>", "<n-raw {# c #}>{# text #}</n-raw {# d #}>"),
    ("<hr n-x='<><hr n-y=\"<>{# c #}</>\"></>'>", "<hr n-x='<><hr n-y=\"<>{# c #}</>\"></>'>"),
    ("<hr n-x=\"<>{# fmt: skip #}<p  a='1'>x</p></>\">", "<hr n-x=\"<>{# fmt: skip #}<p  a='1'>x</p></>\">"),
    ("<div><hr   n-x='<>  {# c #}  <p  a=\"1\">{{x}}</p></>'></div>",
     "<div>\n  <hr\n    n-x='<>\n      {# c #}\n      <p a=\"1\">{{ x }}</p></>'\n  >\n</div>"),
]


@pytest.mark.parametrize("src,expected", ATTRIBUTE_VALUE_COMMENTS)
def test_comments_in_attribute_value_templates(src, expected):
    out = fmt(src)
    assert out == expected
    assert fmt(out) == out
    comments = lambda t: [c.token.content for c in tp.parse_template(t).comments]  # noqa: E731
    assert comments(out) == comments(src)


# ---------------------------------------------------------------- suppression

SUPPRESSION = [
    # source, output (or None), failure message, failure span text (occurrence)
    ('{# fmt: off #}\n<div  a="1">\n<p>x</p></div>', '{# fmt: off #}\n<div  a="1">\n<p>x</p></div>', None, None),
    ('<div>\n{# fmt: off #}\n<p  a="1">x</p>\n{# fmt: on #}\n<p  b="2">y</p></div>',
     '<div>\n  {# fmt: off #}\n<p  a="1">x</p>\n{# fmt: on #}\n  <p b="2">y</p>\n</div>', None, None),
    ('<div>\n{# fmt: skip #}\n<p  a="1">x</p>\n<p  b="2">y</p></div>',
     '<div>\n  {# fmt: skip #}\n  <p  a="1">x</p>\n  <p b="2">y</p>\n</div>', None, None),
    ('{# fmt: skip #} {{x}}', '{# fmt: skip #} {{x}}', None, None),
    ('<p a="1" {# fmt: skip #} b  =  "2"   c = "3">x</p>',
     '<p a="1" {# fmt: skip #} b  =  "2" c="3">x</p>', None, None),
    ('<p a = "1" {# fmt: off #} b = "2" c = "3">x</p>',
     '<p a="1" {# fmt: off #} b = "2" c = "3">x</p>', None, None),
    ('<p {# fmt: skip #} {# other #} a = "1">x</p>', '<p {# fmt: skip #} {# other #} a = "1">x</p>', None, None),
    ('<p  {# fmt: off #}  a="1" {# fmt: on #}  b = "2">x</p>',
     '<p {# fmt: off #}  a="1" {# fmt: on #} b="2">x</p>', None, None),
    ('{# fmt:off #}<p  a="1">x</p>', '{# fmt:off #}<p a="1">x</p>', None, None),
    ('{# FMT: OFF #}\n<div><p>x</p></div>', '{# FMT: OFF #}\n<div>\n  <p>x</p>\n</div>', None, None),
    ("<n-Card {# fmt: off #} n-title=\"<>  <p  a='1'>{{x}}</p></>\"></n-Card>",
     "<n-Card {# fmt: off #} n-title=\"<>  <p  a='1'>{{x}}</p></>\"></n-Card>", None, None),
    # Failures.
    ('{# fmt: on #}', None, "'fmt: on' has no matching or inherited 'fmt: off' in this formatter scope",
     ("{# fmt: on #}", 0)),
    ('{# fmt: off #}\n{# fmt: off #}', None,
     "nested 'fmt: off' directives are not allowed in an inherited disabled scope", ("{# fmt: off #}", 1)),
    ('{# fmt: off #}<div>{# fmt: off #}</div>', None,
     "nested 'fmt: off' directives are not allowed in an inherited disabled scope", ("{# fmt: off #}", 1)),
    ('<div>{# fmt: off #}</div>{# fmt: on #}', None,
     "'fmt: on' has no matching or inherited 'fmt: off' in this formatter scope", ("{# fmt: on #}", 0)),
    ('<p>{# fmt: skip #}\n  {# c #}  </p>', None,
     "'fmt: skip' must be followed by a node, expression, or rendered text", ("{# fmt: skip #}", 0)),
    ('<p a="1" {# fmt: skip #}>x</p>', None,
     "'fmt: skip' inside a start tag must be followed by an attribute", ("{# fmt: skip #}", 0)),
    ('<p a="1" {# fmt: on #}>x</p>', None,
     "'fmt: on' has no matching or inherited 'fmt: off' in this formatter scope", ("{# fmt: on #}", 0)),
    ('<p>x</p {# fmt: skip #}>', None, "'fmt: skip' inside an end tag has no formatting target",
     ("{# fmt: skip #}", 0)),
]


@pytest.mark.parametrize("src,expected,message,where", SUPPRESSION)
def test_suppression(src, expected, message, where):
    if message is None:
        out = fmt(src)
        assert out == expected
        assert fmt(out) == out
        return
    e = refusal(src)
    assert e.code == "nuvio.format.suppression"
    assert e.message == message
    assert e.range == span(src, *where)
    assert e.diagnostic is None


def test_interpolation_suppression_comment():
    src = "<p>{{ a+b  # fmt: skip\n}}</p>"
    assert fmt(src) == src
    src = "<p>{{ a  # noqa # fmt: skip\n}}</p>"
    assert fmt(src) == src


def test_nothing_returned_partly_formatted():
    # The failure is found after other edits were planned: no output at all.
    e = refusal('<div  a="1"><p>x</p></div>{# fmt: on #}')
    assert e.code == "nuvio.format.suppression"


SELF_CLOSING_AFTER_UNQUOTED = [
    # Against "/>" the slash would read as the value's last character and
    # the element would no longer close itself: the blank stays, exactly one.
    ("<img src=x.png />", "<img src=x.png />"),
    ("<br data-x=a />", "<br data-x=a />"),
    ("<input value=1 />", "<input value=1 />"),
    ("<input  type=text   value=1    />", "<input type=text value=1 />"),
    ("<n-Card a=b />", "<n-Card a=b />"),
    ("<div>\n<img src=x.png\n/></div>", "<div>\n<img src=x.png /></div>"),
    # On several lines the delimiter has its own line anyway.
    ("<img src=x.png alt=%s />" % ("a" * 51), "<img\n  src=x.png\n  alt=%s\n/>" % ("a" * 51)),
    # Everywhere else the blank before the delimiter goes, as before.
    ('<img src="x.png" />', '<img src="x.png"/>'),
    ("<img src='x.png' />", "<img src='x.png'/>"),
    ("<input disabled />", "<input disabled/>"),
    ("<img a=b {# c #} />", "<img a=b {# c #}/>"),
    ("<img src=x.png >", "<img src=x.png>"),
    ("<p a=b ></p>", "<p a=b></p>"),
]


@pytest.mark.parametrize("src,expected", SELF_CLOSING_AFTER_UNQUOTED)
def test_unquoted_value_before_self_closing_delimiter(src, expected):
    out = fmt(src)
    assert out == expected
    assert fmt(out) == out
    closing = "is_self_closing: true"
    assert repr(tp.parse_template(out)).count(closing) == repr(tp.parse_template(src)).count(closing)


# ---------------------------------------------------------------- budgets

def test_long_lines_are_refused_not_blown_up():
    # A long line of start tags with attributes and interpolations stays one
    # line: each of them counts only the text since the one before (these
    # were refused, 2,000 of them by the size budget, 100 by the work budget,
    # each broken tag moving the next one further right).
    src = "".join('<span a="%d">{{x%d}}</span> ' % (i, i) for i in range(2000))
    assert fmt(src) == "".join('<span a="%d">{{ x%d }}</span> ' % (i, i) for i in range(2000))
    # A long line without start tags to lay out is fine.
    src = "<p>" + "{{x}} " * 5000 + "</p>"
    assert fmt(src) == "<p>" + "{{ x }} " * 5000 + "</p>"
    # Block content far along a long line after plain text goes one step in
    # from the line's indentation, not from its column (this was refused by
    # the size budget, every line of the body indented by 2,000 columns).
    src = "<p>" + "t" * 2000 + "<div>" + "<div>x</div>" * 10000 + "</div></p>"
    assert fmt(src) == "<p>" + "t" * 2000 + "<div>\n" + "  <div>x</div>\n" * 10000 + "</div></p>"


def deep_blocks(depth, size):
    block = "<div>" * depth + "x" + "</div>" * depth
    formatted = "\n".join(["  " * d + "<div>" for d in range(depth - 1)] +
                          ["  " * (depth - 1) + "<div>x</div>"] +
                          ["  " * d + "</div>" for d in reversed(range(depth - 1))])
    n = max(1, size // len(block))
    return block * n, "\n".join([formatted] * n)


def test_deep_nesting_formats_at_any_size():
    # Indenting every line by twice its depth makes the output many times
    # the input (here about 37 times): that is the layout, not runaway
    # growth.  (This size was refused, first by the size budget of an
    # application, then by the work budget of the pass loop.)
    src, expected = deep_blocks(200, 330_000)
    assert len(expected) > 8 * len(src) + (8 << 20)
    assert fmt(src) == expected


# ------------------------------------------------- lines of interpolations

LONG = ("first_value + second_value + third_value + fourth_value + fifth_value"
        " + sixth_value + seventh")
LONG_BROKEN = ["(", "  first_value", "  + second_value", "  + third_value", "  + fourth_value",
               "  + fifth_value", "  + sixth_value", "  + seventh", ")"]


def lines_at(column, lines):
    return "\n".join(" " * column + s for s in lines)


INTERPOLATION_LINES = [
    # What counts against an interpolation stops where the next one on its
    # line begins: the first one here fits in 100 - (3 + 2 + 6) columns.
    ("<p>{{ %s }}, {{ b }}</p>" % LONG[:80], "<p>{{ %s }}, {{ b }}</p>" % LONG[:80]),
    # ... and starts where the previous one ends: the second one fits in
    # 100 - (1 + 4 + 6), though it starts past column 100.
    ("<p>" + "t" * 95 + "{{x}} {{a+b}}</p>", "<p>" + "t" * 95 + "{{ x }} {{ a + b }}</p>"),
    # One that follows another on its line is laid out at the indentation of
    # that line.
    ("<p>{{ a }} {{ %s }}</p>" % LONG,
     "<p>{{ a }} {{\n" + lines_at(2, LONG_BROKEN) + "\n}}</p>"),
    ("<div>\n  <p>x {{ a }} {{ %s }} y</p>\n</div>" % LONG,
     "<div>\n  <p>x {{ a }} {{\n" + lines_at(4, LONG_BROKEN) + "\n  }} y</p>\n</div>"),
    ("<p>" + "t" * 95 + "{{x}} {{ %s }}</p>" % LONG,
     "<p>" + "t" * 95 + "{{ x }} {{\n" + lines_at(2, LONG_BROKEN) + "\n}}</p>"),
    # After one that takes several lines, at the column of its closing line
    # (and the first one, after text, at the indentation of its line).
    ("<p>x {{\na\n}} {{\nb\n}} {{\nc\n}}</p>", "<p>x {{\n  a\n}} {{\n  b\n}} {{\n  c\n}}</p>"),
    ("<div>\n  <p>x {{\na\n}} {{\nb\n}}</p>\n</div>",
     "<div>\n  <p>x {{\n    a\n  }} {{\n    b\n  }}</p>\n</div>"),
    ("{{\na\n}} {{\nb\n}} {{\nc\n}}", "{{\n  a\n}} {{\n  b\n}} {{\n  c\n}}"),
    ("<span>{{\na\n}}</span><span>{{\nb\n}}</span>",
     "<span>{{\n  a\n}}</span><span>{{\n  b\n}}</span>"),
    # A line that holds one interpolation keeps the plain rule: its column
    # and the rest of its line count, and at width 0 it still breaks.
    (" " * 95 + "{{a+b}}", lines_at(95, ["{{"] + ["  " + s for s in ["(", "  a", "  + b", ")"]] + ["}}"])),
    ("<p>{{a+b}}" + "t" * 90 + "</p>", "<p>{{\n  (\n    a\n    + b\n  )\n}}" + "t" * 90 + "</p>"),
    # The first one of a line too, up to the next one: here it does not fit
    # where it stands and breaks at the indentation of its line, formatted
    # for the width it has there; the one after it stays on one line.
    ("<p>" + "t" * 95 + "{{a+b}} {{a+b}}</p>",
     "<p>" + "t" * 95 + "{{\n  a + b\n}} {{ a + b }}</p>"),
]


@pytest.mark.parametrize("src,expected", INTERPOLATION_LINES,
                         ids=[f"case{i}" for i in range(len(INTERPOLATION_LINES))])
def test_interpolation_lines(src, expected):
    out = fmt(src)
    assert out == expected
    assert fmt(out) == out


@pytest.mark.parametrize("n", [9, 100, 1250, 5000])
def test_a_line_of_short_interpolations_stays_one_line(n):
    # Each of them used to be broken onto three lines, further right than the
    # one before, and from a hundred on the formatter gave up.
    assert fmt("<p>" + "{{a+b}} " * n + "</p>") == "<p>" + "{{ a + b }} " * n + "</p>"
    assert fmt("<span>{{a+b}}</span>" * n) == "<span>{{ a + b }}</span>" * n
    src = "".join("{{\na+b\n}}" for _ in range(n))
    assert fmt(src) == "{{\n  a + b\n}}" * n


def closing_columns(out):
    """The column of each closing line of a run of interpolations (a closing
    "}}" whose line opens the next one), with the column of that next one's
    closing line."""
    lines = out.split("\n")
    pairs = []
    for i, line in enumerate(lines):
        stripped = line.lstrip(" ")
        if not (stripped.startswith("}}") and line.rstrip().endswith("{{")):
            continue
        for later in lines[i + 1:]:
            if later.lstrip(" ").startswith("}}"):
                pairs.append((len(line) - len(stripped), len(later) - len(later.lstrip(" "))))
                break
    return pairs


def test_no_staircase_on_generated_lines():
    exprs = ["x", "a+b", "f(a, b=1)", "user.name", LONG, "\n" + LONG[:40] + "\n", "d['k']"]
    texts = ["", " ", ", ", " and ", "t" * 40, "t" * 95]
    broken = 0
    for seed in range(150):
        r = random.Random(seed)
        line = r.choice(["", "  ", "t" * 90]) + "".join(
            r.choice(texts) + "{{%s}}" % r.choice(exprs) for _ in range(r.randint(2, 12)))
        src = r.choice(["<p>%s</p>", "<div>\n    %s\n</div>", "%s"]) % line
        out = fmt(src)
        assert fmt(out) == out
        pairs = closing_columns(out)
        broken += len(pairs)
        assert all(later <= first for first, later in pairs), (src, out)
    assert broken > 100


# ------------------------------------------------- lines of inline elements

def max_indent(out):
    return max(len(line) - len(line.lstrip(" ")) for line in out.split("\n"))


def links(n, inner=lambda i: "l%d" % i, href=lambda i: "/x%d" % i):
    return "<p>" + "".join('<a href="%s">%s</a> ' % (href(i), inner(i)) for i in range(n)) + "</p>"


LINE_SHAPES = {
    # A navigation bar on one line, rows of images, links holding
    # interpolations (a minified page), components with attributes.
    "links": lambda n: links(n),
    "images": lambda n: "<p>" + "".join('<img src="/img/%d.png" alt="picture %d"> ' % (i, i)
                                        for i in range(n)) + "</p>",
    "interpolated links": lambda n: links(n, inner=lambda i: "{{ item%d.name + other }}" % i,
                                          href=lambda i: "/x/{{ item%d.id }}" % i),
    "components": lambda n: "<p>" + '<n-Tag x="1" y="2">l</n-Tag> ' * n + "</p>",
    "python attributes": lambda n: "<p>" + "<a n-bind=\"{'aaaa': 1, 'bbbb': 2}\">l</a> " * n + "</p>",
}


@pytest.mark.parametrize("shape", sorted(LINE_SHAPES))
def test_a_line_of_inline_elements_stays_one_line(shape):
    # Each start tag counts only the text since the breakable item before it
    # on its line: from the fifth link on, each one used to break onto its own
    # lines further right than the one before (89, 99, 109, ... columns; 80
    # links reached column 758, 100 were refused by the work budget, 1,000 by
    # the size budget).
    for n in (8, 200, 2000):
        src = LINE_SHAPES[shape](n)
        out = fmt(src)
        assert "\n" not in out, (shape, n)
        assert fmt(out) == out
    assert fmt(links(8)) == links(8)


# A tag on a line of its own, at column 0, whose items take 101 columns.
WIDE = '<a title="%s" class="c">x</a>' % ("t" * 80)
WIDE_BROKEN = '<a\n  title="%s"\n  class="c"\n>x</a>' % ("t" * 80)
BLOCK_IN_LINE = "<span>a</span><div><p>x</p></div>"

FOLLOWERS = [
    # One that follows a breakable item on its line and takes several lines
    # is laid out at the indentation of that line, not at its own column.
    ('<p><a href="/x">l</a> ' + WIDE + "</p>", '<p><a href="/x">l</a> ' + WIDE_BROKEN + "</p>"),
    ("<div>\n  <p>x {{ a }} " + WIDE + "</p>\n</div>",
     "<div>\n  <p>x {{ a }} " + WIDE_BROKEN.replace("\n", "\n  ") + "</p>\n</div>"),
    # The first breakable item after text on its line too: what stands before
    # it counts against its width, and it is laid out at the line's
    # indentation.
    ("t" * 95 + '<a href="/x">l</a>', "t" * 95 + '<a\n  href="/x"\n>l</a>'),
    # An element whose body takes several lines in the middle of a line: its
    # closing line ends a breakable item, and what follows on that line is
    # laid out at its indentation (the bodies used to move right by the
    # length of the line between them, 20 columns per element; the first one
    # was laid out at its own column).
    ("<p>" + BLOCK_IN_LINE * 3 + "</p>",
     "<p><span>a</span><div>\n" + "  <p>x</p>\n</div><span>a</span><div>\n" * 2 + "  <p>x</p>\n</div></p>"),
    # A template-valued attribute of a tag that follows another one.
    ('<p><a href="x">l</a> <n-Card n-title="<><div><p>{{x}}</p></div></>"></n-Card></p>',
     '<p><a href="x">l</a> <n-Card\n  n-title="<><div>\n      <p>{{ x }}</p>\n    </div></>"\n></n-Card></p>'),
]


@pytest.mark.parametrize("src,expected", FOLLOWERS, ids=[f"case{i}" for i in range(len(FOLLOWERS))])
def test_followers_on_a_line(src, expected):
    out = fmt(src)
    assert out == expected
    assert fmt(out) == out


# ------------------------------------------------- text before a breakable item

PROSE = "This is a fairly ordinary sentence of prose that a writer puts in a paragraph. "
CALL = "format_price(item.price, currency=item.currency)"
TEXT_BEFORE = {
    # shape: (the line after its text, the same laid out); "T" is the text.
    "link": ('T <a href="/docs/getting-started/install" class="link link-primary" title="Read the guide">'
             "the guide</a> and more text after it.",
             'T <a\n    href="/docs/getting-started/install"\n    class="link link-primary"\n'
             '    title="Read the guide"\n  >the guide</a> and more text after it.'),
    "interpolation": ("T {{%s}} and more." % CALL, "T {{\n    %s\n  }} and more." % CALL),
    "python attribute": ('T <a n-title="f(a,b)">the guide</a> and more.',
                         'T <a\n    n-title="f(a, b)"\n  >the guide</a> and more.'),
    "interpolation opening a body": ("T <span>{{%s}}</span> and more." % CALL,
                                     "T <span>{{\n    %s\n  }}</span> and more." % CALL),
    "after a breakable item and text": ('<b class="x">a</b> T <a n-title="f(a,b)">l</a>.',
                                        '<b class="x">a</b> T <a\n    n-title="f(a, b)"\n  >l</a>.'),
    "block content": ("T <div><p>a</p><p>b</p></div>", "T <div>\n    <p>a</p>\n    <p>b</p>\n  </div>"),
    "an interpolation that breaks at the indentation too": (
        "T {{%s}} and more." % LONG, "T {{\n" + lines_at(4, LONG_BROKEN) + "\n  }} and more."),
}


def prose(n):
    return (PROSE * (n // len(PROSE) + 1))[:n]


@pytest.mark.parametrize("shape", sorted(TEXT_BEFORE))
@pytest.mark.parametrize("length", [90, 300, 1000, 4000, 100_000])
def test_text_before_a_breakable_item(shape, length):
    # The first breakable item after plain text on its line is laid out as a
    # follower: what stands before it counts against its one-line width, but
    # it breaks at the indentation of its line, with its body, attribute
    # templates and Python values there (they were laid out at its own
    # column: the attributes at column 99 after 95 characters of text,
    # `f(a, b)` exploded one argument per line with trailing commas, output
    # 86 times the input after 4,000 characters, and 4,000 characters before
    # 5,000 items refused by the size budget).  So the output does not grow
    # with the text.
    from test_format_template_property import split
    line, laid_out = TEXT_BEFORE[shape]
    text = prose(length)
    src = "<p>\n  " + line.replace("T", text, 1) + "\n</p>\n"
    out = fmt(src)
    assert out == "<p>\n  " + laid_out.replace("T", text, 1) + "\n</p>\n"
    assert fmt(out) == out
    assert split(out) == split(src)
    tp.parse_template(out)


def test_text_before_an_item_lays_it_out_as_at_the_start_of_its_line():
    # Broken after text, an interpolation takes the lines it takes at the
    # start of its line; a script's body is handed to its provider at the
    # line's indentation.
    alone = fmt("<p>\n  {{%s}} and more.\n</p>\n" % LONG)
    after = fmt("<p>\n  " + prose(500) + " {{%s}} and more.\n</p>\n" % LONG)
    assert alone.split("\n")[1] == "  {{"
    assert after.split("\n")[2:] == alone.split("\n")[2:]
    plan = tf.prepare_embedded_format("<div>\n  " + prose(300) + " <script>\nvar a  = 1;\n</script>\n</div>\n")
    assert [r[6] for r in plan.requests] == [4]


def test_no_staircase_on_generated_inline_lines():
    # Lines of random inline items: the deepest indentation of the output
    # does not grow with the number of items on the line.
    items = ['<a href="/x">l</a>', '<img src="/i.png" alt="a picture">', "{{ a + b }}",
             '<span class="c">{{ user.name }}</span>', '<b title="%s" id="i">x</b>' % ("t" * 50),
             "<div><p>x</p></div>", '<a n-x="f(a, b)">y</a>', "text", '<em a="1">{{\nz\n}}</em>']
    for seed in range(40):
        r = random.Random(seed)
        row = [r.choice(items) for _ in range(30)]
        deepest = [max_indent(fmt("<p>" + " ".join(row * k) + "</p>")) for k in (1, 4, 16)]
        assert deepest[0] == deepest[1] == deepest[2], (seed, row, deepest)


def mixed_unit(seed, depth=200):
    """One unit of `depth` nested block and inline elements around an
    interpolation, written on one line (about 2.2 KB)."""
    r = random.Random(seed)
    tags = [r.choice(["div", "p", "section", "span", "b", "em"]) for _ in range(depth)]
    return "".join("<%s>" % t for t in tags) + "{{x}}" + "".join("</%s>" % t for t in reversed(tags))


def test_deep_mixed_units_format_at_any_count():
    # Eight copies of such a unit were refused by the work budget (after 2
    # passes; nine of another unit after 20 passes): each pass moved the
    # columns of one more level.  Now the first pass reaches the layout, and
    # the budget follows the size of the layout, not of the input.
    for seed in range(3):
        unit = mixed_unit(seed)
        one = fmt(unit)
        for copies in (9, 60):
            out = fmt(unit * copies)
            assert max_indent(out) == max_indent(one)
            assert len(out) >= copies * len(one) - copies * 4 * 200
