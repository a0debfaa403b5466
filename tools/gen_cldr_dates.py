#!/usr/bin/env python3
"""Compile the calendar and time-zone data of the CLDR JSON archive.

Reads ../shared/data/cldr-48.tar.gz in place and writes
src/locale/cldr_dates.inc, read by src/locale/calendar_data.cpp.  The blob
has the record layout of tools/gen_cldr.py (V, G, L, K lines; locales
parents first, each holding only what differs from its parent).

Locale records, per calendar code C (gregorian "g", buddhist "bu", ...):

    C/M<ctx><w>  month names, ctx f (format) or s (stand-alone), w a/w/n
    C/D<ctx><w>  weekday names Sunday first, w a/w/n/s
    C/P<w>       "am" and "pm" texts, w a/w/n
    C/E<w>       era names: items "index\\x1ename", w a/w/n (for the
                 Japanese calendar the eras from Meiji on)
    C/X<w>       the Japanese eras before Meiji, items as C/E<w>: in full
                 for w a, for w w and n only the names that differ from the
                 abbreviated one (a missing name falls back to it)
    C/F          date formats short, medium, long
    C/T          date-time joining formats short, medium, long
    C/S          the date patterns of the ten field sets at three lengths
    C/H          time patterns hm, Hm, hms, Hms
    C/V          the same time patterns with the zone: the available
                 formats hmv, Hmv, hmsv, Hmsv (empty where the calendar
                 has none)
    C/W          the time formats long and full, which carry the zone's
                 short and long specific name
    C/Z          the Timezone append item
    C/Y          cyclic year names (Chinese and Dangi)
    C/N          numbering overrides of the C/S patterns: items
                 "slot\\x1eoverride" (slot 0..29 of C/S; the date formats
                 of C/F are the year_month_day slots 24..26), empty for none

A value "=" stands for the locale's Gregorian value of the same key.
    zg           hour format, GMT format, GMT zero format
    zn/<mz>      metazone names: long standard, long daylight, short
                 standard, short daylight (empty where absent)
    zo/<zone>    a zone's own names (Etc/UTC, Europe/London, ...), the
                 same four items

Global records:

    hc/<region or locale>   preferred hour symbol (h, H, K, k)
    cp/<region>             preferred calendar
    je                      start dates of the Japanese eras, by index:
                            "year-month-day" items (proleptic Gregorian)
    mz/<zone>               metazone periods: "mz\\x1efrom\\x1eto" items,
                            epoch seconds, empty for an open end; where
                            CLDR gives the period's standard and daylight
                            offsets, "\\x1estd\\x1edst" follows (seconds)
    za/<alias>              the CLDR zone id of an IANA alias
    zo                      the zones with names of their own in some
                            locale, U+001F between them
"""
from __future__ import annotations

import argparse
import calendar as pycal
import datetime
import json
import os
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_cldr  # noqa: E402  (parent chain and blob rendering)

ROOT = os.path.dirname(HERE)
DEFAULT_ARCHIVE = gen_cldr.DEFAULT_ARCHIVE
DEFAULT_OUT = os.path.join(ROOT, "src", "locale", "cldr_dates.inc")
US, RS = gen_cldr.US, gen_cldr.RS

# File name of the calendar package -> (calendar key in the JSON, code).
CALENDARS = [
    ("gregorian", "g"), ("buddhist", "bu"), ("chinese", "zh"), ("coptic", "co"),
    ("dangi", "da"), ("ethiopic", "et"), ("ethiopic-amete-alem", "ea"), ("hebrew", "he"),
    ("indian", "in"), ("islamic", "is"), ("islamic-civil", "ic"), ("islamic-rgsa", "ir"),
    ("islamic-tbla", "it"), ("islamic-umalqura", "iu"), ("japanese", "ja"), ("persian", "pe"),
    ("roc", "ro"),
]
CAL_FILES = {f"ca-{name}.json" for name, _ in CALENDARS}

WIDTH = {"abbreviated": "a", "wide": "w", "narrow": "n", "short": "s"}
DAY_KEYS = ("sun", "mon", "tue", "wed", "thu", "fri", "sat")

# Skeletons of the field sets at short, medium and long (year_month_day
# comes from the date formats).
FIELD_SETS = [
    ("year", ("y", "y", "y")),
    ("month", ("M", "MMM", "MMMM")),
    ("day", ("d", "d", "d")),
    ("weekday", ("E", "E", "EEEE")),
    ("year_month", ("yM", "yMMM", "yMMMM")),
    ("month_day", ("Md", "MMMd", "MMMMd")),
    ("day_weekday", ("Ed", "Ed", "EEEEd")),
    ("month_day_weekday", ("MEd", "MMMEd", "MMMMEEEEd")),
    ("year_month_day", None),
    ("year_month_day_weekday", ("yMEd", "yMMMEd", "yMMMMEEEEd")),
]


