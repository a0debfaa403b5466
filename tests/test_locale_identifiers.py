"""Locale identifiers: canonicalize_locale and locale_direction, the strict
parser's four error kinds, the compiler's locale check, and a differential
test against Node's Intl (ICU 78 with CLDR 48.0) when node is installed."""
import json
import pathlib
import shutil
import subprocess

import pytest

from nuvio_core import _native

canonicalize_locale = _native.i18n.canonicalize_locale
locale_direction = _native.i18n.locale_direction

try:
    import _locale_probe as probe
except ImportError:  # pragma: no cover
    probe = None
needs_probe = pytest.mark.skipif(probe is None, reason="the locale probe extension is not built")

CANONICAL = [
    ("iw", "he"), ("iw-IL", "he-IL"), ("in", "id"), ("mo", "ro"), ("tl", "fil"), ("sh", "sr-Latn"),
    ("EN-latn-us", "en-Latn-US"), ("en", "en"), ("und", "und"),
    # A language rule keeps the subtags it does not name.
    ("sh-Cyrl", "sr-Cyrl"), ("sh-BA", "sr-Latn-BA"),
    # Rules that name a variant, and variants replaced and sorted.
    ("art-lojban", "jbo"), ("zh-guoyu", "zh"), ("en-heploc-fonipa", "en-alalc97-fonipa"),
    ("en-fonipa-1901", "en-1901-fonipa"),
    # Region aliases: one replacement, and several (the likely one is chosen).
    ("de-DD", "de-DE"), ("ru-SU", "ru-RU"), ("hy-SU", "hy-AM"), ("en-004", "en-AF"),
    # Script alias.
    ("en-Qaai", "en-Zinh"),
    # Extensions: canonical case and order; values stay as written, "true" goes.
    ("en-u-nu-latn-ca-buddhist", "en-u-ca-buddhist-nu-latn"),
    ("en-U-CA-Buddhist", "en-u-ca-buddhist"),
    ("en-u-ca-islamicc", "en-u-ca-islamicc"),
    ("en-u-ca-true", "en-u-ca"),
    ("en-u-ca-gregory-ca-buddhist", "en-u-ca-gregory"),
    ("en-T-EN-Latn-h0-hybrid", "en-t-en-latn-h0-hybrid"),
    ("en-x-foo-u-bar", "en-x-foo-u-bar"),
    ("en-b-ccc-a-aa", "en-a-aa-b-ccc"),
    ("en-z-zz-u-nu-latn-a-aa", "en-a-aa-u-nu-latn-z-zz"),
]


@pytest.mark.parametrize("text,expected", CANONICAL)
def test_canonicalize_locale(text, expected):
    assert canonicalize_locale(text) == expected
    assert canonicalize_locale(value=text) == expected


DIRECTIONS = [
    ("ar", "rtl"), ("he", "rtl"), ("iw", "rtl"), ("und-IL", "rtl"), ("pa-PK", "rtl"), ("sd", "rtl"),
    ("en-Arab", "rtl"), ("und-Hebr", "rtl"),
    ("en", "ltr"), ("ja", "ltr"), ("pa", "ltr"), ("sd-IN", "ltr"), ("ar-Latn", "ltr"), ("und-Hani", "ltr"),
    ("und", None), ("und-Zyyy", None), ("und-Brai", None), ("en-Qaaa", None),
]


@pytest.mark.parametrize("text,expected", DIRECTIONS)
def test_locale_direction(text, expected):
    assert locale_direction(text) == expected


LIBRARY_ERRORS = [
    ("en_US", "The given language subtag is invalid"),
    ("i-klingon", "The given language subtag is invalid"),
    ("root", "The given language subtag is invalid"),
    ("-en", "The given language subtag is invalid"),
    ("e", "The given language subtag is invalid"),
    ("en-", "Invalid subtag"),
    ("en--US", "Invalid subtag"),
    ("en-US-Latn", "Invalid subtag"),
    ("en-fonipa-fonipa", "Invalid subtag"),
    ("en-toolongvariant", "Invalid subtag"),
    ("en-\u00e9", "Invalid subtag"),
    ("en US", "The given language subtag is invalid"),
    ("en-u", "Invalid extension"),
    ("en-x", "Invalid extension"),
    ("en-t", "Invalid extension"),
    ("en-a", "Invalid extension"),
    ("en-u-ca-", "Invalid extension"),
    ("en-u-ca-toolongvalue", "Invalid extension"),
    ("en-t-h0", "Invalid extension"),
    ("en-u-ca-buddhist-u-nu-latn", "Duplicated extension"),
    ("en-a-aa-a-bb", "Duplicated extension"),
]


@pytest.mark.parametrize("text,kind", LIBRARY_ERRORS)
def test_parser_error_kinds(text, kind):
    quoted = json.dumps(text, ensure_ascii=False)
    for func in (canonicalize_locale, locale_direction):
        with pytest.raises(ValueError) as info:
            func(text)
        assert str(info.value) == f"invalid Unicode locale identifier {quoted}: {kind}"


