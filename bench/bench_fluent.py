"""The Fluent catalog side against fluent.syntax, from FTL text up, on
realistic catalogs of 10 KB, 100 KB and 1 MB (generated catalogs, and the
reference fixtures that pass the catalog checks, scaled up).

Headline (equal work: FTL text in, a tree of Python objects out):
  ours    json.loads(CatalogCompiler().analyze_source(path, text)): parse,
          catalog checks, and the analysis document (entries, references,
          parameters, spans) read into Python objects
  peer    FluentParser(with_spans=True).parse(text): parse into
          fluent.syntax.ast objects
Engine figures (narrower than the peer's work), below it:
  analyze_source alone (its result is one JSON text, not a tree), and the
  FTL parser alone through the test probe (entries counted, no Python
  objects; built with -DNUVIO_BUILD_TESTS=ON).

Timed in interleaved rounds (best of each); prints throughput, the ratios
(peer time over ours) and the time per byte at 1 MB over that at 10 KB.
Targets: the parser 50 times fluent.syntax's throughput, analyze_source 30
times, and linear growth.

Then a growth row of the FTL parser alone (probe) against fluent.syntax on
catalogs where every fourth line is Junk (an unclosed placeable, so each
parse of an entry fails and resumes on the next line), at 500, 2,000 and
8,000 units of four lines: the time per unit at each size and the largest
size over the smallest (1.00 = linear), for both.

Usage: python3 bench/bench_fluent.py [--build-dir DIR] [--min-seconds S] [--full]
(`--full` adds the 10 MB catalogs.)
"""
import argparse
import importlib.metadata
import json
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import ROOT, growth, import_probe, interleaved, record, record_growth, size_label, use_build  # noqa: E402

FIXTURES = ROOT.parent / "shared" / "data" / "fluent-syntax" / "fixtures"
NOTE = "FTL text -> Python objects (ours: analyze_source + json.loads); peer: fluent.syntax parse"
ENGINE = {"analyze_source": "FTL text -> analysis JSON text, no tree objects; peer: fluent.syntax parse",
          "FTL parser": "FTL text -> native entries (probe), no Python objects; peer: fluent.syntax parse"}


def generated_catalog(size, seed=7):
    """A product catalog: messages with comments and @param lines, attributes,
    placeables, selects, terms and term calls."""
    rng = random.Random(seed)
    parts = ["### Generated catalog\n\n-brand = Nuvio\n    .gender = neuter\n\n"]
    n = 0
    total = len(parts[0])
    while total < size:
        kind = n % 5
        if kind == 0:
            s = (f"# @param {{str}} $name - The user's name\nwelcome-{n} = Welcome back, {{ $name }}! "
                 f"Your {{ -brand }} account is ready.\n    .title = Hello {{ $name }}\n\n")
        elif kind == 1:
            s = (f"# @param {{int}} $count\nitems-{n} = {{ $count ->\n    [0] No items in your cart\n"
                 f"    [one] One item in your cart\n   *[other] {{ $count }} items in your cart\n  }}\n\n")
        elif kind == 2:
            s = (f"settings-{n} =\n    .label = Settings for {{ -brand(case: \"genitive\") }}\n"
                 f"    .aria-label = Open the settings of {{ welcome-{n - 2}.title }}\n\n")
        elif kind == 3:
            s = (f"## Section {n}\n\nnotice-{n} =\n    A longer text that runs over\n    several lines and "
                 f"mentions {{ -brand }} and {{ \"quoted\" }} text.\n\n")
        else:
            s = (f"price-{n} = {{ NUMBER($amount, style: \"currency\", currency: \"EUR\") }} "
                 f"(was {{ $old }})\n\n")
        parts.append(s)
        total += len(s)
        n += rng.randint(1, 2)
    return "".join(parts)