def value(v):
    return v["_value"] if isinstance(v, dict) else v


def widen(pattern: str, letters: str, count: int) -> str:
    """Sets every run of the given pattern letters (outside quotes) that
    writes a name to `count` letters."""
    out, i, quoted = [], 0, False
    while i < len(pattern):
        c = pattern[i]
        if c == "'":
            quoted = not quoted
            out.append(c)
            i += 1
            continue
        if not quoted and c in letters:
            j = i
            while j < len(pattern) and pattern[j] == c:
                j += 1
            run = j - i
            # A numeric month (M, MM; c, cc) stays numeric, as the
            # available format writes it: "M月" for a wide month stays
            # "M月", never "MMMM月".  Every E is a name.
            out.append(c * (count if run >= 3 or c == "E" else run))
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)


def match_skeleton(avail: dict, skel: str, era: bool) -> str | None:
    """The available format for a skeleton: for the calendars other than
    the Gregorian one its era form first ("GyMMM" for "yMMM"), then the
    skeleton itself, then the four-letter year form ("yyyyM")."""
    found = match_plain(avail, "G" + skel) if era and "y" in skel else None
    if found is None:
        found = match_plain(avail, skel)
    if found is None and skel.startswith("y"):
        # The calendars other than the Gregorian one key most of their
        # year formats by a four-letter year ("yyyyM", "yyyyMEd"): the
        # same fields, which a skeleton of one y asks for as well.
        found = match_plain(avail, "yyyy" + skel[1:])
    return found


def match_plain(avail: dict, skel: str) -> str | None:
    cands = [(skel, None, None)]
    if "EEEE" in skel:
        cands.append((skel.replace("EEEE", "E"), "Ec", 4))
    if "MMMM" in skel:
        cands.append((skel.replace("MMMM", "MMM"), "ML", 4))
    if "EEEE" in skel and "MMMM" in skel:
        cands.append((skel.replace("EEEE", "E").replace("MMMM", "MMM"), None, "both"))
    for key, letters, count in cands:
        if key in avail:
            pat = value(avail[key])
            if count == "both":
                pat = widen(widen(pat, "Ec", 4), "ML", 4)
            elif letters:
                pat = widen(pat, letters, count)
            return pat
    return None


def names(table: dict, keys) -> str:
    return US.join(table.get(k, "") for k in keys)


# Index of the first Japanese era written from the C/E records (Meiji);
# the eras before it are the C/X records.
MEIJI = 232
ERA_WIDTHS = (("eraAbbr", "a"), ("eraNames", "w"), ("eraNarrow", "n"))


def era_records(eras: dict, out: dict, code: str):
    """The era names of one calendar by width.  Every era of the archive
    is kept: the Japanese eras before Meiji go to the C/X records, whose
    wide and narrow names fall back to the abbreviated one (as CLDR's root
    aliases those widths to it), so only the names that differ are stored
    for them."""
    tables = {w: eras.get(key) or {} for key, w in ERA_WIDTHS}
    for key, w in ERA_WIDTHS:
        table = tables[w]
        if not table:
            continue
        keys = sorted((k for k in table if k.isdigit()), key=int)
        if code == "ja":
            keys = [k for k in keys if int(k) >= MEIJI]
        out[f"{code}/E{w}"] = US.join(k + RS + table[k] for k in keys)
    if code != "ja" or not tables["a"]:
        return
    abbr = tables["a"]
    for key, w in ERA_WIDTHS:
        table = tables[w]
        old = sorted((k for k in table if k.isdigit() and int(k) < MEIJI), key=int)
        if w != "a":
            old = [k for k in old if table[k] != abbr.get(k)]
        # Written also when empty, so that a locale never takes a parent's
        # list in place of its own abbreviated names.
        out[f"{code}/X{w}"] = US.join(k + RS + table[k] for k in old)


def numbers_of(v) -> str:
    """The numbering override that a pattern carries ("y=jpanyear",
    "hanidec", ...), or ""."""
    return v.get("_numbers", "") if isinstance(v, dict) else ""


# The Japanese year numbering: its first year is written "元".
JAPANESE_YEAR = "y=jpanyear"


