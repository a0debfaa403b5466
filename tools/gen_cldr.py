#!/usr/bin/env python3
"""Compile the CLDR JSON archive into the locale data of src/locale/.

Reads only ../shared/data/cldr-48.tar.gz (in place, with tarfile) and writes
src/locale/cldr_data.inc: one text blob of records, embedded as a C++ raw
string literal, read by src/locale/data.cpp.

Blob layout (UTF-8, one record a line, fields separated by TAB):

    V <cldr version>
    G <key> <value>            global (supplemental) record
    L <locale> <parent>        starts the records of one locale
    K <key> <value>            a record of the current locale

Locales are written parents first; each locale holds only the records whose
value differs from what it inherits, so a lookup walks the locale's parent
chain to the root "und".  Inside a value, U+001F separates list items and
U+001E separates a name from its item ("one\x1e{0} day").

The generator is built from sections: each section reads what it needs from
the archive and yields records; a later data kind adds a section of its own.
"""
from __future__ import annotations

import argparse
import json
import os
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_ARCHIVE = os.path.join(ROOT, "..", "shared", "data", "cldr-48.tar.gz")
DEFAULT_OUT = os.path.join(ROOT, "src", "locale", "cldr_data.inc")

US = "\x1f"  # list item separator
RS = "\x1e"  # name/value separator inside an item

# The numbering systems whose digits are compiled in.
DIGIT_SYSTEMS = (
    "adlm arab arabext beng cakm deva gujr guru hanidec hmnp java khmr knda laoo latn "
    "mlym mong mtei mymr nkoo olck orya tamldec telu thai tibt vaii"
).split()

PLURAL_ORDER = ("zero", "one", "two", "few", "many", "other")


class Archive:
    """The members that the sections read, taken in one sequential pass
    over the compressed archive (random access into a .tar.gz re-reads it
    from the start for every member)."""

    def __init__(self, path: str, wanted_main: set[str]):
        self.raw: dict[str, bytes] = {}
        with tarfile.open(path, "r:gz") as tar:
            for member in tar:
                if not member.isfile():
                    continue
                parts = member.name.split("/")
                keep = (len(parts) == 2 and parts[1].endswith(".json")) or \
                       (len(parts) == 3 and parts[1] == "supplemental") or \
                       (len(parts) == 4 and parts[1] == "main" and parts[3] in wanted_main)
                if keep:
                    self.raw["/".join(parts[1:])] = tar.extractfile(member).read()

    def json(self, rel: str):
        return json.loads(self.raw[rel])

    def has(self, rel: str) -> bool:
        return rel in self.raw

    def locales(self) -> list[str]:
        return sorted({name.split("/")[1] for name in self.raw
                       if name.startswith("main/") and name.endswith("/numbers.json")})


# ---------------------------------------------------------------------------
# Number patterns

NUMBER_CHARS = set("#0123456789,.@E+")


def split_pattern(pat: str):
    """Splits one CLDR number subpattern into (prefix, number, suffix),
    the affixes unquoted."""
    i = 0
    prefix = []
    n = len(pat)
    while i < n and pat[i] not in "#0123456789@,.":
        if pat[i] == "'":
            j = pat.index("'", i + 1)
            prefix.append("'" if j == i + 1 else pat[i + 1:j])
            i = j + 1
        else:
            prefix.append(pat[i])
            i += 1
    start = i
    while i < n and pat[i] in NUMBER_CHARS:
        i += 1
    number = pat[start:i]
    suffix = []
    while i < n:
        if pat[i] == "'":
            j = pat.index("'", i + 1)
            suffix.append("'" if j == i + 1 else pat[i + 1:j])
            i = j + 1
        else:
            suffix.append(pat[i])
            i += 1
    return "".join(prefix), number, "".join(suffix)


def grouping_sizes(pattern: str) -> tuple[int, int]:
    _, number, _ = split_pattern(pattern.split(";")[0])
    integer = number.split(".")[0]
    if "," not in integer:
        return 0, 0
    parts = integer.split(",")
    primary = len(parts[-1])
    secondary = len(parts[-2]) if len(parts) > 2 else 0
    if secondary == primary:
        secondary = 0
    return primary, secondary


