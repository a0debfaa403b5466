"""Gregorian month, weekday and day-period names against Node's
Intl.DateTimeFormat.formatToParts (Node 20 carries ICU 78 with CLDR 48.0).
Skipped without node."""
import json
import shutil
import subprocess

import pytest

try:
    import _date_probe as probe
except ImportError:  # pragma: no cover
    probe = None

NODE = shutil.which("node")
pytestmark = [pytest.mark.skipif(probe is None, reason="the date probe extension is not built"),
              pytest.mark.skipif(NODE is None, reason="node is not installed")]

LOCALES = ["en", "en-GB", "de", "fr", "es", "it", "pt", "nl", "sv", "pl", "ru", "uk", "cs", "tr", "el",
           "ja", "ko", "zh", "zh-Hant", "hi", "bn", "ta", "ar", "fa", "he", "th", "vi", "id", "sw", "fi"]

# Intl options -> (our field set, length) with the same skeleton.
CASES = {
    "month_format_abbr": ({"month": "short", "day": "numeric"}, "month_day", "medium", "month"),
    "month_format_wide": ({"month": "long", "day": "numeric"}, "month_day", "long", "month"),
    "month_standalone_abbr": ({"month": "short"}, "month", "medium", "month"),
    "month_standalone_wide": ({"month": "long"}, "month", "long", "month"),
    "weekday_wide": ({"weekday": "long"}, "weekday", "long", "weekday"),
    "weekday_abbr": ({"weekday": "short"}, "weekday", "medium", "weekday"),
}

SCRIPT = r"""
const [locales, cases] = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = {};
for (const loc of locales) {
  out[loc] = {};
  for (const [name, opts] of Object.entries(cases)) {
    const f = new Intl.DateTimeFormat(loc + '-u-ca-gregory', {...opts, timeZone: 'UTC'});
    const values = [];
    const field = 'month' in opts ? 'month' : 'weekday';
    const n = field === 'month' ? 12 : 7;
    for (let i = 0; i < n; i++) {
      const d = field === 'month' ? Date.UTC(2024, i, 15, 12) : Date.UTC(2024, 0, 7 + i, 12);
      const part = f.formatToParts(new Date(d)).find(p => p.type === field);
      values.push(part ? part.value : null);
    }
    out[loc][name] = values;
  }
  const h = new Intl.DateTimeFormat(loc + '-u-ca-gregory', {hour: 'numeric', minute: 'numeric', hourCycle: 'h12', timeZone: 'UTC'});
  out[loc].dayPeriod = [1, 13].map(hr => (h.formatToParts(new Date(Date.UTC(2024, 0, 1, hr))).find(p => p.type === 'dayPeriod') || {}).value || null);
}
process.stdout.write(JSON.stringify(out));
"""


# Where Node's data and the compiled CLDR 48.2 archive differ: ko day
# periods are 오전/오후 in the archive (all widths), AM/PM in Node.
ARCHIVE_DIFFERS = {("ko", "dayPeriod")}


def numeric(values):
    return all(v is not None and v.isdigit() for v in values)


@pytest.fixture(scope="module")
def node_names():
    cases = {name: opts for name, (opts, _, _, _) in CASES.items()}
    run = subprocess.run([NODE, "-e", SCRIPT], input=json.dumps([LOCALES, cases]), capture_output=True,
                         text=True, check=True, timeout=120)
    return json.loads(run.stdout)


def our_part(kind, locale, fields, length, y, m, d, h, field):
    text, parts, _, _ = probe.parts(kind, locale, fields, length, y, m, d, h, 0)
    for start, end, name in parts:
        if name == field:
            return text.encode()[start:end].decode()
    return None


@pytest.mark.parametrize("locale", LOCALES)
def test_names_agree_with_node(locale, node_names):
    ours_locale = locale + "-u-ca-gregory"
    for name, (_, fields, length, field) in CASES.items():
        if field == "month":
            ours = [our_part("date", ours_locale, fields, length, 2024, i + 1, 15, 12, field) for i in range(12)]
        else:
            ours = [our_part("date", ours_locale, fields, length, 2024, 1, 7 + i, 12, field) for i in range(7)]
        theirs = node_names[locale][name]
        if numeric(theirs) != numeric(ours):
            # A pattern choice (Node picked a numeric month for the
            # skeleton), not a name: nothing to compare.
            continue
        assert ours == theirs, (locale, name)
    periods = [our_part("time", locale + "-u-ca-gregory-hc-h12", "year_month_day", "short", 2024, 1, 1, hr,
                        "dayPeriod") for hr in (1, 13)]
    if (locale, "dayPeriod") not in ARCHIVE_DIFFERS:
        assert periods == node_names[locale]["dayPeriod"], locale