def field_set_patterns(df: dict, avail: dict, code: str) -> list[tuple[str, str]]:
    """The patterns of the thirty C/S slots (ten field sets at three
    lengths) with the numbering override of each."""
    lengths = ("short", "medium", "long")
    slots = []
    for name, skels in FIELD_SETS:
        for i in range(3):
            if skels is None:
                v = df.get(lengths[i], "")
                slots.append((value(v), numbers_of(v)))
                continue
            pat = match_skeleton(avail, skels[i], code != "g")
            if pat is None:
                # The year-month-day form would write fields that the field
                # set does not ask for (a day in a year-month text) or leave
                # out one it asks for.
                raise ValueError(f"calendar {code}: no available format for the {name} field set ({skels[i]})")
            slots.append((calendar_year(pat), ""))
    if code == "ja" and any(numbers_of(df.get(k)) == JAPANESE_YEAR for k in lengths):
        # The available formats carry no numbering: where the locale's date
        # formats number the era year by the Japanese year numbering, every
        # field-set pattern that writes the year before 年 does the same.
        slots = [(pat, nu or (JAPANESE_YEAR if year_before_nen(pat) else "")) for pat, nu in slots]
    return slots


def literal_join(join: str) -> str:
    """A joining pattern ("{1}, {0}") whose text between the placeholders
    holds letters outside quotes, with that text quoted.  Its text is
    words, never fields: a few locales' older calendar data leave "at"
    unquoted (bs "{1} u {0}", cy "{1} am {0}", vi "{1} l'ú'c {0}"), which
    would write an extended year, a day period and minutes, or a weekday
    number, into a date-time."""
    pieces, text, quoted, i = [], [], False, 0
    bare_letter = False
    while i < len(join):
        c = join[i]
        if not quoted and join[i:i + 3] in ("{0}", "{1}"):
            pieces.append("".join(text))
            pieces.append(join[i:i + 3])
            text = []
            i += 3
            continue
        if c == "'":
            if join[i + 1:i + 2] == "'":
                text.append("'")
                i += 2
                continue
            quoted = not quoted
        else:
            bare_letter = bare_letter or (not quoted and c.isascii() and c.isalpha())
            text.append(c)
        i += 1
    if not bare_letter:
        return join
    pieces.append("".join(text))
    out = []
    for piece in pieces:
        if piece in ("{0}", "{1}") or not any(ch.isalpha() or ch == "'" for ch in piece):
            out.append(piece)
        else:
            out.append("'" + piece.replace("'", "''") + "'")
    return "".join(out)


def calendar_year(pattern: str) -> str:
    """The pattern with every Y (outside quotes) written y.  A few locales'
    year formats (ksh "Y-MM", gd "LLL Y") carry the year of the week-based
    calendar where their skeleton asks for the calendar year, which would
    put the last days of December into the next year ("Dùbh 2025" for
    2024-12-30)."""
    out, quoted = [], False
    for c in pattern:
        if c == "'":
            quoted = not quoted
        out.append("y" if c == "Y" and not quoted else c)
    return "".join(out)


def year_before_nen(pattern: str) -> bool:
    """True when a run of y (outside quotes) is followed by 年."""
    quoted = False
    for i, c in enumerate(pattern):
        if c == "'":
            quoted = not quoted
        elif not quoted and c == "y" and pattern[i + 1:i + 2] == "年":
            return True
    return False


def numbering_records(slots: list[tuple[str, str]], out: dict, code: str):
    """C/N: the slots whose pattern carries a numbering override.  Written
    also when empty, so that a locale never takes a parent's overrides."""
    out[f"{code}/N"] = US.join(f"{i}{RS}{nu}" for i, (_, nu) in enumerate(slots) if nu)


