"""mark_html: splicing root attributes and splitting around placeholders."""
import re

import pytest
from hypothesis import given, settings, strategies as st

from nuvio_core import _native

mark_html = _native.html_transform.mark_html

R = ["r"]
PH = "data-ph"

# (html, root_attributes, expected marked text) for inputs without placeholders.
MARK_CASES = [
    ("", R, ""),
    ('<div a="1"><p>x</p></div>', [], '<div a="1"><p>x</p></div>'),
    ("<br />", R, '<br r="" />'),
    ("<br/>", R, '<br r=""/>'),
    ("<input disabled>", R, '<input disabled r="">'),
    ('<div r="1">', R, '<div r="1" r="">'),
    ("<p>", ["a", "b", "a"], '<p a="" b="" a="">'),
    ("<section><p>x</p></section><p>", R, '<section r=""><p>x</p></section><p r="">'),
    # void, self-closing and raw-text elements at depth 0 leave depth unchanged
    ("<br><img/><script>x<a></script><p>", R,
     '<br r=""><img r=""/><script r="">x<a></script><p r="">'),
    # "<" followed by a space, a digit or nothing is text
    ("< p><1><b>x<", R, '< p><1><b r="">x<'),
    # comments, CDATA and raw-text bodies are neither marked nor counted
    ("<!-- <p> --><![CDATA[<p>]]><script><p></script><STYLE><p></style>"
     "<textarea><p></TEXTAREA><title><p></title><b>", R,
     '<!-- <p> --><![CDATA[<p>]]><script r=""><p></script><STYLE r=""><p></style>'
     '<textarea r=""><p></TEXTAREA><title r=""><p></title><b r="">'),
    ("<script><p>", R, '<script r=""><p>'),
    ("<script><p></scripts><b></script-x><i></script ><u>", R,
     '<script r=""><p></scripts><b></script-x><i></script ><u r="">'),
    ("<script></script", R, '<script r=""></script'),
    # "<!-->" and "<!--->" are whole (empty) comments
    ("<!--><p>", R, '<!--><p r="">'),
    ("<!---><p>", R, '<!---><p r="">'),
    ("<!----><p>", R, '<!----><p r="">'),
    ("<![CDATA[]]><p>", R, '<![CDATA[]]><p r="">'),
    ("<!DOCTYPE html><?xml x?><p>", R, '<!DOCTYPE html><?xml x?><p r="">'),
    ("<!unclosed <p>", R, "<!unclosed <p>"),
    # end tags named after void elements: "</br>" is a br to a browser,
    # written as its start tag where the br is at root level
    ("<div></br><p>", R, '<div r=""></br><p>'),
    ("</BR><p>", R, '<BR r=""><p r="">'),
    ("<div></img><p>", R, '<div r=""></img><p>'),
    # a stray end tag closes nothing: the tags after it are where the
    # browser has them
    ("</x><p><b>", R, '</x><p r=""><b>'),
    # "</>" is nothing at all
    ("</><p>", R, '</><p r="">'),
    # start tags left open by the end of the input
    ('<div class="a', R, '<div class="a r=""'),
    ("<div ", R, '<div r="" '),
    ("<div", R, '<div r=""'),
    ("<div a", R, '<div a r=""'),
    ("<div a=", R, '<div a= r=""'),
    ("<div a b ", R, '<div a b r="" '),
    # an unquoted value keeps its slash: the tag is not self-closing
    ("<div a=b/><p>", R, '<div a=b/ r=""><p>'),
    ("<div / ><p>", R, '<div r="" / ><p>'),
    ('<div title="a>b"><p>', R, '<div title="a>b" r=""><p>'),
    ("<div title='a\"b'><p>", R, "<div title='a\"b' r=\"\"><p>"),
    ("<div\fid=x\t>", R, '<div\fid=x r=""\t>'),
    # vertical tab is not whitespace: it is part of the name
    ("<div\vx>", R, '<div\vx r="">'),
    ("<p>caf\u00e9 \U0001F600</p><b>", R, '<p r="">caf\u00e9 \U0001F600</p><b r="">'),
]