def test_empty_and_wrong_types():
    for func in (canonicalize_locale, locale_direction):
        with pytest.raises(ValueError, match="^locale must not be empty$"):
            func("")
        with pytest.raises(TypeError, match="value"):
            func(5)
        with pytest.raises(TypeError):
            func()
        with pytest.raises(TypeError):
            func("en", value="en")


def test_error_text_escapes_the_locale():
    with pytest.raises(ValueError) as info:
        canonicalize_locale('a"b\n\u200b')
    assert str(info.value) == ('invalid Unicode locale identifier "a\\"b\\n\\u{200b}": '
                               "The given language subtag is invalid")


def test_docstrings():
    assert locale_direction.__text_signature__ == "(value)"
    assert canonicalize_locale.__text_signature__ == "(value)"
    assert locale_direction.__doc__ == (
        "Return the writing direction derived from a canonical locale's likely script.")
    assert canonicalize_locale.__doc__ == (
        "Parse a strict Unicode BCP 47 locale identifier and apply CLDR aliases.")


@needs_probe
@pytest.mark.parametrize("locale,context,expected", [
    ("en-US", "active_locales", None),
    ("en-us", "active_locales",
     ("I18N_LOCALE_NONCANONICAL", 'active_locales must use canonical locale "en-US", got "en-us"')),
    ("iw", 'package "p" source_locale',
     ("I18N_LOCALE_NONCANONICAL", 'package "p" source_locale must use canonical locale "he", got "iw"')),
    ("", "fallback locale",
     ("I18N_LOCALE_INVALID", 'fallback locale contains invalid locale "": The given language subtag is invalid')),
    ("en-u", "fallback locale",
     ("I18N_LOCALE_INVALID", 'fallback locale contains invalid locale "en-u": Invalid extension')),
])
def test_validate_locale(locale, context, expected):
    assert probe.validate_locale(locale, context) == expected


# --- differential test against Node's Intl ----------------------------------

NODE_TAGS = [
    "en", "EN-us", "iw", "iw-IL", "in", "mo", "tl", "sh", "sh-Cyrl", "no", "nb", "zh-TW", "zh-Hant-TW",
    "de-DD", "ru-SU", "hy-SU", "az-SU", "en-004", "und-Qaai", "sr-YU", "cmn", "zh-cmn", "zh-min-nan",
    "art-lojban", "zh-guoyu", "zh-hakka", "en-heploc", "el-polytoni", "fonipa", "ja-Latn-hepburn-heploc",
    "aar", "ara", "deu-CH", "und-Latn-AQ", "ku-Arab", "sgn-BR", "en-fonipa-1901", "und-BU", "my-BU",
    "pa-PK", "sd", "uz-AF", "ar-001", "es-419", "en-Latn-GB", "tw", "prs", "swc", "bh", "mo-MD",
    "en-u-nu-latn-ca-buddhist", "en-t-en-latn", "en-x-private", "en-a-aa-b-bb", "en-US-posix",
]
# Tags where Node's ICU and our CLDR 48.2 rows differ.
NODE_EXCEPTIONS: dict[str, str] = {
    "tw": "the 48.2 languageAlias row tw -> ak (macrolanguage) is not applied by Node's ICU",
    "bh": "the 48.2 languageAlias row bh -> bho (macrolanguage) is not applied by Node's ICU",
    "sgn-NO": "48.2 replaces it by nsi, Node's ICU by nsl",
    "en-US-posix": "ICU's own legacy rule turns the posix variant into -u-va-posix",
}

DATA = pathlib.Path(__file__).resolve().parent.parent / "src" / "locale" / "cldr_data.inc"


def data_tags():
    """Tags built from the compiled alias and likely-subtags rows: every
    alias source, every likely-subtags key, and every region and variant
    alias under und and en (those that parse)."""
    tags = []
    for line in DATA.read_text(encoding="utf-8").splitlines():
        parts = line.split("\t")
        if len(parts) < 3 or parts[0] != "G":
            continue
        kind, _, key = parts[1].partition("/")
        if kind in ("all", "lk"):
            tags.append(key)
        elif kind == "alr":
            tags += ["und-" + key, "en-" + key]
        elif kind == "alv":
            tags.append("en-" + key)
    out = []
    for tag in tags:
        try:
            canonicalize_locale(tag)
        except ValueError:
            continue
        out.append(tag)
    return out