def calendar_records(cal: dict, out: dict, code: str):
    months = cal.get("months", {})
    for ctx, c in (("format", "f"), ("stand-alone", "s")):
        for width, w in WIDTH.items():
            table = months.get(ctx, {}).get(width)
            if table:
                keys = sorted((k for k in table if k.isdigit()), key=int)
                if "7-yeartype-leap" in table:
                    keys.append("7-yeartype-leap")
                out[f"{code}/M{c}{w}"] = names(table, keys)
    days = cal.get("days", {})
    for ctx, c in (("format", "f"), ("stand-alone", "s")):
        for width, w in WIDTH.items():
            table = days.get(ctx, {}).get(width)
            if table:
                out[f"{code}/D{c}{w}"] = names(table, DAY_KEYS)
    periods = cal.get("dayPeriods", {}).get("format", {})
    for width, w in WIDTH.items():
        table = periods.get(width)
        if table and width != "short":
            out[f"{code}/P{w}"] = table.get("am", "") + US + table.get("pm", "")
    era_records(cal.get("eras", {}), out, code)
    df = cal.get("dateFormats", {})
    out[f"{code}/F"] = US.join(value(df.get(k, "")) for k in ("short", "medium", "long"))
    dtf = cal.get("dateTimeFormats", {})
    out[f"{code}/T"] = US.join(literal_join(value(dtf.get(k, "{1} {0}"))) for k in ("short", "medium", "long"))
    avail = {k: v for k, v in dtf.get("availableFormats", {}).items() if "-alt-" not in k}
    slots = field_set_patterns(df, avail, code)
    out[f"{code}/S"] = US.join(pat for pat, _ in slots)
    numbering_records(slots, out, code)
    out[f"{code}/H"] = US.join(value(avail.get(k, d)) for k, d in
                               (("hm", "h:mm a"), ("Hm", "HH:mm"), ("hms", "h:mm:ss a"), ("Hms", "HH:mm:ss")))
    out[f"{code}/V"] = US.join(value(avail.get(k, "")) for k in ("hmv", "Hmv", "hmsv", "Hmsv"))
    tf = cal.get("timeFormats", {})
    out[f"{code}/W"] = US.join(value(tf.get(k, "")) for k in ("long", "full"))
    out[f"{code}/Z"] = dtf.get("appendItems", {}).get("Timezone", "{0} {1}")
    years = cal.get("cyclicNameSets", {}).get("years", {}).get("format", {}).get("abbreviated")
    if years:
        out[f"{code}/Y"] = names(years, [str(i) for i in range(1, 61)])


def specific_names(entry: dict) -> tuple[str, str, str, str]:
    """The specific non-location names of a metazone or zone entry: long
    standard, long daylight, short standard, short daylight."""
    lng, sht = entry.get("long", {}), entry.get("short", {})
    return lng.get("standard", ""), lng.get("daylight", ""), sht.get("standard", ""), sht.get("daylight", "")


def own_zone_entries(node: dict, prefix: str = ""):
    """(zone id, entry) of the "zone" tree of timeZoneNames, nested by the
    parts of the id; an entry is a dict carrying "_type": "zone"."""
    for key, sub in node.items():
        if not isinstance(sub, dict):
            continue
        if sub.get("_type") == "zone":
            yield prefix + key, sub
        else:
            yield from own_zone_entries(sub, prefix + key + "/")


def zone_records(tzn: dict, out: dict):
    out["zg"] = US.join((tzn.get("hourFormat", "+HH:mm;-HH:mm"), tzn.get("gmtFormat", "GMT{0}"),
                         tzn.get("gmtZeroFormat", "GMT")))
    for mz, entry in sorted(tzn.get("metazone", {}).items()):
        row = specific_names(entry)
        if any(row):
            out["zn/" + mz] = US.join(row)
    # A zone's own names come before its metazone's (British Summer Time
    # for Europe/London rather than the GMT metazone's names).
    for zone, entry in sorted(own_zone_entries(tzn.get("zone", {}))):
        row = specific_names(entry)
        if any(row):
            out["zo/" + zone] = US.join(row)


class Archive:
    def __init__(self, path: str):
        self.main: dict[str, dict[str, bytes]] = {}
        self.raw: dict[str, bytes] = {}
        wanted = CAL_FILES | {"timeZoneNames.json"}
        with tarfile.open(path, "r:gz") as tar:
            for member in tar:
                if not member.isfile():
                    continue
                parts = member.name.split("/")
                if len(parts) == 4 and parts[1] == "main" and parts[3] in wanted:
                    self.main.setdefault(parts[2], {})[parts[3]] = tar.extractfile(member).read()
                elif (len(parts) == 3 and parts[1] in ("supplemental", "bcp47")) or \
                        (len(parts) == 2 and parts[1].endswith(".json")):
                    self.raw["/".join(parts[1:])] = tar.extractfile(member).read()

    def json(self, rel: str):
        return json.loads(self.raw[rel])


def japanese_era_starts(eras: dict) -> str:
    """The start dates of the Japanese eras in index order.  The calendar
    is the Gregorian one counted from the start of each era, so the era of
    a date follows from these alone and never from the machine's ICU."""
    starts = []
    for i in range(len(eras)):
        y, m, d = (int(x) for x in eras[str(i)]["_start"].split("-"))
        if starts and (y, m, d) <= starts[-1]:
            raise ValueError(f"Japanese era {i} does not start after the one before it")
        starts.append((y, m, d))
    return US.join(f"{y}-{m}-{d}" for y, m, d in starts)


def epoch(text: str) -> str:
    d = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M").replace(tzinfo=datetime.timezone.utc)
    return str(pycal.timegm(d.utctimetuple()))


