"""Zone names (the specific non-location format, long and short) against
Node's Intl.DateTimeFormat (Node 20 carries ICU 78 with CLDR 48.0 and tz
2025c; ours are CLDR 48.2 and the pinned tzdata): every zone with names of
its own in CLDR, every zone with negative daylight saving in tzdata's main
form on both sides of each of its switches since 1900, 56 more zones in
winter and summer, and the daylight periods whose standard offset the
transitions around them do not show, each in 24 locales.  The offset
handed to us is the one the pinned tzdata gives; the differences that remain are listed in
KNOWN_DIFFERENCES with their reasons.  Skipped without node or with
another ICU than 78."""
import datetime
import importlib.resources
import json
import shutil
import subprocess
import sys
import tarfile
import zoneinfo

import pytest
from conftest import ROOT, SHARED_DATA

try:
    import _date_probe as probe
except ImportError:  # pragma: no cover
    probe = None

tzdata = pytest.importorskip("tzdata")
sys.path.insert(0, str(ROOT / "tools"))
import gen_tzdata  # (the rearguard periods)
from test_time_zone_data import UNSEEN_STANDARD_PERIODS

NODE = shutil.which("node")
pytestmark = [pytest.mark.skipif(probe is None, reason="the date probe extension is not built"),
              pytest.mark.skipif(NODE is None, reason="node is not installed"),
              pytest.mark.skipif(tzdata.__version__ != "2026.6", reason="the zone data is compiled from tzdata 2026.6")]

# The zones with names of their own in CLDR, with the IANA IDs that CLDR
# counts as the same zone.
OWN_NAMES = {
    "Etc/UTC": ["Etc/UTC", "UTC", "Etc/UCT", "Etc/Universal", "Etc/Zulu", "UCT", "Universal", "Zulu"],
    "Europe/London": ["Europe/London", "Europe/Belfast", "GB", "GB-Eire"],
    "Europe/Dublin": ["Europe/Dublin", "Eire"],
}
# Zones whose TZif files (tzdata's main form) carry negative daylight
# saving, links included.
NEGATIVE_DST = ["Europe/Dublin", "Eire", "Africa/Windhoek", "Africa/Casablanca", "Africa/El_Aaiun",
                "Europe/Prague", "Europe/Bratislava"]

# More zones, in winter and summer: daylight saving north and south, half
# and quarter hours, zones without a metazone, links that CLDR counts as
# zones of their own (Europe/Jersey), fixed offsets.  Etc/GMT, GMT and
# their links are left out: V8 takes them for UTC before ICU names them.
MORE_ZONES = [
    "America/New_York", "America/Chicago", "America/Denver", "America/Phoenix", "America/Los_Angeles",
    "America/Anchorage", "Pacific/Honolulu", "America/Vancouver", "America/St_Johns", "America/Halifax",
    "America/Sao_Paulo", "America/Argentina/Buenos_Aires", "America/Santiago", "America/Mexico_City",
    "America/Bogota", "America/Caracas", "America/Havana", "America/Nuuk", "America/Scoresbysund",
    "Atlantic/Azores", "Atlantic/Reykjavik", "Europe/Lisbon", "Europe/Paris", "Europe/Berlin", "Europe/Jersey",
    "Europe/Isle_of_Man", "Europe/Kyiv", "Europe/Moscow", "Europe/Istanbul", "Europe/Minsk", "Africa/Cairo",
    "Africa/Lagos", "Africa/Johannesburg", "Africa/Nairobi", "Asia/Jerusalem", "Asia/Tehran", "Asia/Dubai",
    "Asia/Karachi", "Asia/Kolkata", "Asia/Kathmandu", "Asia/Dhaka", "Asia/Bangkok", "Asia/Shanghai",
    "Asia/Hong_Kong", "Asia/Tokyo", "Asia/Seoul", "Australia/Sydney", "Australia/Adelaide", "Australia/Lord_Howe",
    "Pacific/Auckland", "Pacific/Chatham", "Pacific/Apia", "Pacific/Kiritimati", "Antarctica/Troll",
    "Etc/GMT-14", "Etc/GMT+12",
]

# Locales with zone names of their own (en-GB, en-IE, ga, gd), and others.
LOCALES = ["en", "en-GB", "en-IE", "ga", "gd", "cy", "de", "fr", "es", "it", "pt", "nl", "sv", "pl", "ru",
           "cs", "af", "ja", "zh", "ko", "ar", "he", "hi", "tr"]