def signed_template(pattern: str, marker: str) -> tuple[str, str]:
    """The plain and the signed template of a pattern: "{0}" stands for the
    number, "{1}" for the sign; `marker` ("%" or "¤") is kept as written."""
    subs = pattern.split(";")
    pre, _, suf = split_pattern(subs[0])
    plain = pre + "{0}" + suf
    if len(subs) > 1:
        npre, _, nsuf = split_pattern(subs[1])
        if "-" in npre:
            signed = npre.replace("-", "{1}", 1) + "{0}" + nsuf
        elif "-" in nsuf:
            signed = npre + "{0}" + nsuf.replace("-", "{1}", 1)
        else:
            signed = "{1}" + npre + "{0}" + nsuf
    else:
        signed = "{1}" + plain
    return plain, signed


def currency_records(cur: dict) -> str:
    """The standard currency template and its variant for symbols written
    with letters next to the number, of one numbering system."""
    std = currency_template(cur["standard"].split(";")[0])
    alpha = currency_template(cur.get("standard-alphaNextToNumber", cur["standard"]).split(";")[0])
    # The letter variant only adds space next to the number.  One that puts
    # the symbol on the other side was filled in from an ancestor (the
    # resolved files take a missing alternative from the root): the
    # locale's own pattern then gets the currency-spacing text between a
    # symbol and a number that touch.
    if (std.index("{1}") < std.index("{0}")) != (alpha.index("{1}") < alpha.index("{0}")):
        spacing = cur.get("currencySpacing", {})
        between = spacing.get("beforeCurrency", {}).get("insertBetween", "\u00a0")
        alpha = std.replace("{0}{1}", "{0}" + between + "{1}")
        between = spacing.get("afterCurrency", {}).get("insertBetween", "\u00a0")
        alpha = alpha.replace("{1}{0}", "{1}" + between + "{0}")
    return US.join([std, alpha])


def section_numbers(arc: Archive, loc: str, out: dict):
    """Per numbering system of the locale: its symbols ("sy/": decimal and
    group separators, minus, plus, percent and approximately signs, and the
    infinity sign), the
    grouping of its decimal pattern ("gr/"), its percent templates ("pc/",
    "%" standing for the system's percent sign) and its currency templates
    ("cu/").  The formatter takes the symbols and each pattern of the
    numbering system in use along the locale's chain, and the latn ones
    where no locale of the chain has them, as CLDR resolves them."""
    data = arc.json(f"main/{loc}/numbers.json")["main"][loc]["numbers"]
    out["nu"] = data["defaultNumberingSystem"]
    out["mg"] = data.get("minimumGroupingDigits", "1")
    for key, sym in data.items():
        if not key.startswith("symbols-numberSystem-"):
            continue
        nu = key[len("symbols-numberSystem-"):]
        out["sy/" + nu] = US.join([sym["decimal"], sym["group"], sym["minusSign"], sym["plusSign"],
                                  sym["percentSign"], sym["approximatelySign"], sym["infinity"]])
        p, s = grouping_sizes(data["decimalFormats-numberSystem-" + nu]["standard"])
        out["gr/" + nu] = f"{p},{s}"
        plain, signed = signed_template(data["percentFormats-numberSystem-" + nu]["standard"], "%")
        out["pc/" + nu] = US.join([plain, signed])
        out["cu/" + nu] = currency_records(data["currencyFormats-numberSystem-" + nu])


# The root carries, besides its latn data, data of its own for two
# numbering systems: the symbols of arab and arabext, and the percent and
# currency patterns of arab; everything else of theirs, and all of every
# other system, stands for the locale's own latn data.  The JSON form of
# the root lists latn only, so these records are taken from the locales
# that inherit them unchanged: the value that the most unrelated languages
# share (two languages share only what they inherit from the root).
ROOT_SYSTEM_RECORDS = ("sy/arab", "pc/arab", "cu/arab", "sy/arabext")


def root_system_records(flat: dict[str, dict]) -> dict[str, str]:
    out = {}
    for key in ROOT_SYSTEM_RECORDS:
        languages: dict[str, set] = {}
        for loc, rec in flat.items():
            if key in rec:
                languages.setdefault(rec[key], set()).add(loc.split("-")[0])
        ranked = sorted(languages.items(), key=lambda kv: -len(kv[1]))
        if not ranked or len(ranked[0][1]) < 2 or (len(ranked) > 1 and len(ranked[1][1]) == len(ranked[0][1])):
            raise ValueError(f"no value of {key} is shared by the most unrelated languages")
        out[key] = ranked[0][0]
    return out


def currency_template(pattern: str) -> str:
    pre, _, suf = split_pattern(pattern)
    return (pre + "{0}" + suf).replace("¤", "{1}")


