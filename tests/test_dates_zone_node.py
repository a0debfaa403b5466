"""Where the zone name stands in a date-time, against Node's
Intl.DateTimeFormat (Node 20 carries ICU 78 with CLDR 48.0): the zone goes
with the time before the date joins it, so that no locale glues it to the
date, also where the locale's append item puts the zone first (zh "{1}{0}",
my and yi "{1} {0}").

Every locale whose Gregorian append item puts the zone first, and a sample
of others, at three lengths with short and long zone names.  A case is
compared where ICU's data agrees with ours on everything but the zone's
place: Node's date with the Intl options that give our date text, its time
alone, the zone's name and the date-time without the zone all equal ours,
and ICU keeps the time's layout when a zone is asked for (ja, th, lo and
fr-BE write times with a long zone name in words there).  Skipped without
node."""
import json
import shutil
import subprocess
import tarfile

import pytest
from conftest import SHARED_DATA

try:
    import _date_probe as probe
except ImportError:  # pragma: no cover
    probe = None

NODE = shutil.which("node")
ARCHIVE = SHARED_DATA / "cldr-48.tar.gz"
pytestmark = [pytest.mark.skipif(probe is None, reason="the date probe extension is not built"),
              pytest.mark.skipif(NODE is None, reason="node is not installed"),
              pytest.mark.skipif(not ARCHIVE.exists(), reason="../shared/data/cldr-48.tar.gz is absent")]

# Zones put after the time, in brackets or parentheses, before it, with
# other words around it, in other scripts and numbering systems.
OTHERS = ["en", "de", "fr", "es", "ca", "hr", "bs", "is", "lt", "kea", "si", "eu", "ja", "ko", "ar", "fa", "ps",
          "hi", "ru", "zh-Hant", "zh-Hant-MY", "zh-Hant-HK"]
LENGTHS = ["short", "medium", "long"]
# (zone, offset, instant, wall fields): New York in summer and winter,
# Shanghai.
INSTANTS = [("America/New_York", -14400, 1721065625, (2024, 7, 15, 13, 47, 5)),
            ("America/New_York", -18000, 1705344425, (2024, 1, 15, 13, 47, 5)),
            ("Asia/Shanghai", 28800, 1721022425, (2024, 7, 15, 13, 47, 5))]

SCRIPT = r"""
const [cases] = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const dates = [];
for (const year of ['numeric', '2-digit'])
  for (const month of ['numeric', '2-digit', 'short', 'long'])
    for (const day of ['numeric', '2-digit']) dates.push({year, month, day});
process.stdout.write(JSON.stringify(cases.map(([loc, length, zone, t, ourDate]) => {
  const when = new Date(t * 1000);
  const base = {timeZone: zone};
  const time = {hour: 'numeric', minute: '2-digit'};
  if (length !== 'short') time.second = '2-digit';
  const date = dates.find(d => new Intl.DateTimeFormat(loc, {...base, ...d}).format(when) === ourDate);
  const fmt = opts => new Intl.DateTimeFormat(loc, {...base, ...opts}).format(when);
  const out = {time: fmt(time), date: date ? fmt(date) : null, none: date ? fmt({...date, ...time}) : null};
  for (const style of ['short', 'long']) {
    out['name_' + style] = new Intl.DateTimeFormat(loc, {...base, timeZoneName: style}).formatToParts(when)
      .find(p => p.type === 'timeZoneName').value;
    out['time_' + style] = fmt({...time, timeZoneName: style});
    out['zoned_' + style] = date ? fmt({...date, ...time, timeZoneName: style}) : null;
  }
  return out;
})));
"""


def zone_first_locales():
    """The locales whose Gregorian append item for the zone puts it
    first."""
    out = []
    with tarfile.open(ARCHIVE) as tar:
        for member in tar:
            parts = member.name.split("/")
            if len(parts) == 4 and parts[1] == "main" and parts[3] == "ca-gregorian.json":
                doc = json.load(tar.extractfile(member))["main"][parts[2]]["dates"]["calendars"]["gregorian"]
                item = doc["dateTimeFormats"].get("appendItems", {}).get("Timezone", "{0} {1}")
                if item.index("{1}") < item.index("{0}"):
                    out.append(parts[2])
    return sorted(out)


@pytest.fixture(scope="module")
def zone_first():
    return zone_first_locales()


def test_the_zone_first_locales_are_known(zone_first):
    assert zone_first == ["my", "yi", "zh", "zh-Hans", "zh-Hans-HK", "zh-Hans-MO", "zh-Hans-MY", "zh-Hans-SG"]


def ours(locale, length, style, zone, offset, t, fields):
    r = probe.format_datetime(locale, "p", length, style, *fields, 0, zone, offset, t)
    assert r[0] == "ok", r
    return r[1]


def test_zone_places_agree_with_node(zone_first):
    cases = []
    for locale in zone_first + OTHERS:
        for length in LENGTHS:
            for zone, offset, t, fields in INSTANTS:
                date = probe.format_date(locale, "p", "year_month_day", length, *fields[:3])[1]
                cases.append((locale, length, zone, offset, t, fields, date))
    theirs = subprocess.run([NODE, "-e", SCRIPT], input=json.dumps([[(c[0], c[1], c[2], c[4], c[6]) for c in cases]]),
                            capture_output=True, text=True, check=True, timeout=300)
    compared, wrong = {}, []
    for (locale, length, zone, offset, t, fields, date), node in zip(cases, json.loads(theirs.stdout)):
        time = probe.format_time(locale, "p", length, *fields[3:], 0)[1]
        if node["date"] != date or node["time"] != time or node["none"] != ours(locale, length, "none", zone,
                                                                                  offset, t, fields):
            continue
        for style in ("short", "long"):
            if node["name_" + style] != probe.zone_name(locale, style, zone, offset, t):
                continue
            if time not in node["time_" + style]:
                continue
            compared[locale] = compared.get(locale, 0) + 1
            mine = ours(locale, length, style, zone, offset, t, fields)
            if mine != node["zoned_" + style]:
                wrong.append((locale, length, style, zone, mine, node["zoned_" + style]))
    assert not wrong, wrong[:10]
    # zh in full; every locale that puts the zone first in part at least
    # (Node's short dates of my, yi and three zh-Hans regions write another
    # year than the short date format).
    assert compared["zh"] == len(LENGTHS) * len(INSTANTS) * 2
    assert all(compared.get(locale, 0) >= 12 for locale in zone_first), compared
    assert sum(compared.values()) > 300