SCRIPT = r"""
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = [];
for (const [zone, locales, instants] of cases) {
  const offset = new Intl.DateTimeFormat('en', {timeZone: zone, timeZoneName: 'longOffset'});
  const offsets = instants.map(t => offset.formatToParts(new Date(t * 1000)).find(p => p.type === 'timeZoneName').value);
  const names = {};
  for (const loc of locales) {
    names[loc] = {};
    for (const style of ['long', 'short']) {
      const f = new Intl.DateTimeFormat(loc, {timeZone: zone, timeZoneName: style});
      names[loc][style] = instants.map(t => f.formatToParts(new Date(t * 1000)).find(p => p.type === 'timeZoneName').value);
    }
  }
  out.push([offsets, names]);
}
process.stdout.write(JSON.stringify(out));
"""


def utc(*fields):
    return int(datetime.datetime(*fields, tzinfo=datetime.timezone.utc).timestamp())


def zone(name):
    with (importlib.resources.files("tzdata") / "zoneinfo" / name).open("rb") as f:
        return zoneinfo.ZoneInfo.from_file(f, key=name)


def offset_at(tz, t):
    return int(datetime.datetime.fromtimestamp(t, tz).utcoffset().total_seconds())


def switches(tz, lo, hi):
    """The instants in [lo, hi) at which the zone's offset or daylight
    flag changes (weekly scan, then bisection to the second)."""
    def state(t):
        local = datetime.datetime.fromtimestamp(t, tz)
        return local.utcoffset(), local.dst()

    out, step = [], 7 * 86400
    t, s = lo, state(lo)
    while t < hi:
        u = min(t + step, hi)
        su = state(u)
        while su != s:
            a, b = t, u  # state(a) == s, state(b) != s
            while b - a > 1:
                m = (a + b) // 2
                if state(m) == s:
                    a = m
                else:
                    b = m
            out.append(b)
            t, s = b, state(b)
        t, s = u, su
    return out


def node_offset(text):
    if text == "GMT":
        return 0
    sign = -1 if text[3] in "-\u2212" else 1
    parts = [int(p) for p in text[4:].split(":")]
    return sign * (parts[0] * 3600 + parts[1] * 60 + (parts[2] if len(parts) > 2 else 0))


def sides(instants):
    return sorted({x for t in instants for x in (t - 1, t)})


