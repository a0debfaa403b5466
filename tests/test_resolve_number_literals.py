"""A number literal placeable resolves as the browser runtime writes it: the
runtime reads the literal with parseFloat and formats that double with the
locale's Intl.NumberFormat, minimum = maximum fraction digits = the digits
the literal writes.  node's Intl.NumberFormat of parseFloat is the oracle,
over a table of locales and literals (beyond a double's precision, past
its range, -0, leading zeros, up to 20 fraction digits); every resolution
method and both resolver roads (prepared and general) give the same text.
A literal with more than 20 fraction digits, which the browser's Intl
refuses, fails the resolution.  Selectors, NUMBER calls and the bundle
text (the literal's source) do not change."""
import json
import shutil
import subprocess

import pytest
from _catalog_compile_util import catalog, compile_doc, request
from nuvio_core._native import i18n

LOCALES = ["en", "ru", "de", "fr", "ja", "ar", "ar-EG", "fa", "hi", "mr", "bn", "es", "pl", "de-CH", "sv", "my",
           # A numbering-system keyword chooses the digits, as in Intl.
           "hi-u-nu-deva", "ar-u-nu-latn", "th-u-nu-thai",
           # Marks around the minus sign, U+2212, Tibetan digits and infinity sign.
           "ps", "fi", "dz"]

BIG = "9" * 401  # past the largest double: an infinity

LITERALS = [
    "0", "1", "1000", "10000", "-1000000", "-3.50", "0.0", "-0", "-0.00", "007", "-007.50", "00.10",
    "1234567.891", "0.000001", "0" * 400 + "1",
    # More digits than a double holds: the nearest double, in its shortest
    # form, with the literal's fraction digits.
    "9007199254740993", "1.0000000000000001", "12345678901234567890", "12345678901234567890.123",
    "99999999999999999999999", "123456789.12345678901", "0.30000000000000004", "-0.99999999999999999999",
    "0.00000000000000000001", "-0.00000000000000000000", "1" + "0" * 308, "17976931348623157" + "0" * 292,
    # Past the largest double: the locale's infinity sign.
    "17976931348623159" + "0" * 292, BIG, "-" + BIG, BIG + ".5",
]
# More fraction digits than the browser's Intl takes: the resolution fails.
REFUSED = ["3.14159265358979323846264338327950288", "1.000000000000000000001", "-0.000000000000000000000",
           "0." + "0" * 400 + "1", BIG + "." + "0" * 21]


def fraction_digits(literal):
    return len(literal.partition(".")[2])


def node_texts(pairs):
    """Intl.NumberFormat(locale, {min = max = written fraction digits}) of
    parseFloat of each (locale, literal), as the browser runtime formats a
    number literal; None where Intl refuses the count of fraction digits."""
    script = """
const pairs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = pairs.map(([loc, lit]) => {
  const n = (lit.split('.')[1] || '').length;
  try {
    return new Intl.NumberFormat(loc, {minimumFractionDigits: n, maximumFractionDigits: n}).format(parseFloat(lit));
  } catch (e) {
    if (!(e instanceof RangeError)) throw e;
    return null;  // Intl takes at most 20 fraction digits
  }
});
process.stdout.write(JSON.stringify(out));
"""
    r = subprocess.run(["node", "-e", script], input=json.dumps(pairs), capture_output=True, text=True,
                       check=True, timeout=60)
    return json.loads(r.stdout)


def literal_catalog(locale):
    lines = [f"l{i} = {{ {lit} }}" for i, lit in enumerate(LITERALS + REFUSED)]
    # A message reference sends the pattern down the general resolver.
    lines += [f"g{i} = {{ {lit} }}{{ empty }}" for i, lit in enumerate(LITERALS + REFUSED)]
    lines += ["empty = {\"\"}", "many = a { 1000 } b { -3.50 } c { 0.0 }", "nested = { { 1000 } }",
              f"later = a {{ 1000 }} b {{ {REFUSED[1]} }} c"]
    source = "\n".join(lines) + "\n"
    cat, doc = compile_doc(request([catalog("app.ftl", source, locale=locale)], active=[locale],
                                   packages=[{"name": "app", "source_locale": locale, "exports": []}]))
    return cat, doc


@pytest.fixture(scope="module")
def oracle():
    if shutil.which("node") is None:
        pytest.skip("node is not installed: Intl.NumberFormat is the oracle of these tests")
    pairs = [[loc, lit] for loc in LOCALES for lit in LITERALS + REFUSED + ["1000", "-3.50", "0.0"]]
    return dict(zip(map(tuple, pairs), node_texts(pairs)))


REFUSAL = "message format failed: [Number literal cannot be formatted]"


def refused(method, *args):
    with pytest.raises(i18n.I18nCompileError) as e:
        method(*args)
    assert (e.value.code, str(e.value)) == ("I18N_FORMAT", REFUSAL)