def section_currencies(arc: Archive, loc: str, out: dict):
    data = arc.json(f"main/{loc}/currencies.json")["main"][loc]["numbers"]["currencies"]
    for code, entry in data.items():
        if "symbol" in entry:
            out["cs/" + code] = entry["symbol"]


def count_items(entry: dict, prefix: str) -> str | None:
    items = []
    for key, value in entry.items():
        if key.startswith(prefix):
            count = key[len(prefix):]
            if "-" in count:  # grammatical case or gender variants
                continue
            items.append((count, value))
    if not items:
        return None
    order = {c: i for i, c in enumerate(("0", "1") + PLURAL_ORDER)}
    items.sort(key=lambda kv: order.get(kv[0], 99))
    return US.join(c + RS + v for c, v in items)


# Unit identifier (without its category) -> category, over every locale.
UNIT_INDEX: dict[str, str] = {}


def section_units(arc: Archive, loc: str, out: dict):
    data = arc.json(f"main/{loc}/units.json")["main"][loc]["units"]
    for width in ("long", "short", "narrow"):
        for unit, entry in data.get(width, {}).items():
            if not isinstance(entry, dict):
                continue
            value = count_items(entry, "unitPattern-count-")
            if value is not None:
                category, _, bare = unit.partition("-")
                UNIT_INDEX.setdefault(bare, category)
                # Keyed without the category; the "ux/" index gives it back.
                out[f"u{width[0]}/{unit.partition('-')[2]}"] = value


LIST_TYPES = {
    "listPattern-type-standard": "and/wide",
    "listPattern-type-standard-short": "and/short",
    "listPattern-type-standard-narrow": "and/narrow",
    "listPattern-type-or": "or/wide",
    "listPattern-type-or-short": "or/short",
    "listPattern-type-or-narrow": "or/narrow",
}


def section_lists(arc: Archive, loc: str, out: dict):
    data = arc.json(f"main/{loc}/listPatterns.json")["main"][loc]["listPatterns"]
    for key, name in LIST_TYPES.items():
        if key in data:
            p = data[key]
            out["ls/" + name] = US.join([p["start"], p["middle"], p["end"], p["2"]])


def section_relative_day(arc: Archive, loc: str, out: dict):
    data = arc.json(f"main/{loc}/dateFields.json")["main"][loc]["dates"]["fields"]
    day = data.get("day", {})
    for direction in ("future", "past"):
        entry = day.get("relativeTime-type-" + direction)
        if entry:
            value = count_items(entry, "relativeTimePattern-count-")
            if value is not None:
                out["rd/" + direction] = value


# Each section: the main/<locale>/ file it reads and the function that
# turns it into records.  A new data kind (calendars, zones) adds a row.
LOCALE_SECTIONS = [
    ("numbers.json", section_numbers),
    ("currencies.json", section_currencies),
    ("units.json", section_units),
    ("listPatterns.json", section_lists),
    ("dateFields.json", section_relative_day),
]


# ---------------------------------------------------------------------------
# Supplemental data

def strip_samples(rule: str) -> str:
    return rule.split("@")[0].strip()


def global_records(arc: Archive) -> list[tuple[str, str]]:
    recs: list[tuple[str, str]] = []
    sup = lambda name: arc.json(f"supplemental/{name}.json")["supplemental"]

    parents = sup("parentLocales")["parentLocales"]["parentLocale"]
    for child in sorted(parents):
        recs.append(("pa/" + child, parents[child]))

    likely = sup("likelySubtags")["likelySubtags"]
    for key in sorted(likely):
        recs.append(("lk/" + key, likely[key]))

    alias = sup("aliases")["metadata"]["alias"]
    for kind, tag in (("languageAlias", "l"), ("scriptAlias", "s"), ("territoryAlias", "r"),
                      ("variantAlias", "v")):
        for key in sorted(alias[kind]):
            recs.append((f"al{tag}/{key}", alias[kind][key]["_replacement"]))

    for name, tag in (("plurals", "pc"), ("ordinals", "po")):
        rules = sup(name)["plurals-type-" + ("cardinal" if tag == "pc" else "ordinal")]
        for lang in sorted(rules):
            items = []
            for count in PLURAL_ORDER[:-1]:
                rule = rules[lang].get("pluralRule-count-" + count)
                if rule is not None and strip_samples(rule):
                    items.append(count + RS + strip_samples(rule))
            recs.append((f"{tag}/{lang}", US.join(items)))

    systems = sup("numberingSystems")["numberingSystems"]
    for nu in DIGIT_SYSTEMS:
        digits = systems[nu]["_digits"]
        assert len(digits) == 10, nu
        recs.append(("dg/" + nu, digits))

    fractions = sup("currencyData")["currencyData"]["fractions"]
    default = fractions["DEFAULT"]
    for code in sorted(fractions):
        row = fractions[code]
        if code == "DEFAULT" or row == default:
            continue
        recs.append(("cf/" + code, ",".join(row.get(k, "") for k in
                                            ("_digits", "_rounding", "_cashDigits", "_cashRounding"))))

    # Unit identifiers without their category, for the unit lookup (filled
    # by section_units, which runs first).
    for unit in sorted(UNIT_INDEX):
        recs.append(("ux/" + unit, UNIT_INDEX[unit]))
    return recs


