"""Plural selection: normalize_decimal_literal, the NUVIO_PLURAL selector
(exact entries, modes, refusals) and plural operands of exact decimals."""
import pytest

try:
    import _locale_probe as probe
except ImportError:  # pragma: no cover
    probe = None

pytestmark = pytest.mark.skipif(probe is None, reason="the locale probe extension is not built")


@pytest.mark.parametrize("text,expected", [
    ("1.50", "1.5"), ("1.0", "1"), ("100.000", "100"), ("10", "10"), ("0", "0"), ("-0", "0"),
    ("-0.00", "0"), ("-0.5", "-0.5"), ("-12.30", "-12.3"), ("0.001", "0.001"),
    ("01", None), ("00", None), ("1.", None), (".5", None), ("+1", None), ("1e3", None), ("1.2.3", None),
    ("-", None), ("", None), ("1 0", None), (" 1", None), ("\u0661", None), ("--1", None),
])
def test_normalize_decimal_literal(text, expected):
    assert probe.normalize_decimal_literal(text) == expected


def plural(value, named=(), locale="en", positional=True):
    return probe.nuvio_plural(locale, value, list(named), positional)


@pytest.mark.parametrize("value,mode,expected", [
    ("1", None, "one"), ("2", None, "other"), ("0", None, "other"), ("1.0", None, "other"),
    ("1", "ordinal", "one"), ("2", "ordinal", "two"), ("3", "ordinal", "few"), ("4", "ordinal", "other"),
    ("11", "ordinal", "other"), ("21", "ordinal", "one"), ("112", "ordinal", "other"),
    ("1", "cardinal", "one"),
])
def test_categories_en(value, mode, expected):
    named = [("mode", mode)] if mode else []
    assert plural(value, named) == expected


def test_exact_entries():
    exact = [("exact", "0:none,1:single")]
    assert plural("0", exact) == "none"
    assert plural("1.00", exact) == "single"
    assert plural("2", exact) == "other"
    assert plural("1", [("exact", "1.0:x")]) == "x"
    assert plural("1", [("exact", "abc:x,1:one-exactly")]) == "one-exactly"
    assert plural("1", [("exact", "5:five,broken")]) is None
    assert plural("5", [("exact", "5:five,broken")]) == "five"
    assert plural("1", [("exact", "1:a:b")]) == "a:b"
    assert plural("1", [("exact", "1:")]) == ""
    for bad in ("", ",,", "2:x,"):
        assert plural("1", [("exact", bad)]) is None, bad
    # An exact match does not look at the mode.
    assert plural("1", [("exact", "1:x"), ("mode", "plural")]) == "x"
    assert plural("2", [("exact", "1:x"), ("mode", "plural")]) is None


def test_refusals():
    assert plural("1", [("type", "x")]) is None
    assert plural("1", [("mode", "ordinal"), ("type", "x")]) is None
    assert plural(None) is None
    assert plural("1", positional=False) is None
    assert plural("01") is None
    assert plural("1e3") is None
    # An argument without text counts as absent.
    assert plural("1", [("mode", None)]) == "one"
    assert plural("1", [("exact", None)]) == "one"


def test_no_digit_limit_in_the_rules():
    huge = "1" + "0" * 40000 + "1"
    assert plural(huge) is None  # the exact decimal parser refuses it
    assert plural("1" * 30000 + "1") == "other"
    assert probe.plural_category("ru", False, "5" * 30000 + "21")[1] == "one"
    assert probe.plural_category("ru", False, "5" * 30000 + "11")[1] == "many"
    assert probe.plural_category("ru", False, "2" * 20000 + ".5")[1] == "other"


@pytest.mark.parametrize("locale,ordinal,value,expected", [
    ("fr", False, "0", "one"), ("fr", False, "1.5", "one"), ("fr", False, "2", "other"),
    ("fr", False, "1000000", "many"), ("pt-PT", False, "0", "other"), ("pt", False, "0", "one"),
    ("ar", False, "0", "zero"), ("ar", False, "3", "few"), ("ar", False, "11", "many"), ("ar", False, "100", "other"),
    ("cy", True, "0", "zero"), ("sv", True, "2", "one"), ("ru", False, "1.0", "other"),
    ("ru", False, "21", "one"), ("ru", False, "12", "many"), ("ja", False, "1", "other"),
    ("en-GB", False, "1", "one"), ("zz", False, "1", "other"),
])
def test_categories_other_locales(locale, ordinal, value, expected):
    assert probe.plural_category(locale, ordinal, value)[1] == expected


def python_text(x):
    """The shortest round-trip text of a double without exponent, from
    Python's own repr."""
    from decimal import Decimal
    if x != x:
        return "NaN"
    text = format(Decimal(repr(x)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    if text == "-0" or (x == 0 and str(x).startswith("-")):
        return "-0"
    return text


def test_fluent_number_text():
    import math
    import random
    import struct
    for x, text in [(2.5, "2.5"), (3.0, "3"), (1e21, "1" + "0" * 21), (1e-7, "0.0000001"), (-0.0, "-0"),
                    (float("nan"), "NaN"), (2.50, "2.5"), (0.1, "0.1"), (123456789.125, "123456789.125"),
                    (5e-324, "0." + "0" * 323 + "5"), (-1.5, "-1.5")]:
        assert probe.fluent_number_text(x) == text
    rng = random.Random(272)
    for _ in range(3000):
        x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        if math.isinf(x):
            continue
        assert probe.fluent_number_text(x) == python_text(x), repr(x)
    # The text of a number then selects like that text.
    assert plural(probe.fluent_number_text(2.50)) == "other"
    assert plural(probe.fluent_number_text(1.0)) == "one"
