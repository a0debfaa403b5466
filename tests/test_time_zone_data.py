"""The compiled tz data against Python's zoneinfo reading the same pinned
tzdata release, and the generator's output against the committed file.
Where tzdata's main form writes negative daylight saving, the compiled data
has it in the positive sense of the rearguard form (the generator's
REARGUARD periods), and zoneinfo's daylight flag is turned round there."""
import datetime
import importlib.resources
import os
import pathlib
import random
import subprocess
import sys
import zoneinfo

import pytest

tzdata = pytest.importorskip("tzdata")

ROOT = pathlib.Path(__file__).resolve().parent.parent
_build = pathlib.Path(os.environ.get("NUVIO_BUILD_DIR", ROOT / "build" / sys.implementation.cache_tag))
if not _build.is_absolute():
    _build = ROOT / _build
PROBE = _build / "tz_probe"
PINNED = "2026.6"

sys.path.insert(0, str(ROOT / "tools"))
import gen_tzdata

pytestmark = pytest.mark.skipif(tzdata.__version__ != PINNED,
                                reason=f"the data is compiled from tzdata {PINNED}")


# From here on every zone follows its footer rule, where the standard offset
# behind a daylight offset is written out.  Before, TZif files do not say
# it and zoneinfo guesses per local time type, which is wrong for zones
# that changed their standard offset (see the table below).
FOOTER_YEARS = int(datetime.datetime(2040, 1, 1, tzinfo=datetime.timezone.utc).timestamp())


def zone_names():
    return (importlib.resources.files("tzdata") / "zones").read_text().split()


def zone(name):
    with (importlib.resources.files("tzdata") / "zoneinfo" / name).open("rb") as f:
        return zoneinfo.ZoneInfo.from_file(f, key=name)


def run_probe(lines):
    if not PROBE.exists():
        pytest.skip(f"{PROBE} is not built")
    out = subprocess.run([str(PROBE)], input="".join(lines), capture_output=True, text=True, check=True)
    return out.stdout.splitlines()


def test_regenerating_gives_the_committed_file():
    subprocess.run([sys.executable, str(ROOT / "tools" / "gen_tzdata.py"), "--check"], check=True)