@pytest.mark.parametrize("html, roots, expected", MARK_CASES)
def test_mark_without_placeholders(html, roots, expected):
    segments, placeholders = mark_html(html, roots, PH)
    assert placeholders == []
    assert segments == [expected]


# Markup read as a browser's HTML tokenizer and tree builder read it:
# (html, expected marked text with the root attribute r).
BROWSER_CASES = [
    # a name and "=" before ">" take an empty value: the spliced attribute
    # goes before that name, not after the "="
    ("<a b=>", '<a r="" b=>'),
    ("<a b= >", '<a r="" b= >'),
    ("<a c=1 b=\f>", '<a c=1 r="" b=\f>'),
    ("<a b=/>", '<a b=/ r="">'),
    # an attribute name may begin with "=" and hold quotes
    ('<a ="x>y">', '<a ="x r="">y">'),
    ("<a =>", '<a = r="">'),
    ('<a b=x"y>z"><p>', '<a b=x"y r="">z"><p>'),
    # end tags are tokenized like start tags
    ("<p></p a='>'><i>", "<p r=\"\"></p a='>'><i r=\"\">"),
    ("<title></title a='><b>'><i>", "<title r=\"\"></title a='><b>'><i r=\"\">"),
    ("</br/><p>", '<br r=""><p r="">'),
    ("</br a='>'><p>", '<br r=""><p r="">'),
    ("</ x><p>", '</ x><p r="">'),
    # the browser's text bodies
    ("</x><xmp><p></xmp>", '</x><xmp r=""><p></xmp>'),
    ("<xmp><p></xmp><b>", '<xmp r=""><p></xmp><b r="">'),
    ("<iframe><p></iframe><b>", '<iframe r=""><p></iframe><b r="">'),
    ("<noembed><p></noembed><b>", '<noembed r=""><p></noembed><b r="">'),
    ("<noframes><p></noframes><b>", '<noframes r=""><p></noframes><b r="">'),
    ("<noscript><p></noscript><b>", '<noscript r=""><p></noscript><b r="">'),
    ("<plaintext><p></plaintext><b>", '<plaintext r=""><p></plaintext><b>'),
    ("<script><!--<script></script><p></script><b>",
     '<script r=""><!--<script></script><p></script><b r="">'),
    ("<script><!--</script><b>", '<script r=""><!--</script><b r="">'),
    ("<script/><p><b></script><i>", '<script r=""/><p><b></script><i r="">'),
    # ...not inside SVG or MathML content, where CDATA sections are read
    # (the b leaves the SVG content: it stands straight in the body)
    ("<svg><style><b></b></style></svg><i>", '<svg r=""><style><b r=""></b></style></svg><i r="">'),
    ("<svg><![CDATA[><b>]]></svg><i>", '<svg r=""><![CDATA[><b>]]></svg><i r="">'),
    # outside it "<![CDATA[" is a comment up to the first ">"
    ("<![CDATA[a>b<p>]]>", '<![CDATA[a>b<p r="">]]>'),
    # a comment ends at "--!>" too
    ("<!-- a --!><p>-->", '<!-- a --!><p r="">-->'),
]


@pytest.mark.parametrize("html, expected", BROWSER_CASES)
def test_mark_reads_markup_as_a_browser(html, expected):
    assert mark_html(html, R, PH) == ([expected], [])


@pytest.mark.parametrize("html", [
    # a placeholder written inside an end tag's attribute value
    '<p></p a="><template data-ph></template>">',
    # ...or inside the text of an xmp element
    "<xmp></x><template data-ph></template></xmp>",
    "<textarea><template data-ph></template></textarea>",
])
def test_mark_sees_no_placeholder_where_a_browser_sees_none(html):
    segments, placeholders = mark_html(html, [], PH)
    assert (segments, placeholders) == ([html], [])


