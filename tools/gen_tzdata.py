"""Generates src/locale/tz_data.inc: every IANA time zone of the pinned
`tzdata` package (requirements-dev.txt) with its UTC offset, standard offset
and daylight flag over time, so the module never reads the machine's
zoneinfo files, which differ from machine to machine.

    python tools/gen_tzdata.py [--check]

Zones with identical TZif content (links, and zones that agree since 1970
in slim files) share one record.  For each record the generator keeps the
local time types, the transitions as (instant, type) and the POSIX TZ rule
of the file's footer, which governs instants after the last transition.

The standard offset of a daylight type is not in the TZif format; it is
taken from the nearest standard type before it in transition order, or
after it when the one before has the daylight offset itself.  Where both
have the daylight offset (a zone that moved its standard offset back by
the hour it went on daylight time, as Argentina did from October 1999 to
March 2000), it is one hour behind the daylight offset, the saving tzdata
gives every such period.

Standard offsets and daylight flags are written in the positive sense of
tzdata's rearguard form, which zone names follow (CLDR, ICU): the TZif files
of the main form give a few zones negative daylight saving (Irish Standard
Time as Dublin's standard time, with GMT one hour behind it as winter
"daylight" time), and REARGUARD below turns those periods round.

With --check the output is compared with the committed file instead of
written.
"""
import calendar
import datetime
import importlib.resources
import pathlib
import struct
import sys

import tzdata

OUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "locale" / "tz_data.inc"


def read_tzif(data):
    """Returns (types, transitions, footer) of the 64-bit part of a TZif file:
    types as (utoff, isdst), transitions as (instant, type index)."""
    if data[:4] != b"TZif":
        raise ValueError("not a TZif file")
    version = data[4]

    def header(at):
        counts = struct.unpack(">6l", data[at + 20:at + 44])
        return counts  # isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt

    isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt = header(0)
    if version < ord("2"):
        raise ValueError("version 1 TZif files are not supported")
    # Skip the 32-bit data block.
    at = 44 + timecnt * 5 + typecnt * 6 + charcnt + leapcnt * 8 + isstdcnt + isutcnt
    isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt = header(at)
    if leapcnt:
        raise ValueError("leap-second files are not supported")
    at += 44
    instants = struct.unpack(f">{timecnt}q", data[at:at + 8 * timecnt])
    at += 8 * timecnt
    indexes = data[at:at + timecnt]
    at += timecnt
    types = []
    for i in range(typecnt):
        utoff, isdst, _abbr = struct.unpack(">lBB", data[at + 6 * i:at + 6 * i + 6])
        types.append((utoff, bool(isdst)))
    at += 6 * typecnt + charcnt + isstdcnt + isutcnt
    footer = data[at:].strip(b"\n").decode("ascii")
    return types, list(zip(instants, indexes)), footer


def standard_offsets(types, transitions):
    """The standard offset in force with each transition (and before the
    first one).  For a daylight type it is the offset of the nearest
    standard type before it in transition order, unless that equals the
    daylight offset itself (a zone that moved to another standard offset
    while on daylight time), then the nearest standard type after it, and
    when that one equals the daylight offset too, one hour behind it: a
    daylight state never has its own offset as its standard offset."""
    order = [0] + [t for _, t in transitions]
    before, after = [None] * len(order), [None] * len(order)
    last = None
    for i, t in enumerate(order):
        if not types[t][1]:
            last = types[t][0]
        before[i] = last
    last = None
    for i in range(len(order) - 1, -1, -1):
        if not types[order[i]][1]:
            last = types[order[i]][0]
        after[i] = last
    out = []
    for i, t in enumerate(order):
        utoff, isdst = types[t]
        if not isdst:
            out.append(utoff)
        elif before[i] is not None and before[i] != utoff:
            out.append(before[i])
        elif after[i] is not None and after[i] != utoff:
            out.append(after[i])
        else:
            out.append(utoff - 3600)
    return out