@pytest.mark.parametrize("locale", LOCALES)
def test_literals_resolve_like_intl(oracle, locale):
    cat, doc = literal_catalog(locale)
    for i, lit in enumerate(LITERALS):
        want = oracle[(locale, lit)]
        assert want is not None, (locale, lit)
        assert cat.format(locale, f"l{i}") == want, (locale, lit)
        assert cat.format(locale, f"g{i}") == want, (locale, lit)
        assert json.loads(cat.resolve_json(locale, f"l{i}"))["text"] == want
        assert cat._resolve(locale, f"l{i}")[0] == want
        rich = json.loads(cat.resolve_rich_json(locale, f"l{i}", "{}", "[]"))
        assert rich["segments"] == [{"type": "text", "value": want}]
    # Intl refuses these; the browser shows no formatted text for them.
    for i, lit in enumerate(REFUSED, len(LITERALS)):
        assert oracle[(locale, lit)] is None and fraction_digits(lit) > 20, lit
        for message in (f"l{i}", f"g{i}"):
            refused(cat.format, locale, message)
        refused(cat.resolve_json, locale, f"l{i}")
        refused(cat._resolve, locale, f"l{i}")
        refused(cat.resolve_rich_json, locale, f"l{i}", "{}", "[]")
    refused(cat.format, locale, "later")
    many = "a {} b {} c {}".format(*(oracle[(locale, x)] for x in ("1000", "-3.50", "0.0")))
    assert cat.format(locale, "many") == many
    assert cat.format(locale, "nested") == oracle[(locale, "1000")]
    # The bundle keeps the literal's source text.
    bundle = doc["artifacts"][locale]
    for lit in ("-3.50", "007", "9007199254740993", "-" + BIG, REFUSED[0]):
        assert "{ " + lit + " }" in bundle


TIBETAN = str.maketrans("0123456789", "".join(chr(0x0F20 + d) for d in range(10)))
DZ_INFINITY = "\u0f42\u0fb2\u0f44\u0f66\u0f0b\u0f58\u0f7a\u0f51"


def test_the_issue_examples():
    # No oracle needed: the texts the browser runtime shows.
    for locale, want in [
        ("en", "1,000 -3.50 0.0 9,007,199,254,740,992 1.0000000000000000 12,345,678,901,234,567,000 \u221e -\u221e"),
        ("ru", ("1\u00a0000 -3,50 0,0 9\u00a0007\u00a0199\u00a0254\u00a0740\u00a0992 1,0000000000000000 "
                "12\u00a0345\u00a0678\u00a0901\u00a0234\u00a0567\u00a0000 \u221e -\u221e")),
        ("de", "1.000 -3,50 0,0 9.007.199.254.740.992 1,0000000000000000 12.345.678.901.234.567.000 \u221e -\u221e"),
        # Tibetan digits, grouped in twos above the thousands, and an
        # infinity sign of their own.
        ("dz", "1,000 -3.50 0.0 9,00,71,99,25,47,40,992 1.0000000000000000 1,23,45,67,89,01,23,45,67,000 "
               .translate(TIBETAN) + DZ_INFINITY + " -" + DZ_INFINITY),
    ]:
        source = ("m = { 1000 } { -3.50 } { 0.0 } { 9007199254740993 } { 1.0000000000000001 } "
                  "{ 12345678901234567890 } { " + BIG + " } { -" + BIG + " }\n")
        cat, _ = compile_doc(request([catalog("app.ftl", source, locale=locale)], active=[locale],
                                     packages=[{"name": "app", "source_locale": locale, "exports": []}]))
        assert cat.format(locale, "m") == want


SELECTS = """\
# @param {int} $n
num = { NUMBER($n, profile: "plain") }
# @param {int} $k
count = { $k ->
   [1000] thousand
   [1] one
  *[other] many { NUMBER($k, profile: "plain") }
}
# @param {Decimal} $x
dec = { $x ->
   [1.50] exact
  *[other] other
}
"""


def test_selectors_and_number_calls_are_unchanged():
    cat, _ = compile_doc(request([catalog("app.ftl", SELECTS)]))
    assert cat.format("en", "num", json.dumps({"n": ["int", "1000"]})) == "\u20681,000\u2069"
    assert cat.format("en", "count", json.dumps({"k": ["int", "1000"]})) == "thousand"
    assert cat.format("en", "count", json.dumps({"k": ["int", "1"]})) == "one"
    assert cat.format("en", "count", json.dumps({"k": ["int", "5"]})) == "many \u20685\u2069"
    assert cat.format("en", "dec", json.dumps({"x": ["decimal", "1.5"]})) == "exact"
    assert cat.format("en", "dec", json.dumps({"x": ["decimal", "1.50"]})) == "exact"