# (html, root_attributes, expected segments, expected placeholders)
PLACEHOLDER_CASES = [
    ('<section><template data-ph="c1"></template></section>', R,
     ['<section r="">', "</section>"],
     [("c1", '<template data-ph="c1"></template>', [])]),
    ('<template data-ph="c1"></template>', R,
     ["", ""], [("c1", '<template data-ph="c1" r=""></template>', ["r"])]),
    ('<template data-ph="c1"></template>', [],
     ["", ""], [("c1", '<template data-ph="c1"></template>', [])]),
    ('<template data-ph="c1"></template>', ["a", "b"],
     ["", ""], [("c1", '<template data-ph="c1" a="" b=""></template>', ["a", "b"])]),
    # letter case, whitespace body and whitespace before ">"
    ('<TEMPLATE DATA-PH="x">\t\n\f\r </Template \n>', R,
     ["", ""], [("x", '<TEMPLATE DATA-PH="x" r="">\t\n\f\r </Template \n>', ["r"])]),
    # attribute without a value: empty id
    ("<template data-ph></template>", R,
     ["", ""], [("", '<template data-ph r=""></template>', ["r"])]),
    ('<template data-ph="a" data-ph="b"></template>', [],
     ["", ""], [("b", '<template data-ph="a" data-ph="b"></template>', [])]),
    ('<template data-ph="a&amp;b"></template>', [],
     ["", ""], [("a&amp;b", '<template data-ph="a&amp;b"></template>', [])]),
    ("<template data-ph='s q'></template>", [],
     ["", ""], [("s q", "<template data-ph='s q'></template>", [])]),
    # two placeholders, text between them, and a placeholder after a stray end tag
    ('a<template data-ph="1"></template>b<template data-ph="2"></template>c', R,
     ["a", "b", "c"],
     [("1", '<template data-ph="1" r=""></template>', ["r"]),
      ("2", '<template data-ph="2" r=""></template>', ["r"])]),
    ('</x><template data-ph="1"></template>', R,
     ["</x>", ""], [("1", '<template data-ph="1" r=""></template>', ["r"])]),
    # a placeholder does not change depth
    ('<template data-ph="1"></template><p>', R,
     ["", '<p r="">'], [("1", '<template data-ph="1" r=""></template>', ["r"])]),
]


@pytest.mark.parametrize("html, roots, segments, placeholders", PLACEHOLDER_CASES)
def test_mark_placeholders(html, roots, segments, placeholders):
    assert mark_html(html, roots, PH) == (segments, placeholders)


@pytest.mark.parametrize("html, expected", [
    # a body with other characters: an ordinary element that raises depth
    ('<template data-ph="a">x<i></i></template><p>',
     '<template data-ph="a" r="">x<i></i></template><p r="">'),
    # self-closing: ordinary (the browser opens it; its end tag closes it)
    ('<template data-ph="a"/></template><p>', '<template data-ph="a" r=""/></template><p r="">'),
    # anything but whitespace before the closing ">"
    ('<template data-ph="a"></template x><p>', '<template data-ph="a" r=""></template x><p r="">'),
    # the input ends before that ">"
    ('<template data-ph="a"></template', '<template data-ph="a" r=""></template'),
    ('<template data-ph="a"></template  ', '<template data-ph="a" r=""></template  '),
    # another attribute, another element, another end tag
    ('<template id="a"></template><p>', '<template id="a" r=""></template><p r="">'),
    ('<div data-ph="a"></div><p>', '<div data-ph="a" r=""></div><p r="">'),
    # (the end tags close nothing: the p is inside the element)
    ('<template data-ph="a"></templates><p>', '<template data-ph="a" r=""></templates><p>'),
    ('<templatex data-ph="a"></template><p>', '<templatex data-ph="a" r=""></template><p>'),
])
def test_mark_not_a_placeholder(html, expected):
    assert mark_html(html, R, PH) == ([expected], [])


def test_mark_placeholder_attr_matches_ignoring_case():
    assert mark_html('<template Data-Ph="1"></template>', [], "DATA-PH")[1][0][0] == "1"


def test_mark_no_attribute_name_is_empty():
    # An attribute name may begin with "=": this one is `="v"`, so an empty
    # placeholder attribute matches nothing.
    html = '<template ="v"></template>'
    assert mark_html(html, [], "") == ([html], [])


