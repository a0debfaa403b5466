"""TextCatalog: construction checks with their exact ValueError texts,
format, entries, origin and the binding frame."""
import inspect

import pytest

from nuvio_core._native import i18n

TextCatalog = i18n.TextCatalog


CONSTRUCTION_FAILURES = [
    # (locale, source, origin, message)
    ("en_US", "a = b\n", "o", 'invalid Fluent locale "en_US": The given language subtag is invalid'),
    ("de-DE-u-co-phonebk", "a = b\n", "o",
     'invalid Fluent locale "de-DE-u-co-phonebk": Parser error: Invalid subtag'),
    ("en-a-bc", "a = b\n", "o", 'invalid Fluent locale "en-a-bc": Parser error: Invalid subtag'),
    ("e\"n", "a = {\n", "o", 'invalid Fluent locale "e\\"n": The given language subtag is invalid'),
    ("en", "a = x\n-t = y\n", "src/x.ftl",
     'unsupported Fluent term "t" in src/x.ftl; use CatalogCompiler for linked terms'),
    ("en", "-t = y\na = x\n", "o", 'unsupported Fluent term "t" in o; use CatalogCompiler for linked terms'),
    ("en", 'a = {"x"}\n', "o",
     'unsupported Fluent expression in o, message "a"; TextCatalog accepts only text values and attributes'),
    ("en", "a = x\n    .title = { 5 }\n", "o",
     'unsupported Fluent expression in o, message "a".title; '
     "TextCatalog accepts only text values and attributes"),
    ("en", "a = { $n ->\n   *[x] X\n }\n", "o",
     'unsupported Fluent expression in o, message "a"; TextCatalog accepts only text values and attributes'),
    ("en", "a = x { b }\nb = y\n", "o",
     'unsupported Fluent expression in o, message "a"; TextCatalog accepts only text values and attributes'),
    ("en", "a = x\u200fy\n", "o", 'authored bidi-control character in o, message "a"'),
    ("en", "a = x\n    .label = \u2066y\n", "o", 'authored bidi-control character in o, message "a".label'),
    ("en", "a = x\u200f\n-t = y\n", "o", 'authored bidi-control character in o, message "a"'),
    ("en", "a = x\na = y\n", "o", 'duplicate Fluent message ID "a" in o'),
    ("en", "a = x\n    .t = 1\n    .t = 2\n", "o", 'duplicate Fluent attribute "t" on message "a" in o'),
]


@pytest.mark.parametrize("locale,source,origin,message", CONSTRUCTION_FAILURES)
def test_construction_failures(locale, source, origin, message):
    with pytest.raises(ValueError) as e:
        TextCatalog(locale, source, origin)
    assert type(e.value) is ValueError
    assert str(e.value) == message


def test_invalid_source_lists_parser_errors():
    with pytest.raises(ValueError) as e:
        TextCatalog("en", "a = {\n", "file.ftl")
    text = str(e.value)
    assert text.startswith("invalid Fluent source in file.ftl: [") and text.endswith("]")


def test_locale_is_checked_before_source():
    with pytest.raises(ValueError, match="^invalid Fluent locale"):
        TextCatalog("en_US", "a = {\n", "o")


def test_format_entries_and_origin():
    source = (
        "# comment with \u200f is fine\n"
        "alpha = A\n"
        "Zeta = Z\n"
        "a-b = dash\n"
        "aa = double\n"
        "menu =\n    .zeta = last\n    .alpha = first\n"
        "multi =\n    line one\n    line two\n"
        "slash = a\\b\n"
        "other = x\n    .zeta = other zeta\n"
    )
    c = TextCatalog("en-US", source, "")
    assert c.origin == ""
    assert c.entries() == [
        ("Zeta", True, []), ("a-b", True, []), ("aa", True, []), ("alpha", True, []),
        ("menu", False, ["alpha", "zeta"]), ("multi", True, []), ("other", True, ["zeta"]),
        ("slash", True, []),
    ]
    assert c.format("alpha") == "A"
    assert c.format("alpha", None) == "A"
    assert c.format("menu", "alpha") == "first"
    assert c.format(message_id="menu", attribute="zeta") == "last"
    assert c.format("multi") == "line one\nline two"
    assert c.format("slash") == "a\\b"
    assert c.format("other", "zeta") == "other zeta"


FORMAT_FAILURES = [
    (("nope",), 'unknown Fluent message ID "nope"'),
    (('q"\\',), 'unknown Fluent message ID "q\\"\\\\"'),
    (("menu",), 'message "menu" has no main value'),
    (("menu", "gone"), 'message "menu" has no attribute "gone"'),
    (("alpha", ""), 'message "alpha" has no attribute ""'),
]


@pytest.mark.parametrize("args,message", FORMAT_FAILURES)
def test_format_failures(args, message):
    c = TextCatalog("en", "alpha = A\nmenu =\n    .x = X\n", "o")
    with pytest.raises(ValueError) as e:
        c.format(*args)
    assert str(e.value) == message


def test_empty_and_comment_only_sources():
    for source in ("", "# one\n## group\n### resource\n"):
        c = TextCatalog("fr", source, "o")
        assert c.entries() == []
        with pytest.raises(ValueError, match='^unknown Fluent message ID "x"$'):
            c.format("x")


def test_same_attribute_on_two_messages_is_fine():
    c = TextCatalog("en", "a = 1\n    .t = x\nb = 2\n    .t = y\n", "o")
    assert c.format("b", "t") == "y"


def test_frame_and_signatures():
    assert TextCatalog.__doc__ == "A checked expression-free source unit kept for compatibility."
    assert str(inspect.signature(TextCatalog)) == "(locale, source, origin)"
    assert str(inspect.signature(TextCatalog.format)) == "(self, /, message_id, attribute=None)"
    assert str(inspect.signature(TextCatalog.entries)) == "(self, /)"
    assert list(k for k in vars(TextCatalog) if not k.startswith("__")) == ["entries", "format", "origin"]
    with pytest.raises(TypeError, match="argument 'source'"):
        TextCatalog("en", None, "o")
    with pytest.raises(TypeError, match="argument 'origin'"):
        TextCatalog(locale="en", source="a = b", origin=1)
    with pytest.raises(TypeError, match=r"TextCatalog\(\)"):
        TextCatalog("en", "a = b")
    c = TextCatalog(origin="o", source="a = b\n", locale="en")
    with pytest.raises(TypeError):
        c.entries(1)
    with pytest.raises(TypeError, match="argument 'message_id'"):
        c.format(1)
    with pytest.raises(TypeError, match="argument 'attribute'"):
        c.format("a", 2)
    with pytest.raises(TypeError, match=r"TextCatalog\.format\(\)"):
        c.format("a", bogus=1)
    with pytest.raises(UnicodeEncodeError):
        c.format("\ud800")
    class S(str):
        pass
    assert c.format(S("a")) == "b"
    with pytest.raises(TypeError):
        TextCatalog.format(object(), "a")