# The periods in which tzdata's main form writes negative daylight saving
# and its rearguard form positive daylight saving for the same clocks, as
# the rearguard sections of the tz source give them: from the first instant
# (UTC, inclusive) to the second (exclusive; None: open), the standard
# offset is the third, and every other offset is daylight time.  Zones whose
# TZif content equals a listed zone's (links such as Eire) share its periods.
REARGUARD = {
    # Irish Standard Time in summer, GMT in winter, since the end of the
    # all-year IST of 1968-71.
    "Europe/Dublin": [("1971-10-31 02:00", None, 0)],
    # West Africa Time in winter, Central Africa Time as summer time,
    # until the 2017 act made Central Africa Time standard (24 October).
    "Africa/Windhoek": [("1994-03-20 22:00", "2017-10-23 22:00", 3600)],
    # +01 as summer time of +00 outside Ramadan, from the end of October
    # 2018.
    "Africa/Casablanca": [("2018-10-28 02:00", None, 0)],
    "Africa/El_Aaiun": [("2018-10-28 02:00", None, 0)],
    # GMT in the winter of 1946-47.
    "Europe/Prague": [("1946-12-01 02:00", "1947-02-23 02:00", 0)],
}

# From here on every daylight state with an offset behind its standard
# offset must lie in a period of REARGUARD.  Before, TZif files do not say
# which standard offset a wartime daylight offset belonged to, and the
# guess above misreads a few (CEST after MSK in 1941, for instance); those
# are not negative daylight saving.
CHECKED_FROM = 0  # 1970-01-01


def utc_seconds(text):
    return calendar.timegm(datetime.datetime.strptime(text, "%Y-%m-%d %H:%M").timetuple())


def rearguard_periods(root):
    """Zone content (TZif bytes) -> [(from, to or None, standard offset)]."""
    out = {}
    for name, periods in REARGUARD.items():
        out[(root / name).read_bytes()] = [(utc_seconds(a), utc_seconds(b) if b else None, std)
                                           for a, b, std in periods]
    return out


def posix_offset(seconds):
    """The POSIX TZ form of an offset east of UTC (hours west, [+-]h[:mm])."""
    west = -seconds
    sign = "-" if west < 0 else ""
    west = abs(west)
    text = f"{sign}{west // 3600}"
    if west % 3600:
        text += f":{west % 3600 // 60:02d}"
    return text


def split_posix(footer):
    """(std name, std offset, dst name, dst offset, start, end) of a POSIX
    TZ rule, offsets east of UTC; the last four None without daylight
    saving."""
    def name(at):
        if footer[at] == "<":
            end = footer.index(">", at) + 1
        else:
            end = at
            while end < len(footer) and footer[end].isalpha():
                end += 1
        return footer[at:end], end

    def offset(at):
        end = at
        while end < len(footer) and (footer[end] in "+-:" or footer[end].isdigit()):
            end += 1
        parts = footer[at:end].lstrip("+-").split(":")
        seconds = int(parts[0]) * 3600 + (int(parts[1]) * 60 if len(parts) > 1 else 0)
        return (seconds if footer[at] == "-" else -seconds), end

    std_name, at = name(0)
    std_off, at = offset(at)
    if at == len(footer):
        return std_name, std_off, None, None, None, None
    dst_name, at = name(at)
    dst_off = std_off + 3600
    if footer[at] != ",":
        dst_off, at = offset(at)
    start, end = footer[at + 1:].split(",")
    return std_name, std_off, dst_name, dst_off, start, end


def positive_footer(footer, standard):
    """The footer rule with daylight saving in the positive sense, for a
    period that stays open with `standard` as its standard offset."""
    if not footer:
        return footer
    std_name, std_off, dst_name, dst_off, start, end = split_posix(footer)
    if std_off == standard:
        return footer
    if dst_name is None or dst_off != standard or std_off - dst_off != 3600:
        raise ValueError(f"footer {footer!r} cannot be written with standard offset {standard}")
    # Daylight time starts at a local time written in standard time and
    # ends at one written in daylight time, so the dates swap with the roles.
    return f"{dst_name}{posix_offset(dst_off)}{std_name},{end},{start}"