@pytest.mark.parametrize("args, message", [
    ((1, [], "x"), "argument 'html': 'int' object cannot be cast as 'str'"),
    (("", "r", "x"), "argument 'root_attributes': Can't extract `str` to `Vec`"),
    (("", 1, "x"), "argument 'root_attributes': 'int' object cannot be cast as 'Sequence'"),
    (("", ["a", 2], "x"), "argument 'root_attributes': 'int' object cannot be cast as 'str'"),
    (("", [], None), "argument 'placeholder_attr': 'NoneType' object cannot be cast as 'str'"),
    (("", []), "mark_html() missing 1 required positional argument: 'placeholder_attr'"),
])
def test_mark_argument_errors(args, message):
    with pytest.raises(TypeError) as info:
        mark_html(*args)
    assert str(info.value) == message


def test_mark_accepts_keywords_tuples_and_str_subclasses():
    class S(str):
        pass

    got = mark_html(placeholder_attr=S("p"), root_attributes=("r",), html=S("<a>"))
    assert got == (['<a r="">'], [])


def test_mark_lone_surrogate_passes_through_unchanged():
    with pytest.raises(UnicodeEncodeError):
        mark_html("\ud800", [], "x")


# Building blocks of random documents: markup that parses, markup that does
# not, placeholders with and without whitespace, and odd bytes.
_PIECES = [
    "<div>", "</div>", "<p class='a>b'>", "</p>", "<br>", "<br/>", "</br>", "<img src=x/>",
    "<template data-ph=\"i\"></template>", "<template data-ph> \n</TEMPLATE>",
    "<template data-ph='j'>x</template>", "<script>", "</script>", "<style>a<b</style>",
    "<!--", "-->", "<!-- c -->", "<![CDATA[", "]]>", "<!DOCTYPE html>", "<?pi?>", "<", ">",
    "</", "/>", "'", '"', "=", " ", "\t", "\f", "text", "&amp;", "\u00e9", "\U0001F600",
    "<a href=\"", "<a b c=d e='f'", "x-", "<X-Y :a @b>",
]
documents = st.lists(st.sampled_from(_PIECES), max_size=30).map("".join) | st.text(max_size=60)


def _without_made_elements(html):
    # The p start tag spliced before a "</p>" that makes a p, and "</br>"
    # and the br start tag written in its place, alike.
    html = re.sub(r"<([pP])>(?=</\1)", "", html)
    return re.sub(r"</([bB][rR])(?=[\t\n\f\r />])[^>]*>", r"<\1>", html)


def joined(segments, placeholders):
    parts = [segments[0]]
    for (_, html, _), seg in zip(placeholders, segments[1:]):
        parts += [html, seg]
    return "".join(parts)


@settings(max_examples=400, deadline=None)
@given(documents)
def test_mark_join_gives_back_input_and_spliced_text_only(html):
    segments, placeholders = mark_html(html, [], PH)
    assert len(segments) == len(placeholders) + 1
    assert joined(segments, placeholders) == html

    # With a root attribute that the input cannot contain, removing every
    # spliced copy gives back the input, less the p start tags spliced
    # before a root-level "</p>" that makes a p, and with a br start tag in
    # place of a root-level "</br>".
    segments, placeholders = mark_html(html, ["zq9"], PH)
    assert len(segments) == len(placeholders) + 1
    stripped = joined(segments, placeholders).replace(' zq9=""', "")
    assert _without_made_elements(stripped) == _without_made_elements(html)
    for _, ph_html, added in placeholders:
        assert added == (["zq9"] if ' zq9=""' in ph_html else [])


@pytest.mark.parametrize("html", [
    # A placeholder followed at once by another tag: the text after it is
    # that tag, not the placeholder's body.
    '<svg><template data-ph="s"></template></svg><div></div><frameset>',
    '<math><template data-ph="s"> </template><p><frameset>',
    '<template data-ph="s"></template><frameset>',
    '<p>x</p><template data-ph="s"></template><b>y</b>',
])
def test_mark_reads_a_placeholder_as_the_same_template_elsewhere(html):
    # Cutting the text at a placeholder changes nothing the reader decides:
    # joined, the output is what the same text gives where the template is
    # no placeholder.
    as_placeholder = joined(*mark_html(html, R, PH))
    assert as_placeholder == joined(*mark_html(html, R, "data-other"))


@settings(max_examples=400, deadline=None)
@given(documents)
def test_mark_placeholders_change_no_marking(html):
    assert joined(*mark_html(html, R, PH)) == joined(*mark_html(html, R, "data-other"))