# ---------------------------------------------------------------------------

def data_parent(loc: str, parents: dict, present: set) -> str | None:
    if loc == "und":
        return None
    while True:
        if loc in parents:
            loc = parents[loc]
        elif "-" in loc:
            loc = loc.rsplit("-", 1)[0]
        else:
            loc = "und"
        if loc == "root":
            loc = "und"
        if loc in present:
            return loc


def build(archive_path: str) -> str:
    arc = Archive(archive_path, {name for name, _ in LOCALE_SECTIONS})
    version = arc.json("cldr-core-package.json")["version"]
    parents = arc.json("supplemental/parentLocales.json")["supplemental"]["parentLocales"]["parentLocale"]
    locales = [l for l in arc.locales() if l != "root"]
    present = set(locales)

    flat: dict[str, dict] = {}
    for loc in locales:
        rec: dict[str, str] = {}
        for _, section in LOCALE_SECTIONS:
            section(arc, loc, rec)
        flat[loc] = rec
    flat["und"].update(root_system_records(flat))

    parent_of = {loc: data_parent(loc, parents, present) for loc in locales}
    return write_blob(version, global_records(arc), flat, parent_of)


def write_blob(version: str, global_rows, flat: dict[str, dict], parent_of: dict[str, str | None]) -> str:
    """The record lines: the version, the global rows, then each locale
    (parents first) with the values that differ from what its parent chain
    gives."""
    def resolved(loc: str | None, key: str):
        while loc is not None:
            if key in diffs[loc]:
                return diffs[loc][key]
            loc = parent_of[loc]
        return None

    # Parents first, so that a child's diff is taken against its parent's.
    def depth(loc):
        d = 0
        while parent_of[loc] is not None:
            loc = parent_of[loc]
            d += 1
        return d

    order = sorted(flat, key=lambda l: (depth(l), l))
    diffs: dict[str, dict] = {}
    for loc in order:
        diffs[loc] = {}
        for key in sorted(flat[loc]):
            value = flat[loc][key]
            if resolved(parent_of[loc], key) != value:
                diffs[loc][key] = value

    lines = ["V\t" + version]
    for key, value in global_rows:
        lines.append(f"G\t{key}\t{value}")
    for loc in order:
        lines.append(f"L\t{loc}\t{parent_of[loc] or ''}")
        for key in sorted(diffs[loc]):
            lines.append(f"K\t{key}\t{diffs[loc][key]}")
    for line in lines:
        if "\n" in line or "\r" in line or line.count("\t") > 2 or ")cldr\"" in line:
            raise ValueError("unexpected character in record: " + repr(line))
    return "\n".join(lines) + "\n"


def render_inc(blob: str) -> str:
    # Split into chunks well below compiler string-literal limits; the
    # chunks are concatenated by the compiler.
    out = ["// Generated by tools/gen_cldr.py from the CLDR JSON archive; do not edit.",
           "// clang-format off"]
    lines = blob.split("\n")
    current: list[str] = []
    size = 0
    chunks = []
    for line in lines[:-1]:
        current.append(line + "\n")
        size += len(line.encode()) + 1
        if size > 60000:
            chunks.append("".join(current))
            current, size = [], 0
    if current:
        chunks.append("".join(current))
    for chunk in chunks:
        out.append('R"cldr(' + chunk + ')cldr"')
    return "\n".join(out) + "\n"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--archive", default=DEFAULT_ARCHIVE)
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--stdout", action="store_true", help="write the .inc text to standard output")
    args = ap.parse_args(argv)
    text = render_inc(build(args.archive))
    if args.stdout:
        sys.stdout.write(text)
    else:
        with open(args.out, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