LTR = set("""Aghb Ahom Armn Bali Bamu Bass Batk Beng Berf Bhks Bopo Brah Bugi Buhd Cakm Cans Cari Cham Cher Copt
Cpmn Cyrl Deva Diak Dogr Dsrt Dupl Egyp Elba Ethi Geor Glag Gong Gonm Goth Gran Grek Gujr Gukh Guru Hanb Hang Hani
Hano Hans Hant Hira Hluw Hmng Hmnp Ital Jamo Java Jpan Kali Kana Kawi Khmr Khoj Kits Knda Kore Krai Kthi Lana Laoo
Latn Lepc Limb Lina Linb Lisu Lyci Mahj Maka Marc Medf Mlym Modi Mong Mroo Mtei Mult Mymr Nagm Nand Newa Nshu Ogam
Olck Onao Orya Osge Osma Pauc Perm Phag Plrd Rjng Runr Saur Sgnw Shaw Shrd Sidd Sind Sinh Sora Soyo Sund Sunu Sylo
Tagb Takr Tale Talu Taml Tang Tavt Tayo Telu Tfng Tglg Thai Tibt Tirh Tnsa Todr Tols Toto Tutg Ugar Vaii Vith Wara
Wcho Xpeo Xsux Yiii Zanb""".split())
RTL = set("""Adlm Arab Armi Avst Chrs Cprt Elym Gara Hatr Hebr Hung Khar Lydi Mand Mani Mend Merc Mero Narb Nbat
Nkoo Orkh Ougr Palm Phli Phlp Phnx Prti Rohg Samr Sarb Sidt Sogd Sogo Syrc Thaa Yezi""".split())


def test_script_tables():
    assert len(LTR) == 140 and len(RTL) == 37 and not LTR & RTL
    for script in LTR:
        assert locale_direction("und-" + script) == "ltr"
    for script in RTL:
        assert locale_direction("und-" + script) == "rtl"


@pytest.mark.skipif(shutil.which("node") is None, reason="node is not installed")
def test_against_node_intl_on_the_alias_and_likely_rows():
    tags = data_tags()
    assert len(tags) > 8000
    script = (
        "const tags = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
        "const out = {};"
        "for (const t of tags) { try { const c = Intl.getCanonicalLocales(t)[0];"
        " out[t] = [c, new Intl.Locale(c).maximize().script || null]; }"
        " catch (e) { out[t] = null; } }"
        "process.stdout.write(JSON.stringify(out));")
    proc = subprocess.run(["node", "-e", script], input=json.dumps(tags), capture_output=True, text=True,
                          timeout=120, check=True)
    node = json.loads(proc.stdout)
    mismatches = []
    for tag in tags:
        if tag in NODE_EXCEPTIONS or node[tag] is None:
            continue
        canon, likely = node[tag]
        ours = canonicalize_locale(tag)
        if ours != canon:
            mismatches.append((tag, ours, canon))
        # Directions agree where Node's likely script is in a table and the
        # language is known (for und, our lookup stops at the region rows).
        if likely in LTR | RTL and not ours.startswith("und"):
            if locale_direction(tag) != ("rtl" if likely in RTL else "ltr"):
                mismatches.append((tag, locale_direction(tag), likely))
    assert not mismatches, mismatches[:20]


@pytest.mark.skipif(shutil.which("node") is None, reason="node is not installed")
def test_against_node_intl():
    script = (
        "const tags = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
        "const out = {};"
        "for (const t of tags) { try { const c = Intl.getCanonicalLocales(t)[0];"
        " out[t] = [c, new Intl.Locale(c).maximize().script || null]; }"
        " catch (e) { out[t] = null; } }"
        "process.stdout.write(JSON.stringify([process.versions.icu, out]));")
    proc = subprocess.run(["node", "-e", script], input=json.dumps(NODE_TAGS), capture_output=True,
                          text=True, timeout=60, check=True)
    icu, node = json.loads(proc.stdout)
    mismatches = []
    for tag in NODE_TAGS:
        if tag in NODE_EXCEPTIONS or node[tag] is None:
            continue
        canon, script = node[tag]
        ours = canonicalize_locale(tag)
        if ours != canon:
            mismatches.append((tag, ours, canon))
        # Node's likely script, looked up in the two script tables.
        direction = {"Arab": "rtl", "Hebr": "rtl", "Thaa": "rtl", "Syrc": "rtl", "Nkoo": "rtl",
                     "Adlm": "rtl", "Rohg": "rtl"}.get(script, "ltr")
        if script and not script.startswith("Z") and locale_direction(tag) != direction:
            mismatches.append((tag, locale_direction(tag), script))
    assert not mismatches, (icu, mismatches)


def test_long_identifiers_are_handled_in_one_pass():
    # 60,000 variants (360 KB) given in reverse order come back sorted; a
    # parser that inserted them one by one into a sorted list would take
    # seconds here.
    import itertools
    import string
    variants = ["".join(p) for p in itertools.islice(itertools.product(string.ascii_lowercase, repeat=5), 60000)]
    text = "en-" + "-".join(reversed(variants))
    assert canonicalize_locale(text) == "en-" + "-".join(variants)
    with pytest.raises(ValueError, match="Invalid subtag$"):
        canonicalize_locale(text + "-aaaaa")
    keywords = "en-u-" + "-".join(variants)
    assert canonicalize_locale(keywords) == "en-u-" + "-".join(variants)
