"""Benchmark: the FTL parser alone and `CatalogCompiler.analyze_source`
against fluent.syntax's `FluentParser().parse`, on realistic catalogs from
10 KB up (the reference fixtures scaled up, and generated catalogs).

    python bench/bench_fluent.py [--rounds N] [--full]

Prints the throughput of each and the ratios for every size.  Targets: the
parser 50 times fluent.syntax's throughput, `analyze_source` 30 times, and
linear growth (the MB/s of our two stay flat from the smallest size to the
largest).  `--full` adds the 10 MB catalogs.  The parser alone is reached
through the test probe (build with -DNUVIO_BUILD_TESTS=ON).
"""
import argparse
import pathlib
import random
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / sys.implementation.cache_tag / "python"
sys.path.insert(0, str(BUILD))
sys.path.insert(0, str(ROOT / "bench"))

from _timing import measure  # noqa: E402
from nuvio_core import _native  # noqa: E402

try:
    import _fluent_probe
except ImportError:  # pragma: no cover
    _fluent_probe = None
try:
    from fluent.syntax import FluentParser
except ImportError:  # pragma: no cover
    FluentParser = None

FIXTURES = ROOT.parent / "shared" / "data" / "fluent-syntax" / "fixtures"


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
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--full", action="store_true", help="add the 10 MB catalogs")
    args = ap.parse_args()
    if FluentParser is None:
        sys.exit("fluent.syntax is not installed (pip install -r requirements-bench.txt)")

    compiler = _native.i18n.CatalogCompiler()
    oracle = FluentParser(with_spans=True)
    contenders = {"fluent.syntax": lambda s: oracle.parse(s),
                  "analyze_source": lambda s: compiler.analyze_source("bench.ftl", s)}
    if _fluent_probe is not None:
        contenders["parser"] = _fluent_probe.parse_count

    sizes = [10_000, 100_000, 1_000_000] + ([10_000_000] if args.full else [])
    kinds = [("generated", generated_catalog)]
    if FIXTURES.is_dir():
        kinds.append(("fixtures", fixture_catalog))
    print(f"{'catalog':<10} {'size':>9} " + " ".join(f"{name + ' MB/s':>20}" for name in contenders)
          + "   ratios")
    for kind, make in kinds:
        for size in sizes:
            text = make(size)
            compiler.analyze_source("bench.ftl", text)  # the catalog passes every check
            best = measure(contenders, text, 1 if size >= 10_000_000 else args.rounds)
            mb = len(text.encode()) / 1e6
            rates = {k: mb / t for k, t in best.items()}
            ratios = "  ".join(f"{k}/fluent.syntax = {rates[k] / rates['fluent.syntax']:.0f}x"
                               for k in contenders if k != "fluent.syntax")
            print(f"{kind:<10} {len(text):>9} " + " ".join(f"{rates[k]:>20.2f}" for k in contenders)
                  + "   " + ratios)


if __name__ == "__main__":
    main()
