"""Benchmark: `CatalogCompiler.compile` of generated projects (100, 1,000
and 10,000 messages in 5 locales), cold on a new compiler and warm again on
the same one, against fluent.syntax parsing plus fluent.runtime
`FluentBundle.add_resource` of the same catalogs, and against
fluent-compiler compiling them.

    python bench/bench_catalog_compile.py [--rounds N] [--sizes 100,1000]

Prints the time of each road and the ratios.  Targets: a cold compile 10
times faster than the fluent.runtime road and 5 times faster than
fluent-compiler; a warm compile 3 times faster than a cold one; linear
growth (the time per message stays flat across the sizes).
"""
import argparse
import json
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / sys.implementation.cache_tag / "python"
sys.path.insert(0, str(BUILD))

from nuvio_core._native import i18n  # noqa: E402

try:
    from fluent.runtime import FluentBundle as RuntimeBundle
    from fluent.syntax import FluentParser
except ImportError:  # pragma: no cover
    RuntimeBundle = None
try:
    from fluent_compiler.bundle import FluentBundle as CompilerBundle
except ImportError:  # pragma: no cover
    CompilerBundle = None

LOCALES = ["en", "de", "fr", "es", "it"]


def source(n, locale):
    parts = []
    for i in range(n):
        k = i % 4
        if k == 0:
            parts.append(f"# @param {{str}} $name\nwelcome-{i} = [{locale}] Welcome, {{ $name }}!\n"
                         f"    .title = Hello\n" if locale == "en" else
                         f"welcome-{i} = [{locale}] Welcome, {{ $name }}!\n    .title = Hello\n")
        elif k == 1:
            decl = "# @param {int} $n\n" if locale == "en" else ""
            parts.append(f"{decl}items-{i} = {{ $n ->\n    [one] one item\n   *[other] "
                         f"{{ NUMBER($n, profile: \"plain\") }} items\n}}\n")
        elif k == 2:
            parts.append(f"plain-{i} = [{locale}] A plain message number {i}\n")
        else:
            parts.append(f"ref-{i} = See {{ plain-{i - 1} }}\n")
    return "".join(parts)


def project(n):
    sources = {loc: source(n, loc) for loc in LOCALES}
    req = {"schema_version": 1, "active_locales": LOCALES, "fallbacks": {},
           "packages": [{"name": "app", "source_locale": "en", "exports": []}],
           "catalogs": [{"path": f"app/{loc}.ftl", "package": "app", "layer": "base", "precedence": 0,
                         "locale": loc, "source": src, "missing_param_type": "ignore"}
                        for loc, src in sources.items()],
           "link_units": [], "formats": {"number": {"plain": {"input": {"notation": "decimal"}}}}}
    return json.dumps(req), sources


def best(fn, rounds):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--sizes", default="100,1000,10000")
    args = ap.parse_args()
    print(f"{'messages':>8} {'cold ms':>9} {'warm ms':>9} {'runtime ms':>11} {'fcompiler ms':>13} "
          f"{'vs runtime':>10} {'vs fcomp':>9} {'warm gain':>9} {'us/msg':>7}")
    for n in (int(s) for s in args.sizes.split(",")):
        text, sources = project(n)
        cold = best(lambda: i18n.CatalogCompiler().compile(text), args.rounds)
        warm_compiler = i18n.CatalogCompiler()
        warm_compiler.compile(text)
        warm = best(lambda: warm_compiler.compile(text), args.rounds)

        def runtime_road():
            for loc, src in sources.items():
                RuntimeBundle([loc]).add_resource(FluentParser().parse(src))

        def compiler_road():
            for loc, src in sources.items():
                CompilerBundle.from_string(loc, src)

        rt = best(runtime_road, args.rounds) if RuntimeBundle else float("nan")
        fc = best(compiler_road, max(1, args.rounds - 2)) if CompilerBundle else float("nan")
        print(f"{n:>8} {cold * 1e3:>9.1f} {warm * 1e3:>9.1f} {rt * 1e3:>11.1f} {fc * 1e3:>13.1f} "
              f"{rt / cold:>10.2f} {fc / cold:>9.2f} {cold / warm:>9.2f} {cold / (n * 5) * 1e6:>7.2f}")


if __name__ == "__main__":
    main()
