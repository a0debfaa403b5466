"""A number literal placeable resolves as the browser runtime writes it: the
locale's decimal format (separators, grouping, digits of the locale's
default numbering system, sign texts) with exactly the fraction digits that
the literal writes.  node's Intl.NumberFormat with minimum = maximum =
written fraction digits is the oracle, over a table of locales and
literals; every resolution method and both resolver roads (prepared and
general) give the same text.  Selectors, NUMBER calls and the bundle text
(the literal's source) do not change."""
import json
import shutil
import subprocess

import pytest

from _catalog_compile_util import catalog, compile_doc, request

LOCALES = ["en", "ru", "de", "fr", "ja", "ar", "ar-EG", "fa", "hi", "mr", "bn", "es", "pl", "de-CH", "sv", "my",
           # A numbering-system keyword chooses the digits, as in Intl.
           "hi-u-nu-deva", "ar-u-nu-latn", "th-u-nu-thai"]

LITERALS = [
    "0", "1", "1000", "10000", "-1000000", "-3.50", "0.0", "-0", "-0.00", "007", "-007.50", "00.10",
    "1234567.891", "0.000001", "3.14159265358979323846264338327950288",
    # Beyond double precision: the written digits stay.
    "12345678901234567890.123", "99999999999999999999999",
]


def node_texts(pairs):
    """Intl.NumberFormat(locale, {min = max = written fraction digits}) of
    each (locale, literal), the literal handed over as its text (exact);
    None where node refuses the count of fraction digits."""
    script = """
const pairs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = pairs.map(([loc, lit]) => {
  const n = (lit.split('.')[1] || '').length;
  try {
    return new Intl.NumberFormat(loc, {minimumFractionDigits: n, maximumFractionDigits: n}).format(lit);
  } catch (e) {
    return null;  // node 20 takes at most 20 fraction digits
  }
});
process.stdout.write(JSON.stringify(out));
"""
    r = subprocess.run(["node", "-e", script], input=json.dumps(pairs), capture_output=True, text=True,
                       check=True, timeout=60)
    return json.loads(r.stdout)


def literal_catalog(locale):
    lines = [f"l{i} = {{ {lit} }}" for i, lit in enumerate(LITERALS)]
    # A message reference sends the pattern down the general resolver.
    lines += [f"g{i} = {{ {lit} }}{{ empty }}" for i, lit in enumerate(LITERALS)]
    lines += ["empty = {\"\"}", "many = a { 1000 } b { -3.50 } c { 0.0 }", "nested = { { 1000 } }"]
    source = "\n".join(lines) + "\n"
    cat, doc = compile_doc(request([catalog("app.ftl", source, locale=locale)], active=[locale],
                                   packages=[{"name": "app", "source_locale": locale, "exports": []}]))
    return cat, doc


@pytest.fixture(scope="module")
def oracle():
    if shutil.which("node") is None:
        pytest.skip("node is not installed: Intl.NumberFormat is the oracle of these tests")
    pairs = [[loc, lit] for loc in LOCALES for lit in LITERALS + ["1000", "-3.50", "0.0"]]
    return dict(zip(map(tuple, pairs), node_texts(pairs)))


@pytest.mark.parametrize("locale", LOCALES)
def test_literals_resolve_like_intl(oracle, locale):
    cat, doc = literal_catalog(locale)
    checked = 0
    for i, lit in enumerate(LITERALS):
        want = oracle[(locale, lit)]
        if want is None:
            continue
        checked += 1
        assert cat.format(locale, f"l{i}") == want, (locale, lit)
        assert cat.format(locale, f"g{i}") == want, (locale, lit)
        assert json.loads(cat.resolve_json(locale, f"l{i}"))["text"] == want
        assert cat._resolve(locale, f"l{i}")[0] == want
        rich = json.loads(cat.resolve_rich_json(locale, f"l{i}", "{}", "[]"))
        assert rich["segments"] == [{"type": "text", "value": want}]
    assert checked >= len(LITERALS) - 1
    many = "a {} b {} c {}".format(*(oracle[(locale, x)] for x in ("1000", "-3.50", "0.0")))
    assert cat.format(locale, "many") == many
    assert cat.format(locale, "nested") == oracle[(locale, "1000")]
    # The bundle keeps the literal's source text.
    assert "{ -3.50 }" in doc["artifacts"][locale] and "{ 007 }" in doc["artifacts"][locale]


def test_the_issue_example():
    # No oracle needed: the texts the browser runtime shows; more fraction
    # digits than node takes are kept too.
    pi = "3.14159265358979323846264338327950288"
    for locale, want in [("en", "1,000 -3.50 0.0 " + pi), ("ru", "1\u00a0000 -3,50 0,0 " + pi.replace(".", ",")),
                         ("de", "1.000 -3,50 0,0 " + pi.replace(".", ","))]:
        source = "m = { 1000 } { -3.50 } { 0.0 } { " + pi + " }\n"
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