def fixture_catalog(size):
    """The reference fixtures that pass the catalog checks, repeated, with the
    ids of every fixture and copy made distinct."""
    from nuvio_core import _native

    compiler = _native.i18n.CatalogCompiler()
    texts = []
    for f in sorted(FIXTURES.glob("*.ftl")):
        text = f.read_bytes().decode("utf-8").replace("\r", "")
        try:
            compiler.analyze_source(f.name, text)
        except _native.i18n.I18nCompileError:
            continue
        texts.append(text)
    out, i, total = [], 0, 0
    while total < size:
        for j, text in enumerate(texts):
            copy = "\n".join((f"c{i}x{j}-{line}" if line[:1].isalpha() else
                              (f"-c{i}x{j}-{line[1:]}" if line[:1] == "-" else line))
                             for line in text.split("\n")) + "\n"
            out.append(copy)
            total += len(copy)
        i += 1
    return "".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=None)
    ap.add_argument("--min-seconds", type=float, default=1.0)
    ap.add_argument("--full", action="store_true", help="add the 10 MB catalogs")
    args = ap.parse_args()
    use_build(args.build_dir)
    try:
        from fluent.syntax import FluentParser
    except ImportError:
        sys.exit("fluent.syntax is not installed (pip install -r requirements-bench.txt)")
    from nuvio_core import _native
    probe = import_probe("_fluent_probe")

    compiler = _native.i18n.CatalogCompiler()
    oracle = FluentParser(with_spans=True)
    sizes = [10_000, 100_000, 1_000_000] + ([10_000_000] if args.full else [])
    kinds = [("generated", generated_catalog)]
    if FIXTURES.is_dir():
        kinds.append(("fixtures", fixture_catalog))
    else:
        print(f"(no fixture catalogs: {FIXTURES} is absent)")
    names = ["ours", "analyze_source", "FTL parser", "fluent.syntax"]
    print(f"fluent.syntax {importlib.metadata.version('fluent.syntax')} FluentParser(with_spans=True).parse, "
          f"Python {sys.version.split()[0]}")
    print(f"{'catalog':<10} {'bytes':>9} " + " ".join(f"{n + ' MB/s':>19}" for n in names) + "   ratios")
    for kind, make in kinds:
        per_size = {n: [] for n in names}
        for size in sizes:
            text = make(size)
            compiler.analyze_source("bench.ftl", text)  # the catalog passes every check
            t = interleaved({
                "ours": lambda: json.loads(compiler.analyze_source("bench.ftl", text)),
                "analyze_source": lambda: compiler.analyze_source("bench.ftl", text),
                "FTL parser": lambda: probe.parse_count(text),
                "fluent.syntax": lambda: oracle.parse(text),
            }, args.min_seconds, min_rounds=1 if size >= 10_000_000 else 3)
            nbytes = len(text.encode())
            for n in names:
                per_size[n].append((nbytes, t[n]))
            peer = t["fluent.syntax"]
            label = size_label(nbytes)
            record(f"FTL analysis ({kind})", label, t["ours"], peer, NOTE, peer_name="fluent.syntax")
            for n, note in ENGINE.items():
                record(f"{n} ({kind})", label, t[n], peer, note, section="engine", peer_name="fluent.syntax")
            rates = "".join(f" {nbytes / t[n] / 1e6:>19.2f}" for n in names)
            ratios = "  ".join(f"{n} {peer / t[n]:.1f}x" for n in names[:-1])
            print(f"{kind:<10} {nbytes:>9}{rates}   {ratios}")
        gs = {n: growth(v) for n, v in per_size.items()}
        print("time per byte, largest over smallest size: "
              + ", ".join(f"{n} {g:.2f}" for n, g in gs.items()) + " (1.00 = linear)")
        record_growth(f"FTL analysis ({kind})", gs["ours"],
                      f"analyze_source {gs['analyze_source']:.2f}, parser {gs['FTL parser']:.2f}, "
                      f"fluent.syntax {gs['fluent.syntax']:.2f}")
    junk_growth(probe, oracle, args.min_seconds)
    return 0


# A message with a placeable and an attribute calling a term, a comment, and
# an entry whose placeable is never closed: Junk up to the next entry.
JUNK_UNIT = "m{0} = text {{ $x }} more\n    .a = {{ -t(c: 1) }}\n# c\nbad{0} {{\n"
JUNK_UNITS = (500, 2000, 8000)
JUNK_NOTE = "FTL text with Junk -> native entries (probe), no Python objects; peer: fluent.syntax parse"


def junk_growth(probe, oracle, min_seconds):
    """Growth of the parse when entries keep failing: a resume that read
    again from the entry's start, or from the catalog's, would grow with
    the catalog."""
    print()
    print("FTL parse with Junk (one entry in four): us per unit of four lines at each size, "
          "largest over smallest (1.00 = linear)")
    print(f"{'':<14} " + " ".join(f"{n:>9}" for n in JUNK_UNITS) + f" {'growth':>7}")
    started = time.perf_counter()
    names = {"FTL parser": probe.parse_count, "fluent.syntax": oracle.parse}
    per_unit = {n: [] for n in names}
    for units in JUNK_UNITS:
        text = "".join(JUNK_UNIT.format(i) for i in range(units))
        # One round of each: a call of fluent.syntax here takes seconds.
        t = interleaved({n: (lambda f=f, text=text: f(text)) for n, f in names.items()}, min_seconds, min_rounds=1)
        for n in names:
            per_unit[n].append(t[n] / units)
        record("FTL parser (Junk)", f"{units} units", t["FTL parser"], t["fluent.syntax"], JUNK_NOTE,
               section="engine", peer_name="fluent.syntax")
    gs = {n: v[-1] / v[0] for n, v in per_unit.items()}
    for n, v in per_unit.items():
        print(f"{n:<14} " + " ".join(f"{x * 1e6:>9.2f}" for x in v) + f" {gs[n]:>7.2f}")
    ratio = per_unit["fluent.syntax"][-1] / per_unit["FTL parser"][-1]
    print(f"fluent.syntax over the parser at {JUNK_UNITS[-1]} units: {ratio:.1f}x "
          f"({time.perf_counter() - started:.1f} s)")
    record_growth("FTL parser (Junk)", gs["FTL parser"],
                  f"time per unit, {JUNK_UNITS[0]} to {JUNK_UNITS[-1]} units; fluent.syntax {gs['fluent.syntax']:.2f}")


if __name__ == "__main__":
    sys.exit(main())
