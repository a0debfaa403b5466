"""Benchmark: `CatalogCompiler.compile` of generated projects (100, 1,000
and 10,000 messages in 5 locales), cold on a new compiler and warm again on
the same one, against fluent.syntax parsing plus fluent.runtime
`FluentBundle.add_resource` of the same catalogs, and against
fluent-compiler compiling them.

    python bench/bench_catalog_compile.py [--rounds N] [--sizes 100,1000] [--skip-fluent-compiler]
                                          [--peer-round-seconds S] [--runtime-round-seconds S]
    python bench/bench_catalog_compile.py --growth-only [--growth-rows attributes,locales] [--growth-check]
    python bench/bench_catalog_compile.py --growth-instructions attributes [--growth-sizes 1000,4000]

A peer is timed only at the sizes where one round of it (one pass over the
project's five catalogs) takes at most --peer-round-seconds (default 5 s,
or NUVIO_BENCH_PEER_SECONDS): fluent-compiler grows quadratically and would
take many minutes at 10,000 messages.  The fluent.runtime road, which the
cold-compile target is stated against at every size, has a cap of its own,
--runtime-round-seconds (default 20 s: about 11 s per round at 10,000).
The round time is estimated from the smaller sizes, then one round is run
under that cap; the sizes skipped are marked "not run: over N s per round"
in the table and in the summary.

Prints the time of each road and the ratios.  Targets: a cold compile 10
times faster than the fluent.runtime road and 5 times faster than
fluent-compiler; a warm compile 3 times faster than a cold one; linear
growth (the time per message stays flat across the sizes).

Growth rows: one project per dimension of a catalog (attributes of one
message, parameters, variants, placeables, references, comments, catalogs
per package, locales, fallback chains, exports, ...), compiled cold at four
sizes that grow by 4 each (three for the bare chain of 100,000 messages);
each row prints the time per unit at each size and the largest over the
smallest (1.00 = linear; the target is at most 1.5).  `--growth-check`
exits with 1 when a row misses it.  The rows of deep reference shapes (a
chain of doubled references, the bare chain, outputs entering a cycle past
a gap) also time the headline's fluent.runtime road on the same catalogs
(one call per size, and only while a call stays within
--peer-round-seconds), print its time per unit and growth under ours, and
put the largest size both ran at into the summary table with the ratio.
Wall-clock time on a busy machine is noisy: `--growth-instructions ROW`
counts the instructions of each compile under valgrind's callgrind instead
(a run with the compile minus one without; slow, by hand).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import PEER_ROUND_SECONDS, RoundCap, growth, interleaved, record, record_growth, use_build  # noqa: E402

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
    ap.add_argument("--peer-round-seconds", type=float, default=PEER_ROUND_SECONDS,
                    help="time a peer only at the sizes where one round of it takes at most this long")
    ap.add_argument("--runtime-round-seconds", type=float, default=20.0,
                    help="the same cap for the fluent.runtime road, the one the cold-compile target names")
    ap.add_argument("--growth-only", action="store_true", help="run the growth rows alone")
    ap.add_argument("--skip-growth", action="store_true", help="leave the growth rows out")
    ap.add_argument("--growth-rows", help="comma-separated growth rows to run (default: all)")
    ap.add_argument("--growth-sizes", help="sizes of every growth row, comma-separated (default: each row's own)")
    ap.add_argument("--growth-check", action="store_true", help="exit with 1 when a row grows by more than 1.5")
    ap.add_argument("--growth-instructions", metavar="ROW", help="count instructions of one row under callgrind")
    ap.add_argument("--compile-one", nargs=3, metavar=("ROW", "SIZE", "COMPILE"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    _imports(args.build_dir)
    if args.compile_one:
        return _compile_one(*args.compile_one)
    if args.growth_instructions:
        return growth_instructions(args)
    if args.growth_only:
        return growth_table(args)
    caps = {"runtime": RoundCap(args.runtime_round_seconds), "fcompiler": RoundCap(args.peer_round_seconds)}
    peer_names = {"runtime": "fluent.runtime", "fcompiler": "fluent-compiler"}
    not_run = []  # (peer, size, reason), printed under the table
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
        peers = {}
        if RuntimeBundle:
            peers["runtime"] = runtime_road
        if CompilerBundle and not args.skip_fluent_compiler:
            peers["fcompiler"] = compiler_road
        skipped, warmed = {}, set()
        for name, road in peers.items():
            reason = caps[name].check(n, road)
            if reason:
                skipped[name] = caps[name].reason()  # the summary's short form
                not_run.append((peer_names[name], n, reason))
            else:
                contenders[name] = road
                if caps[name].warmed:
                    warmed.add(name)
        t = interleaved(contenders, args.min_seconds, min_rounds=args.rounds, warmed=warmed)
        for name in peers:
            if name in t:
                caps[name].timed(n, t[name])
        cold, warm = t["cold"], t["warm"]
        label = f"{n} messages"
        record(ROAD, label, cold, t.get("runtime"), NOTE, peer_name="fluent.runtime",
               skipped=skipped.get("runtime"))
        if "fcompiler" in peers:
            record(ROAD, label, cold, t.get("fcompiler"), NOTE_FC, peer_name="fluent-compiler",
                   skipped=skipped.get("fcompiler"))
        record(f"{ROAD} (warm)", label, warm, cold, NOTE_WARM, section="engine", peer_name="cold compile")
        per_size.append((n, cold))

        def peer_cells(name):
            if name in t:
                return f"{t[name] * 1e3:.1f}", f"{t[name] / cold:.2f}"
            return ("not run", "-") if name in skipped else ("-", "-")

        (rt, rt_ratio), (fc, fc_ratio) = peer_cells("runtime"), peer_cells("fcompiler")
        print(f"{n:>8} {cold * 1e3:>9.1f} {warm * 1e3:>9.1f} {rt:>11} {fc:>13} "
              f"{rt_ratio:>10} {fc_ratio:>9} {cold / warm:>9.2f} {cold / (n * 5) * 1e6:>7.2f}", flush=True)
    for peer, n, reason in not_run:
        print(f"{peer} at {n} messages: {reason}")
    if len(per_size) > 1:
        g = growth(per_size)
        print(f"time per message, largest over smallest size: {g:.2f} (1.00 = linear)")
        record_growth(ROAD, g, f"cold compile, {per_size[0][0]} to {per_size[-1][0]} messages")
    if args.skip_growth:
        return 0
    print()
    return growth_table(args)


# ---- growth rows --------------------------------------------------------------
#
# Each row builds a project that is small in every dimension but one, and
# grows that one by 4 at each of four sizes.  The unit of a row is what
# grows (one attribute, one locale, ...); its time per unit should stay
# flat.


def _catalog(src, locale="en", path=None, package="app", layer="base", precedence=0, mpt="ignore"):
    return {"path": path or f"{package}/{locale}.ftl", "package": package, "layer": layer,
            "precedence": precedence, "locale": locale, "source": src, "missing_param_type": mpt}


def _request(catalogs, packages=None, active=("en",), fallbacks=None, link_units=()):
    return json.dumps({
        "schema_version": 1, "active_locales": list(active), "fallbacks": fallbacks or {},
        "packages": packages or [{"name": "app", "source_locale": "en", "exports": []}],
        "catalogs": catalogs, "link_units": list(link_units),
        "formats": {"number": {"plain": {"input": {"notation": "decimal"}}}}})


def _attributes(n):
    return _request([_catalog("m = value\n" + "".join(f"    .a{i} = attribute text {i}\n" for i in range(n)))])


def _attributes_spread(n):
    per = n // 8
    return _request([_catalog("".join(f"m{k} = value\n" + "".join(f"    .a{i} = attribute text {i}\n"
                                                                      for i in range(per)) for k in range(8)))])


def _attributes_parameter(n):
    return _request([_catalog("# @param {str} $x\nm = value { $x }\n" +
                              "".join(f"    .a{i} = attribute {{ $x }} {i}\n" for i in range(n)))])


def _translated_attributes(n):
    en = "m = value\n" + "".join(f"    .a{i} = attribute {i}\n" for i in range(n))
    de = "m = Wert\n" + "".join(f"    .a{i} = Attribut {i}\n" for i in range(n))
    return _request([_catalog(en), _catalog(de, locale="de")], active=["en", "de"])


def _parameters(n):
    decl = "".join(f"# @param {{str}} $p{i}\n" for i in range(n))
    return _request([_catalog(decl + "m = " + " ".join(f"{{ $p{i} }}" for i in range(n)) + "\n")])


def _undeclared_parameters(n):
    return _request([_catalog("m = " + " ".join(f"{{ $p{i} }}" for i in range(n)) + "\n", mpt="warning")])


def _variants(n):
    vs = "".join(f"    [k{i}] variant {i}\n" for i in range(n))
    return _request([_catalog("# @param {str} $s\nm = { $s ->\n" + vs + "   *[other] other\n}\n")])


def _exact_variants(n):
    vs = "".join(f"    [{i}] variant {i}\n" for i in range(n))
    return _request([_catalog("# @param {int} $n\nm = { $n ->\n" + vs + "   *[other] other\n}\n")])


def _placeables(n):
    return _request([_catalog("# @param {str} $x\nm = " + " ".join("{ $x } \u00e9" for _ in range(n)) + "\n")])


def _placeable_lines(n):
    return _request([_catalog("# @param {str} $x\nm =" + "".join("\n    line { $x }" for _ in range(n)) + "\n")])


def _selects(n):
    sel = "{ $n ->\n    [one] one\n   *[other] many\n}"
    return _request([_catalog("# @param {int} $n\nm = " + " ".join(sel for _ in range(n)) + "\n")])


def _references(n):
    parts = [f"r{i} = referenced {i}\n" for i in range(n)]
    return _request([_catalog("".join(parts) + "hub = " + " ".join(f"{{ r{i} }}" for i in range(n)) + "\n")])


def _references_with_parameter(n):
    parts = [f"# @param {{str}} $x\nr{i} = referenced {{ $x }}\n" for i in range(n)]
    return _request([_catalog("".join(parts) + "# @param {str} $x\nhub = { $x } " +
                              " ".join(f"{{ r{i} }}" for i in range(n)) + "\n")])


def _reference_chain(n):
    return _request([_catalog("".join(f"c{i} = step {{ c{i + 1} }}\n" for i in range(n)) + f"c{n} = end\n")])


def _attribute_references(n):
    return _request([_catalog("m = value\n" + "".join(f"    .a{i} = step {{ m.a{i + 1} }}\n" for i in range(n)) +
                              f"    .a{n} = end\n")])


def _doubled_references(n):
    # Each link names the next one twice: message i reaches 2^(n - i) paths
    # to the end, so a walk per path would never finish.
    return _request([_catalog("".join(f"m{i} = {{ m{i + 1} }} {{ m{i + 1} }}\n" for i in range(n)) +
                              f"m{n} = end\n")])


def _message_chain(n):
    # The bare chain, up to 100,000 messages: a walk per output would be
    # quadratic in the length.
    return _request([_catalog("".join(f"m{i} = {{ m{i + 1} }}\n" for i in range(n)) + f"m{n} = end\n")])


def _cycle_past_gap(n):
    # In de, a0 -> ... -> a{n-1} -> (m, missing there) and back to a0, and n
    # outputs outside that enter the cycle at spread-out nodes: every walk
    # into it stops on m and falls back to en, so a walk around the cycle
    # per output would be quadratic.
    outside = [f"o{i} = {{ a{(i * 7) % n} }}" for i in range(n)]
    en = ([f"a{j} = {{ a{j + 1} }}" for j in range(n - 1)] + [f"a{n - 1} = {{ m }}", "m = end", "b = plain"]
          + outside)
    de = ([f"a{j} = {{ a{j + 1} }} de" for j in range(n - 1)] + [f"a{n - 1} = {{ m }} {{ a0 }}", "b = schlicht"]
          + [f"{line} de" for line in outside])
    return _request([_catalog("\n".join(en) + "\n"), _catalog("\n".join(de) + "\n", locale="de")], active=["de"])


def _terms(n):
    parts = [f"-t{i} = term {i}\n" for i in range(n)]
    return _request([_catalog("".join(parts) + "hub = " + " ".join(f"{{ -t{i} }}" for i in range(n)) + "\n")])


def _term_chain(n):
    return _request([_catalog("".join(f"-t{i} = step {{ -t{i + 1} }}\n" for i in range(n)) +
                              f"-t{n} = end\nm = {{ -t0 }}\n")])


def _comments(n):
    return _request([_catalog("".join(f"# comment line {i}\n" for i in range(n)) + "m = value\n    .a = attr\n")])


def _commented_attributes(n):
    return _request([_catalog("".join(f"# comment line {i}\n" for i in range(n)) + "m = value\n" +
                              "".join(f"    .a{i} = x\n" for i in range(n)))])


def _catalogs(n):
    return _request([_catalog(f"m{i} = value {i}\n", path=f"app/en/{i}.ftl") for i in range(n)])


def _layered_catalogs(n):
    return _request([_catalog(f"m = value {i}\n", path=f"app/en/{i}.ftl", precedence=i) for i in range(n)])


def _packages(n):
    return _request([_catalog(f"m{i} = value {i}\n", package=f"p{i}") for i in range(n)],
                    packages=[{"name": f"p{i}", "source_locale": "en", "exports": []} for i in range(n)])


def _locale(i):
    return f"en-{1000 + i}"  # distinct canonical locales (a numeric variant)


def _locales(n):
    ls = [_locale(i) for i in range(n)]
    return _request([_catalog("m = value\n")] + [_catalog("m = Wert\n", locale=x) for x in ls], active=["en"] + ls)


def _fallback_chain(n):
    ls = [_locale(i) for i in range(n)]
    return _request([_catalog("m = value\n")] + [_catalog("x = y\n", locale=x) for x in ls], active=ls,
                    fallbacks={ls[i]: [ls[i + 1]] for i in range(n - 1)})


def _fallback_list(n):
    ls = [_locale(i) for i in range(n)]
    return _request([_catalog("m = value\n"), _catalog("x = y\n", locale="de")] +
                    [_catalog("x = y\n", locale=x) for x in ls], active=["de"], fallbacks={"de": ls})


def _exports(n):
    return _request([_catalog("".join(f"m{i} = value {i}\n" for i in range(n)))],
                    packages=[{"name": "app", "source_locale": "en", "exports": [f"m{i}" for i in range(n)]}])


def _linked_catalogs(n):
    # n catalogs taken from one link unit (made once, outside the timing)
    unit = i18n.CatalogCompiler().compile_link_unit(_request(
        [_catalog(f"m{i} = value {i}\n", package="lib", path=f"lib/en/{i}.ftl") for i in range(n)],
        packages=[{"name": "lib", "source_locale": "en", "exports": []}]))
    return _request([], packages=[], link_units=[{"artifact_json": unit, "layer": "vendor", "precedence": 0}])


# name: (what one unit is, project of n units, the four sizes)
GROWTH_ROWS = {
    "attributes": ("attribute of one message", _attributes, (1000, 4000, 16000, 64000)),
    "attributes-8": ("attribute, over 8 messages", _attributes_spread, (1000, 4000, 16000, 64000)),
    "attributes-param": ("attribute using a declared $x", _attributes_parameter, (500, 2000, 8000, 32000)),
    "attributes-translated": ("attribute, also translated", _translated_attributes, (500, 2000, 8000, 32000)),
    "parameters": ("declared parameter of one message", _parameters, (250, 1000, 4000, 16000)),
    "parameters-undeclared": ("undeclared parameter (a warning)", _undeclared_parameters, (250, 1000, 4000, 16000)),
    "variants": ("variant of one select", _variants, (1000, 4000, 16000, 64000)),
    "exact-variants": ("numeric variant of one select", _exact_variants, (500, 2000, 8000, 32000)),
    "placeables": ("placeable on one line", _placeables, (500, 2000, 8000, 32000)),
    "placeable-lines": ("line with a placeable", _placeable_lines, (500, 2000, 8000, 32000)),
    "selects": ("select of one pattern", _selects, (250, 1000, 4000, 16000)),
    "references": ("message reference of one pattern", _references, (250, 1000, 4000, 16000)),
    "references-param": ("reference to a message using $x", _references_with_parameter, (250, 1000, 4000, 16000)),
    "reference-chain": ("link of a chain of messages", _reference_chain, (250, 1000, 4000, 16000)),
    "attribute-references": ("link of a chain of attributes", _attribute_references, (250, 1000, 4000, 16000)),
    "doubled-references": ("link naming the next one twice", _doubled_references, (40, 160, 640, 2560)),
    "message-chain": ("link of a bare chain of messages", _message_chain, (6250, 25000, 100000)),
    "cycle-past-gap": ("output entering a cycle past a gap", _cycle_past_gap, (125, 500, 2000, 8000)),
    "terms": ("term reference of one pattern", _terms, (250, 1000, 4000, 16000)),
    "term-chain": ("link of a chain of terms", _term_chain, (250, 1000, 4000, 16000)),
    "comments": ("comment line of one message", _comments, (4000, 16000, 64000, 256000)),
    "commented-attributes": ("attribute and comment line", _commented_attributes, (500, 2000, 8000, 32000)),
    "catalogs": ("catalog of one package", _catalogs, (250, 1000, 4000, 16000)),
    "layered-catalogs": ("catalog defining one message", _layered_catalogs, (250, 1000, 4000, 16000)),
    "packages": ("package", _packages, (250, 1000, 4000, 16000)),
    "locales": ("active locale", _locales, (100, 400, 1600, 6400)),
    "fallback-chain": ("link of a fallback chain", _fallback_chain, (100, 400, 1600, 6400)),
    "fallback-list": ("fallback of one locale", _fallback_list, (100, 400, 1600, 6400)),
    "exports": ("exported message", _exports, (500, 2000, 8000, 32000)),
    "linked-catalogs": ("catalog of a link unit", _linked_catalogs, (250, 1000, 4000, 16000)),
}
GROWTH_LIMIT = 1.5
# Rows that also time the peer road of the headline (fluent.syntax parse +
# fluent.runtime add_resource of the same catalogs) at each size: the
# shapes where a walk per output, or per path, would blow up.
# Each with what the summary table counts at its size.
PEER_GROWTH_ROWS = {"doubled-references": "links", "message-chain": "links", "cycle-past-gap": "outputs"}
PEER_GROWTH_NOTE = ("project JSON -> CompiledCatalog, at the row's largest size both ran at; "
                    "peer: fluent.syntax parse + fluent.runtime add_resource")


def _row_sizes(args, row):
    if args.growth_sizes:
        return tuple(int(x) for x in args.growth_sizes.split(","))
    return GROWTH_ROWS[row][2]


def _rows(args):
    rows = args.growth_rows.split(",") if args.growth_rows else list(GROWTH_ROWS)
    unknown = [r for r in rows if r not in GROWTH_ROWS]
    if unknown:
        sys.exit(f"unknown growth rows {unknown}; rows: {', '.join(GROWTH_ROWS)}")
    return rows


def _best_cold(texts, budget=0.15, rounds=2):
    """Best time of a cold compile of each text."""
    return _best_of([lambda text=text: i18n.CatalogCompiler().compile(text) for text in texts], budget, rounds)


def _runtime_road(text):
    """The headline's peer road over the catalogs of a request."""
    sources = [(c["locale"], c["source"]) for c in json.loads(text)["catalogs"]]

    def road():
        for loc, src in sources:
            RuntimeBundle([loc]).add_resource(FluentParser().parse(src))
    return road


