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
after it when the one before has the daylight offset itself.  With --check the output is compared with the
committed file instead of written.
"""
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
    while on daylight time), then the nearest standard type after it."""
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
            out.append(before[i] if before[i] is not None else (after[i] if after[i] is not None else utoff))
    return out


def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def build():
    root = importlib.resources.files("tzdata") / "zoneinfo"
    names = (importlib.resources.files("tzdata") / "zones").read_text().split()
    records = {}  # content -> index
    record_list = []
    name_to_record = {}
    for name in sorted(names):
        types, transitions, footer = read_tzif((root / name).read_bytes())
        stds = standard_offsets(types, transitions)
        # States as (utoff, std, isdst); index 0 is the state before the first
        # transition.
        states = [(types[0][0], stds[0], types[0][1])]
        steps = []
        for i, (instant, t) in enumerate(transitions):
            state = (types[t][0], stds[i + 1], types[t][1])
            previous = steps[-1][1] if steps else states[0]
            # The last transition stays even when it changes nothing: the
            # footer's rule governs only the instants after it.
            if state == previous and i != len(transitions) - 1:
                continue
            steps.append((instant, state))
        key = (states[0], tuple(steps), footer)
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