def test_offsets_and_daylight_agree_with_zoneinfo():
    rng = random.Random(20261215)
    lo = int(datetime.datetime(1850, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
    hi = int(datetime.datetime(2200, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
    rearguard = gen_tzdata.rearguard_periods(importlib.resources.files("tzdata") / "zoneinfo")
    queries, expected = [], []
    for name in zone_names():
        tz = zone(name)
        periods = rearguard.get((importlib.resources.files("tzdata") / "zoneinfo" / name).read_bytes(), [])
        instants = [rng.randrange(lo, hi) for _ in range(40)]
        # Around the yearly changes of the coming decades, where the footer
        # rule decides: every day boundary of March, April, October and
        # November in three future years.
        for year in (2031, 2047, 2099):
            for month in (3, 4, 9, 10, 11):
                base = int(datetime.datetime(year, month, 1, tzinfo=datetime.timezone.utc).timestamp())
                instants += [base + k * 43200 for k in range(62)]
        for t in instants:
            local = datetime.datetime.fromtimestamp(t, tz)
            utc = int(local.utcoffset().total_seconds())
            dst = int(local.dst().total_seconds())
            queries.append(f"{name} {t}\n")
            standard = next((std for a, b, std in periods if t >= a and (b is None or t < b)), None)
            if standard is None:
                expected.append((name, t, utc, utc - dst, dst != 0))
            else:
                expected.append((name, t, utc, standard, utc != standard))
    got = run_probe(queries)
    assert len(got) == len(expected)
    offset_mismatch, daylight_mismatch = [], []
    for line, (name, t, utc, std, daylight) in zip(got, expected):
        g_utc, g_std, g_dst = (int(x) for x in line.split())
        if g_utc != utc:
            offset_mismatch.append((name, t, g_utc, utc))
        elif (g_dst == 1) != daylight or (daylight and t >= FOOTER_YEARS and g_std != std):
            daylight_mismatch.append((name, t, line, std, daylight))
    assert not offset_mismatch, offset_mismatch[:10]
    assert not daylight_mismatch, daylight_mismatch[:10]


# Periods of daylight time whose standard offset the transitions around
# them do not show: the zone moved its standard offset back by the hour it
# went on daylight time, so its UTC offset stayed and only the daylight
# flag changed (Argentina at -04 with summer time from October 1999 to
# March 2000, Louisville and Marengo on Central daylight time in 1974).
# Zones, first instant (UTC) and end (exclusive).
UNSEEN_STANDARD_PERIODS = [
    (["America/Argentina/" + z for z in ("Buenos_Aires", "Catamarca", "ComodRivadavia", "Cordoba", "Jujuy",
                                         "La_Rioja", "Mendoza", "Rio_Gallegos", "Salta", "San_Juan", "San_Luis",
                                         "Tucuman", "Ushuaia")]
     + ["America/" + z for z in ("Buenos_Aires", "Catamarca", "Cordoba", "Jujuy", "Mendoza", "Rosario")],
     "1999-10-03 03:00", "2000-03-03 03:00"),
    (["America/Indiana/Marengo", "America/Kentucky/Louisville", "America/Louisville"],
     "1974-01-06 07:00", "1974-10-27 07:00"),
    (["Europe/Samara"], "1991-03-30 23:00", "1991-09-29 00:00"),
    (["Asia/Qyzylorda"], "1991-03-30 21:00", "1991-09-28 22:00"),
    (["America/Juneau"], "1980-04-27 10:00", "1980-10-26 10:00"),
    (["Europe/Paris", "Europe/Monaco"], "1944-10-07 23:00", "1945-04-02 01:00"),
]


def unseen_standard_instants():
    """(zone, instant) at the start, in the middle and at the last second of
    each period."""
    out = []
    for zones, start, stop in UNSEEN_STANDARD_PERIODS:
        a, b = gen_tzdata.utc_seconds(start), gen_tzdata.utc_seconds(stop)
        out += [(z, t) for z in zones for t in (a, (a + b) // 2, b - 1)]
    return out


def test_daylight_periods_of_an_unchanged_offset_keep_their_saving():
    # zoneinfo's dst() is the hour of saving that tzdata gives them; the
    # compiled standard offset is the UTC offset less that hour.
    cases = unseen_standard_instants()
    got = run_probe([f"{z} {t}\n" for z, t in cases])
    for (z, t), line in zip(cases, got):
        local = datetime.datetime.fromtimestamp(t, zone(z))
        utc, dst = int(local.utcoffset().total_seconds()), int(local.dst().total_seconds())
        assert dst == 3600, (z, t)
        assert line == f"{utc} {utc - dst} 1", (z, t)


def test_every_daylight_state_has_a_saving():
    # At every transition of every zone: daylight time never stands at its
    # own standard offset, which would name it as standard time.
    root = importlib.resources.files("tzdata") / "zoneinfo"
    queries = []
    for name in zone_names():
        _, transitions, _ = gen_tzdata.read_tzif((root / name).read_bytes())
        queries += [f"{name} {t}\n" for t, _ in transitions]
    bad = []
    for query, line in zip(queries, run_probe(queries)):
        utc, std, dst = (int(x) for x in line.split())
        if dst and utc == std:
            bad.append((query.strip(), line))
    assert not bad, (len(bad), bad[:10])


@pytest.mark.parametrize("name, known", [
    ("America/New_York", True), ("US/Eastern", True), ("Etc/GMT+5", True), ("UTC", True),
    ("america/new_york", False), ("America/New_Yor", False), ("", False), ("Mars/Olympus", False),
])
def test_identifiers_match_byte_for_byte(name, known):
    # Links resolve; anything else, including another case, is unknown.
    line = run_probe([f"{name or '-'} 0\n"])[0]
    assert (line != "unknown") == known


@pytest.mark.parametrize("name, when, expected", [
    # Double summer time: two hours ahead of GMT, which stayed standard.
    ("Europe/London", datetime.datetime(1944, 6, 1), "7200 0 1"),
    # Moved from Pacific to Mountain standard time in 1979.
    ("America/Inuvik", datetime.datetime(2020, 6, 5), "-21600 -25200 1"),
    # Summer time at UTC after the 1980 move to -01 standard time.
    ("America/Scoresbysund", datetime.datetime(2011, 10, 21), "0 -3600 1"),
    # Irish Standard Time in summer, GMT in winter: negative daylight saving
    # in tzdata's main form, summer time in the rearguard form (and in the
    # footer rule, which the generator turns round).
    ("Europe/Dublin", datetime.datetime(2025, 7, 1), "3600 0 1"),
    ("Europe/Dublin", datetime.datetime(2025, 1, 1), "0 0 0"),
    ("Eire", datetime.datetime(2150, 7, 1), "3600 0 1"),
    ("Europe/Dublin", datetime.datetime(1970, 7, 1), "3600 3600 0"),
    ("Europe/Dublin", datetime.datetime(1972, 1, 1), "0 0 0"),
    # Namibia: West Africa Time standard, Central Africa Time its summer
    # time until the act of 2017 made it standard on 24 October.
    ("Africa/Windhoek", datetime.datetime(2000, 1, 1), "7200 3600 1"),
    ("Africa/Windhoek", datetime.datetime(2000, 7, 1), "3600 3600 0"),
    ("Africa/Windhoek", datetime.datetime(2017, 10, 23, 21, 59, 59), "7200 3600 1"),
    ("Africa/Windhoek", datetime.datetime(2017, 10, 23, 22), "7200 7200 0"),
    # Morocco: +01 as summer time of +00, Ramadan at +00 standard time.
    ("Africa/Casablanca", datetime.datetime(2024, 7, 1), "3600 0 1"),
    ("Africa/Casablanca", datetime.datetime(2024, 3, 20), "0 0 0"),
    ("Africa/Casablanca", datetime.datetime(2018, 10, 28, 2), "3600 0 1"),
    # Prague's GMT winter of 1946-47.
    ("Europe/Prague", datetime.datetime(1947, 1, 15), "0 0 0"),
    ("Europe/Prague", datetime.datetime(1947, 2, 23, 2), "3600 3600 0"),
    ("America/New_York", datetime.datetime(2025, 1, 15), "-18000 -18000 0"),
    ("America/New_York", datetime.datetime(2025, 7, 15), "-14400 -18000 1"),
    # After the last transition of a slim file, the footer rule.
    ("Antarctica/Troll", datetime.datetime(2007, 6, 25), "7200 0 1"),
    ("Australia/Sydney", datetime.datetime(2150, 1, 1), "39600 36000 1"),
])
def test_known_states(name, when, expected):
    t = int(when.replace(tzinfo=datetime.timezone.utc).timestamp())
    assert run_probe([f"{name} {t}\n"]) == [expected]


@pytest.mark.parametrize("footer, standard, expected", [
    # Dublin: the roles of the two offsets swap, and with them the dates.
    ("IST-1GMT0,M10.5.0,M3.5.0/1", 0, "GMT0IST,M3.5.0/1,M10.5.0"),
    ("GMT0BST,M3.5.0/1,M10.5.0", 0, "GMT0BST,M3.5.0/1,M10.5.0"),
    ("<+00>0", 0, "<+00>0"),
    ("CAT-2", 7200, "CAT-2"),
    ("", 0, ""),
])
def test_footer_rules_in_the_positive_sense(footer, standard, expected):
    assert gen_tzdata.positive_footer(footer, standard) == expected


@pytest.mark.parametrize("footer, standard", [
    ("<+01>-1", 0),               # all-year daylight time: no POSIX form here
    ("IST-1GMT0,M10.5.0,M3.5.0/1", 1800),
])
def test_footer_rules_that_cannot_be_turned_round(footer, standard):
    with pytest.raises(ValueError):
        gen_tzdata.positive_footer(footer, standard)


def test_negative_daylight_saving_outside_the_periods_is_refused():
    # Dublin's states from 1971 on, without its rearguard period.
    steps = [(57722400, (0, 3600, True)), (69818400, (3600, 3600, False))]
    with pytest.raises(ValueError, match="outside REARGUARD"):
        gen_tzdata.apply_rearguard("Europe/Dublin", (0, 0, False), steps, "", [])
    initial, out, footer = gen_tzdata.apply_rearguard("Europe/Dublin", (0, 0, False), steps, "IST-1GMT0,M10.5.0,M3.5.0/1",
                                                      [(57722400, None, 0)])
    assert out == [(57722400, (0, 0, False)), (69818400, (3600, 0, True))]
    assert footer == "GMT0IST,M3.5.0/1,M10.5.0"
    # A period that ends without a transition gets one.
    _, out, _ = gen_tzdata.apply_rearguard("Africa/Windhoek", (7200, 7200, False),
                                           [(10, (3600, 7200, True)), (20, (7200, 7200, False))], "CAT-2",
                                           [(10, 30, 3600)])
    assert out == [(10, (3600, 3600, False)), (20, (7200, 3600, True)), (30, (7200, 7200, False))]