def _best_of(calls, budget=0.15, rounds=2):
    """Best time of each call.  The calls are made in turn, round after
    round (so that a noisy spell slows them alike); a call leaves once it
    has had `rounds` rounds and `budget` seconds."""
    best = [float("inf")] * len(calls)
    spent = [0.0] * len(calls)
    runs = [0] * len(calls)
    while True:
        active = [k for k in range(len(calls)) if runs[k] < rounds or spent[k] < budget]
        if not active:
            return best
        for k in active:
            t0 = time.perf_counter()
            calls[k]()
            dt = time.perf_counter() - t0
            best[k] = min(best[k], dt)
            spent[k] += dt
            runs[k] += 1


def growth_table(args):
    print("Growth: cold compile time per unit at four sizes; last column: largest size over smallest "
          f"(1.00 = linear, target <= {GROWTH_LIMIT})")
    print(f"{'row':<22} {'unit':<34} {'sizes':>22}  {'us per unit at each size':>36} {'growth':>7}")
    missed = []
    for row in _rows(args):
        unit, make, _ = GROWTH_ROWS[row]
        sizes = _row_sizes(args, row)
        t0 = time.perf_counter()
        texts = [make(n) for n in sizes]
        best = _best_cold(texts)
        per = [t / n * 1e6 for t, n in zip(best, sizes)]
        g = per[-1] / per[0]
        if g > GROWTH_LIMIT:
            missed.append(row)
        size_text = ",".join(f"{n / 1000:g}k" if n >= 1000 else str(n) for n in sizes)
        note = f"time per {unit}, {sizes[0]} to {sizes[-1]}"
        peer = _peer_growth(args, texts, sizes) if row in PEER_GROWTH_ROWS and RuntimeBundle else None
        if peer:
            note += f"; fluent.runtime road {peer[1]:.2f}" + (f" ({peer[2]})" if peer[2] else "")
        print(f"{row:<22} {unit:<34} {size_text:>22}  {' '.join(f'{x:8.2f}' for x in per):>36} {g:>7.2f}"
              f"  ({time.perf_counter() - t0:.1f} s)", flush=True)
        if peer:
            times, peer_g, skipped = peer
            k = len(times) - 1  # the largest size the peer was timed at
            cells = [f"{t / n * 1e6:8.2f}" for t, n in zip(times, sizes)] + ["not run"] * (len(sizes) - len(times))
            print(f"{'  fluent.runtime road':<57} {' ':>22}  {' '.join(f'{c:>8}' for c in cells):>36} "
                  f"{peer_g:>7.2f}  (peer/ours at {sizes[k]}: {times[k] / best[k]:.2f}x"
                  + (f"; {skipped}" if skipped else "") + ")", flush=True)
            record(f"catalog: {row}", f"{sizes[k]} {PEER_GROWTH_ROWS[row]}", best[k], times[k], PEER_GROWTH_NOTE,
                   peer_name="fluent.runtime")
        record_growth(f"{ROAD}: {row}", g, note)
    if missed:
        print(f"rows growing faster than linearly (over {GROWTH_LIMIT}): {', '.join(missed)}")
        if args.growth_check:
            return 1
    return 0