def apply_rearguard(name, initial, steps, footer, periods):
    """Rewrites the (utoff, std, isdst) states of one zone inside its
    rearguard periods; steps are (instant, state) for every transition.
    Returns (initial state, steps, footer)."""
    steps = list(steps)
    for start, stop, standard in periods:
        if not steps or start < steps[0][0]:
            raise ValueError(f"{name}: a rearguard period before the first transition")
        for bound in (start, stop):
            if bound is None or any(at == bound for at, _ in steps):
                continue
            # A boundary without a transition: the state in force goes on.
            k = max(i for i, (at, _) in enumerate(steps) if at < bound)
            if k == len(steps) - 1 and footer and split_posix(footer)[2] is not None:
                raise ValueError(f"{name}: a rearguard boundary inside the footer's rule")
            steps.insert(k + 1, (bound, steps[k][1]))
        for i, (at, (utoff, _, _)) in enumerate(steps):
            if at >= start and (stop is None or at < stop):
                if utoff - standard not in (0, 3600):
                    raise ValueError(f"{name}: offset {utoff} at {at} in a rearguard period of {standard}")
                steps[i] = (at, (utoff, standard, utoff != standard))
        if stop is None:
            footer = positive_footer(footer, standard)
    for at, (utoff, std, isdst) in [(None, initial)] + steps:
        # Zone names tell daylight from standard time by the standard
        # offset: daylight time at its own standard offset would be named
        # as standard time.
        if isdst and utoff == std:
            raise ValueError(f"{name}: daylight time at {at} with no saving")
        if at is not None and at >= CHECKED_FROM and isdst and utoff < std:
            raise ValueError(f"{name}: negative daylight saving at {at} outside REARGUARD")
    return initial, steps, footer


def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def build():
    root = importlib.resources.files("tzdata") / "zoneinfo"
    names = (importlib.resources.files("tzdata") / "zones").read_text().split()
    records = {}  # content -> index
    record_list = []
    name_to_record = {}
    rearguard = rearguard_periods(root)
    for name in sorted(names):
        content = (root / name).read_bytes()
        types, transitions, footer = read_tzif(content)
        stds = standard_offsets(types, transitions)
        # States as (utoff, std, isdst); the initial one is the state before
        # the first transition.
        initial = (types[0][0], stds[0], types[0][1])
        every = [(instant, (types[t][0], stds[i + 1], types[t][1])) for i, (instant, t) in enumerate(transitions)]
        initial, every, footer = apply_rearguard(name, initial, every, footer, rearguard.get(content, []))
        steps = []
        for i, (instant, state) in enumerate(every):
            previous = steps[-1][1] if steps else initial
            # The last transition stays even when it changes nothing: the
            # footer's rule governs only the instants after it.
            if state == previous and i != len(every) - 1:
                continue
            steps.append((instant, state))
        key = (initial, tuple(steps), footer)
        if key not in records:
            records[key] = len(record_list)
            record_list.append(key)
        name_to_record[name] = records[key]

    state_table = {}
    state_list = []

    def state_index(s):
        if s not in state_table:
            state_table[s] = len(state_list)
            state_list.append(s)
        return state_table[s]

    lines = [
        f"// Generated by tools/gen_tzdata.py from tzdata {tzdata.__version__} "
        f"(IANA {tzdata.IANA_VERSION}); do not edit.",
        f'#define NUVIO_TZDATA_VERSION "{tzdata.IANA_VERSION}"',
    ]
    zone_rows = []
    step_rows = []
    for initial, steps, footer in record_list:
        first = len(step_rows)
        for instant, s in steps:
            step_rows.append((instant, state_index(s)))
        zone_rows.append((state_index(initial), first, len(steps), footer))
    lines.append("// States: UTC offset, standard offset (seconds), daylight flag.")
    lines.append("static const TzState kTzStates[] = {")
    for utoff, std, dst in state_list:
        lines.append(f"  {{{utoff}, {std}, {int(dst)}}},")
    lines.append("};")
    lines.append("// Transitions: instant (seconds since the epoch), state from then on.")
    lines.append("static const TzStep kTzSteps[] = {")
    row = []
    for instant, s in step_rows:
        row.append(f"{{{instant}, {s}}}")
        if len(row) == 6:
            lines.append("  " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("  " + ", ".join(row) + ",")
    lines.append("};")
    lines.append("// Zones: state before the first transition, first transition, count,")
    lines.append("// POSIX TZ rule for instants after the last transition.")
    lines.append("static const TzZone kTzZones[] = {")
    for initial, first, count, footer in zone_rows:
        lines.append(f"  {{{initial}, {first}, {count}, {c_string(footer)}}},")
    lines.append("};")
    lines.append("// Identifiers, links included, sorted byte-wise, with their zone.")
    lines.append("static const TzName kTzNames[] = {")
    for name in sorted(name_to_record, key=lambda n: n.encode()):
        lines.append(f"  {{{c_string(name)}, {name_to_record[name]}}},")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    text = build()
    if "--check" in sys.argv[1:]:
        if OUT.read_text(encoding="utf-8") != text:
            sys.exit(f"{OUT} differs from what tools/gen_tzdata.py generates")
        return
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