def cases():
    """[(zone, locales, instants)] of the differential."""
    out = []
    lo, hi = utc(1900, 1, 1), utc(2045, 1, 1)
    for zone_id in NEGATIVE_DST:
        tz = zone(zone_id)
        # The ends of the rearguard periods, where tzdata's main form has no
        # switch (Namibia's 24 October 2017).
        ends = [t for a, b, _ in rearguard_periods(zone_id) for t in (a, b) if t is not None]
        out.append((zone_id, LOCALES, sides(switches(tz, lo, hi) + ends)))
    for canonical, ids in OWN_NAMES.items():
        for zone_id in ids:
            if zone_id in NEGATIVE_DST:
                continue
            tz = zone(zone_id)
            if zone_id == canonical:
                instants = sides(switches(tz, lo, hi)) + [utc(y, m, 15, 12) for y in range(1900, 2045, 5)
                                                          for m in (1, 7)]
            else:
                instants = [utc(y, m, 15, 12) for y in (1950, 1970, 1971, 1975, 2000, 2025, 2040) for m in (1, 7)]
            out.append((zone_id, LOCALES, sorted(set(instants))))
    seasons = [utc(2025, 1, 15, 12), utc(2025, 7, 15, 12)]
    for zone_id in MORE_ZONES:
        out.append((zone_id, LOCALES, seasons))
    # Daylight time at the UTC offset of the standard time around it, on
    # both sides of its ends.
    for zones, start, stop in UNSEEN_STANDARD_PERIODS:
        a, b = gen_tzdata.utc_seconds(start), gen_tzdata.utc_seconds(stop)
        for zone_id in zones:
            out.append((zone_id, LOCALES, sides([a, b]) + [(a + b) // 2]))
    return out


def rearguard_periods(zone_id):
    root = importlib.resources.files("tzdata") / "zoneinfo"
    return gen_tzdata.rearguard_periods(root).get((root / zone_id).read_bytes(), [])


def run_node(case_list):
    run = subprocess.run([NODE, "-e", SCRIPT], input=json.dumps(case_list), capture_output=True, text=True,
                         check=True, timeout=300)
    return json.loads(run.stdout)


def differences(case_list):
    got = run_node(case_list)
    diffs = []
    for (zone_id, locales, instants), (offsets, names) in zip(case_list, got):
        tz = zone(zone_id)
        for i, t in enumerate(instants):
            ours_offset = offset_at(tz, t)
            for loc in locales:
                for style in ("long", "short"):
                    ours = probe.zone_name(loc, style, zone_id, ours_offset, t)
                    theirs = names[loc][style][i]
                    if ours != theirs:
                        diffs.append((zone_id, t, loc, style, ours, theirs, ours_offset, node_offset(offsets[i])))
    return diffs


# Where Node and we differ, and why: (zones, from, to (exclusive; None: open),
# reason).  Only instants at which Node's offset differs from the pinned
# tzdata's may be listed here.
KNOWN_DIFFERENCES = [
    (("Europe/Dublin", "Eire"), "1925-09-20 02:00", "1925-10-04 02:00",
     "tzdata 2026 ends Ireland's summer time of 1925 on 20 September, 2025c with Britain's on 4 October"),
    (("Africa/Casablanca", "Africa/El_Aaiun"), "2026-09-20 01:00", None,
     "tzdata 2026 puts Morocco on +00 all year from 20 September 2026, 2025c keeps +01 outside Ramadan"),
]


@pytest.fixture(scope="module")
def node_icu():
    run = subprocess.run([NODE, "-p", "process.versions.icu"], capture_output=True, text=True, check=True)
    major = run.stdout.strip().split(".")[0]
    if major != "78":
        pytest.skip(f"node carries ICU {run.stdout.strip()}; the comparison is with ICU 78 (CLDR 48.0)")


def known_reason(zone_id, t):
    for zones, start, stop, reason in KNOWN_DIFFERENCES:
        if zone_id in zones and t >= gen_tzdata.utc_seconds(start) and (
                stop is None or t < gen_tzdata.utc_seconds(stop)):
            return reason
    return None


def test_zone_names_agree_with_node(node_icu):
    case_list = cases()
    assert sum(len(locales) * len(instants) * 2 for _, locales, instants in case_list) > 100000
    unexplained = []
    for zone_id, t, loc, style, ours, theirs, ours_offset, node_offset_seen in differences(case_list):
        if known_reason(zone_id, t) is None or ours_offset == node_offset_seen:
            when = datetime.datetime.fromtimestamp(t, datetime.timezone.utc).isoformat()
            unexplained.append((zone_id, when, loc, style, ours, theirs))
    assert not unexplained, unexplained[:20]


def test_lists_are_complete():
    # Every zone whose TZif content is one with rearguard periods (links
    # included) is among the negative-DST zones compared.
    root = importlib.resources.files("tzdata") / "zoneinfo"
    with_periods = gen_tzdata.rearguard_periods(root)
    names = (importlib.resources.files("tzdata") / "zones").read_text().split()
    assert sorted(n for n in names if (root / n).read_bytes() in with_periods) == sorted(NEGATIVE_DST)


@pytest.mark.skipif(not (SHARED_DATA / "cldr-48.tar.gz").exists(), reason="../shared/data/cldr-48.tar.gz is absent")
def test_own_name_zones_are_those_of_the_archive():
    own, aliases = set(), {}
    with tarfile.open(SHARED_DATA / "cldr-48.tar.gz") as tar:
        for member in tar:
            parts = member.name.split("/")
            if len(parts) == 4 and parts[1] == "main" and parts[3] == "timeZoneNames.json":
                doc = json.load(tar.extractfile(member))["main"][parts[2]]["dates"]["timeZoneNames"]

                def walk(node, prefix):
                    for key, sub in node.items():
                        if isinstance(sub, dict) and sub.get("_type") == "zone":
                            if "long" in sub or "short" in sub:
                                own.add(prefix + key)
                        elif isinstance(sub, dict):
                            walk(sub, prefix + key + "/")
                walk(doc.get("zone", {}), "")
        tz = json.load(tar.extractfile("cldr-48/bcp47/timezone.json"))["keyword"]["u"]["tz"]
        for entry in tz.values():
            if isinstance(entry, dict) and "_alias" in entry:
                ids = entry["_alias"].split()
                aliases[ids[0]] = ids
    assert own == set(OWN_NAMES)
    names = set((importlib.resources.files("tzdata") / "zones").read_text().split())
    for canonical, ids in OWN_NAMES.items():
        assert sorted(ids) == sorted(i for i in aliases[canonical] if i in names)
