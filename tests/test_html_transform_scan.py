"""scan_alpine_html: framework attributes on real start tags only."""
import pytest
from hypothesis import given, settings, strategies as st

from nuvio_core import _native

scan_alpine_html = _native.html_transform.scan_alpine_html

CASES = [
    ('<div x-data="{}">', True),
    ('<button @click="go()">', True),
    ('<a :href="url">', True),
    ("<a :>", True),
    ("<a @>", True),
    ('<div X-Show="a">', True),
    ("<div x>", False),
    ('<svg xlink:href="#a">', False),
    ('<div data-x-y="1">', False),
    ("<x-foo>", False),
    ('<x-foo bar="1">', False),
    ('<div a="1" b x-c>', True),
    ('<div a=x-b>', False),
    ('<div a="@b :c x-d">', False),
    ("<p>x-data @click :a</p>", False),
    ("<!-- <div x-data> -->", False),
    ("<![CDATA[<div x-data>]]>", False),
    ("<script><div x-data></script>", False),
    ("<style><div x-data></style>", False),
    ("<textarea><div x-data></textarea>", False),
    ("<TITLE><div x-data></Title>", False),
    ("<script><div x-data></script><b @c>", True),
    ("<script><div x-data>", False),
    ("</div x-data>", False),
    ("<!DOCTYPE x-data><?pi x-data?>", False),
    ("<!-- never closed <div x-data>", False),
    ("<![CDATA[ never closed <div x-data>", False),
    ("<!-- a --><b x-c>", True),
    ("<div x-", True),
    ("<div @", True),
    ('<div a="1', False),
    ("< div x-data>", False),
    ("<1 x-data>", False),
    ("<", False),
    ("", False),
    ("<br/><img x-ref=i>", True),
    # a browser reads script data after <script/> too
    ("<script/><p :a>", False),
    ("<script/></script><p :a>", True),
    # an attribute name may begin with "="
    ('<a ="> <b @click=go>', True),
    # end tags are tokenized like start tags
    ("</p a='><b @c>'>", False),
    # the browser's text bodies...
    ("<xmp><b @c></xmp>", False),
    ("<iframe><b @c></iframe>", False),
    ("<noembed><b @c></noembed>", False),
    ("<noframes><b @c></noframes>", False),
    ("<noscript><b @c></noscript>", False),
    ("<plaintext></plaintext><b @c>", False),
    ("<script><!--<script></script><b @c></script>", False),
    ("<script><!--<script></script><b @c></script></script><i :a>", True),
    # ...which SVG content does not have
    ("<svg><style><b @c></style></svg>", True),
    ("<svg><title><b @c>", True),
    ("<math><mi><style><b @c>", False),
    ("<svg><![CDATA[><b @c>]]>", False),
    # comments and bogus comments end where a browser ends them
    ("<!--><b @c>", True),
    ("<![CDATA[x><b @c>]]>", True),
    ("<?x><b @c>", True),
    ("<div/x-a>", True),
]


@pytest.mark.parametrize("fragment, expected", CASES)
def test_scan_single_fragment(fragment, expected):
    assert scan_alpine_html([fragment]) == [expected]


def test_scan_batch_keeps_order_and_accepts_any_sequence():
    fragments = [f for f, _ in CASES]
    expected = [e for _, e in CASES]
    assert scan_alpine_html(fragments) == expected
    assert scan_alpine_html(tuple(fragments)) == expected
    assert scan_alpine_html(html_fragments=fragments) == expected
    assert scan_alpine_html([]) == []
    assert scan_alpine_html(()) == []


@pytest.mark.parametrize("arg, message", [
    ("<div x-a>", "argument 'html_fragments': Can't extract `str` to `Vec`"),
    (5, "argument 'html_fragments': 'int' object cannot be cast as 'Sequence'"),
    (["a", None], "argument 'html_fragments': 'NoneType' object cannot be cast as 'str'"),
])
def test_scan_argument_errors(arg, message):
    with pytest.raises(TypeError) as info:
        scan_alpine_html(arg)
    assert str(info.value) == message


@settings(max_examples=200, deadline=None)
@given(st.text(st.sampled_from("<>/!-[]x@: =\"'abcdp"), max_size=40))
def test_scan_never_sees_attributes_where_marking_would_not(fragment):
    # A fragment with no framework-looking byte pattern can never give True,
    # and the scan never fails.
    result = scan_alpine_html([fragment])[0]
    if ":" not in fragment and "@" not in fragment and "x-" not in fragment.lower():
        assert result is False
