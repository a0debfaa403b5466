"""Benchmark: CompiledCatalog message resolution against fluent.runtime's
`FluentBundle.format_pattern` (use_isolating=False) and fluent-compiler's
compiled bundle on the same messages: plain, one argument, a plural select
and NUMBER, then `resolve_rich_json` with one and three Slots against
fluent.runtime formatting the same message with plain text in the Slots'
places.

    python bench/bench_resolve.py [--build-dir DIR] [--repeat N] [--seconds S] [--calls N]

Times every road in interleaved rounds, `--repeat` times, and prints the
best time per call of each side and the range of the ratios over the runs
(peer time / ours: above 1 we are faster).  Targets: `format` 20
times fluent.runtime and at least fluent-compiler's speed;
`resolve_rich_json` 10 times fluent.runtime's `format_pattern`.  `--calls`
(default 100000) also runs that many calls of each road once, as a check
that the resolution keeps no state.

Two bounds are printed after the table when the build has the test probe
(-DNUVIO_BUILD_TESTS=ON): the floor, a no-op C function of the same calling
convention and parameters timed in the same rounds as the plain row (no
call of `format` can be cheaper), and the cost of one bare getrandom(2) of
16 bytes, which every rich resolution makes to draw fresh markers.
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import interleaved, record, use_build

try:
    from fluent.runtime import FluentBundle, FluentResource
except ImportError:  # pragma: no cover
    FluentBundle = None
try:
    from fluent_compiler.bundle import FluentBundle as CompiledBundle
except ImportError:  # pragma: no cover
    CompiledBundle = None

OURS = """\
plain = Welcome to the dashboard
# @param {str} $name
greet = Hello, { $name }! Good to see you.
# @param {int} $n
items = { $n ->
    [0] Your cart is empty
    [one] One item in your cart
   *[other] { NUMBER($n, profile: "plain") } items in your cart
}
# @param {int} $n
total = Total: { NUMBER($n, profile: "plain") }
# @param {Slot} $link
rich1 = Read the { $link } before you start.
# @param {Slot} $a
# @param {Slot} $b
# @param {Slot} $c
rich3 = Accept the { $a }, the { $b } and the { $c } to go on.
"""
PEER = OURS.replace(', profile: "plain"', "")

CASES = [
    ("plain", "plain", {}, {}),
    ("argument", "greet", {"name": ["str", "Ada"]}, {"name": "Ada"}),
    ("plural", "items", {"n": ["int", "1"]}, {"n": 1}),
    ("NUMBER", "total", {"n": ["int", "1234567"]}, {"n": 1234567}),
]


def build():
    from nuvio_core._native import i18n  # from the build that use_build() chose
    req = {"schema_version": 1, "active_locales": ["en"], "fallbacks": {},
           "packages": [{"name": "app", "source_locale": "en", "exports": []}],
           "catalogs": [{"path": "app/en.ftl", "package": "app", "layer": "base", "precedence": 0, "locale": "en",
                         "source": OURS, "missing_param_type": "warning"}],
           "link_units": [], "formats": {"number": {"plain": {"input": {"notation": "decimal"}}}}}
    return i18n.CatalogCompiler().compile(json.dumps(req))


NOTE_FORMAT = "one message to str, typed args JSON vs a dict of args"
NOTE_RICH = "rich segments JSON with fresh Slot markers vs format_pattern with text in the Slots"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir")
    ap.add_argument("--repeat", type=int, default=3, help="interleaved runs; the ratio range is printed")
    ap.add_argument("--seconds", type=float, default=0.3, help="minimum time per contender and run")
    ap.add_argument("--calls", type=int, default=100000)
    opts = ap.parse_args()
    use_build(opts.build_dir)
    try:
        import _i18n_runtime_probe as probe
    except ImportError:  # a build without the test probes
        probe = None
    cat = build()
    runtime = None
    if FluentBundle is not None:
        runtime = FluentBundle(["en"], use_isolating=False)
        runtime.add_resource(FluentResource(PEER))
    compiled = CompiledBundle.from_string("en", PEER, use_isolating=False) if CompiledBundle else None
    roads = []
    for label, mid, ours_args, peer_args in CASES:
        aj = json.dumps(ours_args)
        contenders = {"ours": lambda mid=mid, aj=aj: cat.format("en", mid, aj)}
        if runtime:
            msg = runtime.get_message(mid)
            contenders["fluent.runtime"] = lambda msg=msg, a=peer_args: runtime.format_pattern(msg.value, a)
        if compiled:
            contenders["fluent-compiler"] = lambda mid=mid, a=peer_args: compiled.format(mid, a)
        if probe and label == "plain":
            contenders["floor"] = lambda mid=mid, aj=aj: probe.call_floor("en", mid, aj)
        roads.append((f"format {label}", NOTE_FORMAT, contenders))
    for label, mid, slots in (("1 Slot", "rich1", ["link"]), ("3 Slots", "rich3", ["a", "b", "c"])):
        sj = json.dumps(slots)
        contenders = {"ours": lambda mid=mid, sj=sj: cat.resolve_rich_json("en", mid, "{}", sj)}
        a = {s: "<x>" for s in slots}
        if runtime:
            msg = runtime.get_message(mid)
            contenders["fluent.runtime"] = lambda msg=msg, a=a: runtime.format_pattern(msg.value, a)
        if compiled:
            contenders["fluent-compiler"] = lambda mid=mid, a=a: compiled.format(mid, a)
        roads.append((f"resolve_rich_json {label}", NOTE_RICH, contenders))
    print(f"{'road':<24}{'ours µs':>9}{'runtime µs':>12}{'compiler µs':>13}{'x runtime':>13}{'x compiler':>13}")
    bounds = []
    bests = {}
    for road, note, contenders in roads:
        runs = [interleaved(contenders, min_seconds=opts.seconds) for _ in range(max(1, opts.repeat))]
        best = {n: min(r[n] for r in runs) for n in contenders}
        bests[road] = best
        if "floor" in best:
            goal = best.get("fluent.runtime", 0) / 20
            bounds.append(f"floor: a no-op C call of format's convention takes {best['floor'] * 1e6:.3f} µs; "
                          f"20x fluent.runtime on the plain row leaves {goal * 1e6:.3f} µs")

        def span(peer):
            if peer not in contenders:
                return "-"
            xs = [r[peer] / r["ours"] for r in runs]
            return f"{min(xs):.1f}-{max(xs):.1f}"
        print(f"{road:<24}{best['ours'] * 1e6:>9.3f}{best.get('fluent.runtime', 0) * 1e6:>12.3f}"
              f"{best.get('fluent-compiler', 0) * 1e6:>13.3f}{span('fluent.runtime'):>13}{span('fluent-compiler'):>13}")
        for peer in ("fluent.runtime", "fluent-compiler"):
            if peer in best:
                record(road, f"vs {peer}", best["ours"], best[peer], note, peer_name=peer)
    if probe:
        count = 20000
        ns = min(probe.getrandom_ns(count) for _ in range(max(1, opts.repeat)))
        peer = bests["resolve_rich_json 1 Slot"].get("fluent.runtime")
        goal = f"; 10x fluent.runtime on the 1-Slot row leaves {peer / 10 * 1e6:.3f} µs" if peer else ""
        bounds.append(f"getrandom(2) of 16 bytes, bare: {ns / count / 1000:.3f} µs a call "
                      f"(every rich resolution makes one){goal}")
        art = cat.artifact_json()
        for label, mid, slots in (("1 Slot", "rich1", '["link"]'), ("3 Slots", "rich3", '["a","b","c"]')):
            t = {src: min(probe.rich_ns(art, "en", mid, "{}", slots, src, count) for _ in range(max(1, opts.repeat)))
                 for src in ("os", "zeros")}
            bounds.append(f"rich core, {label}, no Python call: {t['os'] / count / 1000:.3f} µs with the system's "
                          f"draw, {t['zeros'] / count / 1000:.3f} µs with a source that makes no system call")
    for line in bounds:
        print(line)
    start = time.perf_counter()
    for label, mid, ours_args, _ in CASES:
        aj = json.dumps(ours_args)
        for _ in range(opts.calls):
            cat.format("en", mid, aj)
    for _ in range(opts.calls):
        cat.resolve_rich_json("en", "rich3", "{}", '["a","b","c"]')
    print(f"{opts.calls} calls of each road: {time.perf_counter() - start:.2f} s")


if __name__ == "__main__":
    main()