def offset_seconds(text: str) -> str:
    """"+01", "-08", "+05:30" as seconds east of UTC."""
    sign = -1 if text[0] == "-" else 1
    hours, _, minutes = text[1:].partition(":")
    return str(sign * (int(hours) * 3600 + int(minutes or 0) * 60))


def global_records(arc: Archive) -> list[tuple[str, str]]:
    recs = []
    sup = lambda name: arc.json(f"supplemental/{name}.json")["supplemental"]
    for key, row in sorted(sup("timeData")["timeData"].items()):
        recs.append(("hc/" + key.replace("_", "-"), row["_preferred"]))
    for key, cals in sorted(sup("calendarPreferenceData")["calendarPreferenceData"].items()):
        recs.append(("cp/" + key, cals[0] if isinstance(cals, list) else cals.split()[0]))

    def walk(node, prefix):
        for name, sub in node.items():
            zone = prefix + name
            if isinstance(sub, list):
                items = []
                for use in sub:
                    u = use["usesMetazone"]
                    fields = [u["_mzone"], epoch(u["_from"]) if "_from" in u else "",
                              epoch(u["_to"]) if "_to" in u else ""]
                    if "_stdOffset" in u or "_dstOffset" in u:
                        fields += [offset_seconds(u["_stdOffset"]), offset_seconds(u["_dstOffset"])]
                    items.append(RS.join(fields))
                recs.append(("mz/" + zone, US.join(items)))
            else:
                walk(sub, zone + "/")
    walk(sup("metaZones")["metaZones"]["metazoneInfo"]["timezone"], "")

    recs.append(("je", japanese_era_starts(sup("calendarData")["calendarData"]["japanese"]["eras"])))

    tz = arc.json("bcp47/timezone.json")["keyword"]["u"]["tz"]
    aliases = {}
    for key, entry in tz.items():
        if not isinstance(entry, dict) or "_alias" not in entry:
            continue
        ids = entry["_alias"].split()
        for other in ids[1:]:
            aliases[other] = ids[0]
    for key in sorted(aliases):
        recs.append(("za/" + key, aliases[key]))
    return recs


def own_zone_list(flat: dict[str, dict]) -> tuple[str, str]:
    """The global record of the zones that have names of their own in some
    locale, so that other zones skip the lookup."""
    zones = sorted({key[3:] for rec in flat.values() for key in rec if key.startswith("zo/")})
    return "zo", US.join(zones)


def locale_files(arc: Archive, loc: str) -> dict[str, bytes]:
    """The files of a locale.  The archive keeps the root's Buddhist,
    Chinese, Coptic, Dangi, Indian, Japanese and ROC calendars under
    main/root/ and its other data under main/und/: both are the root "und",
    which every locale without a calendar of its own inherits."""
    files = dict(arc.main[loc])
    if loc == "und":
        for name, raw in arc.main.get("root", {}).items():
            files.setdefault(name, raw)
    return files


def build(archive_path: str) -> str:
    arc = Archive(archive_path)
    version = arc.json("cldr-core-package.json")["version"]
    parents = arc.json("supplemental/parentLocales.json")["supplemental"]["parentLocales"]["parentLocale"]
    locales = sorted(l for l in arc.main if l != "root" and "ca-gregorian.json" in arc.main[l])
    present = set(locales)
    flat: dict[str, dict] = {}
    for loc in locales:
        rec: dict[str, str] = {}
        files = locale_files(arc, loc)
        for name, code in CALENDARS:
            raw = files.get(f"ca-{name}.json")
            if raw is None:
                continue
            # One locale per file (the root's files name it "root").
            cal = next(iter(json.loads(raw)["main"].values()))["dates"]["calendars"][name]
            calendar_records(cal, rec, code)
        for key in list(rec):
            code, _, rest = key.partition("/")
            if code != "g" and rec.get("g/" + rest) == rec[key]:
                rec[key] = "="
        if "timeZoneNames.json" in files:
            zone_records(json.loads(files["timeZoneNames.json"])["main"][loc]["dates"]["timeZoneNames"], rec)
        flat[loc] = rec

    parent_of = {loc: gen_cldr.data_parent(loc, parents, present) for loc in locales}
    return gen_cldr.write_blob(version, global_records(arc) + [own_zone_list(flat)], flat, parent_of)


def render_inc(blob: str) -> str:
    text = gen_cldr.render_inc(blob)
    return text.replace("tools/gen_cldr.py", "tools/gen_cldr_dates.py", 1)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--archive", default=DEFAULT_ARCHIVE)
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--stdout", action="store_true")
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
