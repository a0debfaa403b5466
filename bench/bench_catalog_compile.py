"""Benchmark: `CatalogCompiler.compile` of generated projects (100, 1,000
and 10,000 messages in 5 locales), cold on a new compiler and warm again on
the same one, against fluent.syntax parsing plus fluent.runtime
`FluentBundle.add_resource` of the same catalogs, and against
fluent-compiler compiling them.

    python bench/bench_catalog_compile.py [--rounds N] [--sizes 100,1000] [--skip-fluent-compiler]

Prints the time of each road and the ratios.  Targets: a cold compile 10
times faster than the fluent.runtime road and 5 times faster than
fluent-compiler; a warm compile 3 times faster than a cold one; linear
growth (the time per message stays flat across the sizes).
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import growth, interleaved, record, record_growth, use_build  # noqa: E402

ROAD = "catalog compile"
NOTE = ("project JSON (5 locales) -> CompiledCatalog (checked, bundles built, on the calling thread); "
        "peer: fluent.syntax parse + fluent.runtime add_resource")
NOTE_FC = "project JSON (5 locales) -> CompiledCatalog; peer: fluent-compiler FluentBundle.from_string"
NOTE_WARM = "same request again on the same compiler (parsed catalogs reused); peer: a cold compile"


def _imports(build_dir):
    use_build(build_dir)
    global i18n, RuntimeBundle, FluentParser, CompilerBundle
    from nuvio_core._native import i18n
    try:
        from fluent.runtime import FluentBundle as RuntimeBundle
        from fluent.syntax import FluentParser
    except ImportError:  # pragma: no cover
        RuntimeBundle = FluentParser = None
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir")
    ap.add_argument("--rounds", type=int, default=3, help="interleaved rounds per size (at least)")
    ap.add_argument("--min-seconds", type=float, default=0.5)
    ap.add_argument("--sizes", default="100,1000,10000")
    ap.add_argument("--skip-fluent-compiler", action="store_true", help="fluent-compiler takes minutes at 10,000")
    args = ap.parse_args()
    _imports(args.build_dir)
    print(f"{'messages':>8} {'cold ms':>9} {'warm ms':>9} {'runtime ms':>11} {'fcompiler ms':>13} "
          f"{'vs runtime':>10} {'vs fcomp':>9} {'warm gain':>9} {'us/msg':>7}")
    per_size = []
    for n in (int(s) for s in args.sizes.split(",")):
        text, sources = project(n)
        warm_compiler = i18n.CatalogCompiler()
        warm_compiler.compile(text)

        def runtime_road():
            for loc, src in sources.items():
                RuntimeBundle([loc]).add_resource(FluentParser().parse(src))

        def compiler_road():
            for loc, src in sources.items():
                CompilerBundle.from_string(loc, src)

        contenders = {"cold": lambda: i18n.CatalogCompiler().compile(text),
                      "warm": lambda: warm_compiler.compile(text)}
        if RuntimeBundle:
            contenders["runtime"] = runtime_road
        if CompilerBundle and not args.skip_fluent_compiler:
            contenders["fcompiler"] = compiler_road
        t = interleaved(contenders, args.min_seconds, min_rounds=args.rounds)
        cold, warm = t["cold"], t["warm"]
        rt = t.get("runtime", float("nan"))
        fc = t.get("fcompiler", float("nan"))
        label = f"{n} messages"
        record(ROAD, label, cold, t.get("runtime"), NOTE, peer_name="fluent.runtime")
        if "fcompiler" in t:
            record(ROAD, label, cold, fc, NOTE_FC, peer_name="fluent-compiler")
        record(f"{ROAD} (warm)", label, warm, cold, NOTE_WARM, section="engine", peer_name="cold compile")
        per_size.append((n, cold))
        print(f"{n:>8} {cold * 1e3:>9.1f} {warm * 1e3:>9.1f} {rt * 1e3:>11.1f} {fc * 1e3:>13.1f} "
              f"{rt / cold:>10.2f} {fc / cold:>9.2f} {cold / warm:>9.2f} {cold / (n * 5) * 1e6:>7.2f}")
    if len(per_size) > 1:
        g = growth(per_size)
        print(f"time per message, largest over smallest size: {g:.2f} (1.00 = linear)")
        record_growth(ROAD, g, f"cold compile, {per_size[0][0]} to {per_size[-1][0]} messages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