def _peer_growth(args, texts, sizes):
    """(times, growth, reason) of the headline's peer road over the texts of
    a growth row: one call per size when a call is slow, and only at the
    sizes where one call is expected (and seen) to take at most
    --peer-round-seconds; `times` stops at the last size timed, `reason`
    says why the others were not (None when all were)."""
    cap = RoundCap(args.peer_round_seconds)
    times = []
    for text, n in zip(texts, sizes):
        road = _runtime_road(text)
        if cap.check(n, road):
            break
        (t,) = _best_of([road], rounds=1)
        cap.timed(n, t)
        times.append(t)
    if len(times) < 2:
        return None
    growth = (times[-1] / sizes[len(times) - 1]) / (times[0] / sizes[0])
    return times, growth, cap.reason() + f" at {sizes[len(times)]}" if len(times) < len(sizes) else None


def _compile_one(row, size, compile_flag):
    # Makes the row's project; compiles it when asked.  The tables that a
    # process's first compile builds are warmed by a small compile first.
    make = GROWTH_ROWS[row][1]
    i18n.CatalogCompiler().compile(make(4))
    text = make(int(size))
    if compile_flag == "1":
        i18n.CatalogCompiler().compile(text)
    return 0


def growth_instructions(args):
    """Instructions per unit of one row's cold compile at each size: a
    callgrind run that compiles minus one that only makes the project (every
    thread counted)."""
    row = args.growth_instructions
    if row not in GROWTH_ROWS:
        sys.exit(f"unknown growth row {row!r}")
    me = os.path.abspath(__file__)
    build = ["--build-dir", args.build_dir] if args.build_dir else []

    def count(size, flag):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "callgrind.out")
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, me,
                            *build, "--compile-one", row, str(size), flag],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(out) as f:
                for line in f:
                    if line.startswith(("summary:", "totals:")):
                        return int(line.split()[1])
        raise RuntimeError("callgrind wrote no totals")

    per = []
    for n in _row_sizes(args, row):
        ir = count(n, "1") - count(n, "0")
        per.append(ir / n)
        print(f"{row} {n:>8}: {ir / n:>12,.0f} instructions per {GROWTH_ROWS[row][0]}", flush=True)
    print(f"{row}: largest size over smallest {per[-1] / per[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
