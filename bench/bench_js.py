"""Parse-and-analyse throughput of component scripts, against V8.

Generates component scripts from 1 KB to 1 MB, times
template_parser.analyze_component_source (parse, early errors, scope
analysis and the initializer walk) and analyze_component_members, and times
V8's module parse of the same texts inside one Node process
(bench_js_v8.js, vm.SourceTextModule).  Both start from the script text and
check it whole (parse and early errors); V8 also compiles the top-level
code, we also analyse scopes and return the result to Python.  Prints
throughput, the ratio against V8 and the growth from the smallest to the
largest size.

    python3 bench/bench_js.py [--seconds 0.5]   (uses $NUVIO_BUILD_DIR, else build/<cache tag>)
"""
import argparse
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
from _timing import growth, record, record_growth, size_label, use_build  # noqa: E402

use_build()  # NUVIO_BUILD_DIR, else build/<cache tag>

from nuvio_core._native import template_parser as tp  # noqa: E402

SIZES = [1 << 10, 4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20]

UNIT = """\
const {name}Defaults = {{ title: "{name}", count: {n}, tags: ["a", "b", `c${{{n}}}`], ratio: {n}.5e-3 }};

function {name}Format(value, {{ digits = 2, suffix = "" }} = {{}}) {{
  if (typeof value !== "number" || Number.isNaN(value)) return String(value ?? "");
  const [whole, frac = ""] = value.toFixed(digits).split(".");
  return whole.replace(/\\B(?=(\\d{{3}})+(?!\\d))/g, ",") + (frac ? "." + frac : "") + suffix;
}}

class {Name}Store extends EventTarget {{
  #items = new Map();
  static instances = 0;
  constructor(seed = []) {{
    super();
    {Name}Store.instances++;
    for (const [key, item] of seed) this.#items.set(key, {{ ...item, seen: false }});
  }}
  get size() {{ return this.#items.size; }}
  *entries() {{ yield* this.#items.entries(); }}
  async load(url, {{ signal }} = {{}}) {{
    const response = await fetch(url, {{ signal, headers: {{ accept: "application/json" }} }});
    if (!response.ok) throw new Error(`load failed: ${{response.status}}`);
    const rows = await response.json();
    rows?.forEach?.((row, i) => this.#items.set(row.id ?? i, row));
    this.dispatchEvent(new CustomEvent("change", {{ detail: {{ count: rows.length }} }}));
    return rows.length;
  }}
}}

$component(({{ scope, props, data, state: s }}) => {{
  const store = new {Name}Store(Object.entries(data.initial || {{}}));
  scope.title = props.title || {name}Defaults.title;
  scope.count = props.count ?? {name}Defaults.count;
  scope["label"] = `${{props.prefix}}-{name}`;
  Object.assign(scope, {{
    format: (v) => {name}Format(v, {{ digits: props.digits }}),
    async refresh() {{
      s.loading = true;
      try {{ scope.count = await store.load(props.url); }} finally {{ s.loading = false; }}
    }},
    toggle(id) {{ const item = data.rows?.[id]; if (item) item.open = !item.open; }},
  }});
  let timer = 0;
  scope.start = () => {{ timer ||= setInterval(() => scope.refresh(), props.every * 1000); }};
  scope.stop = () => {{ clearInterval(timer); timer = 0; }};
  for (let i = 0, n = props.items?.length ?? 0; i < n; i++) {{
    const {{ id, value = 0 }} = props.items[i];
    if (id in data && value > {n} % 7) s.total = (s.total || 0) + value ** 2;
    else switch (value) {{ case 1: break; default: s.other = i; }}
  }}
}});
"""


def component_script(size, seed=1):
    """Whole units (helpers, a store class and a component) up to `size`
    bytes; below one unit, only the component part."""
    rnd = random.Random(seed)
    parts, total, i = [], 0, 0
    while total < size:
        name = "c%d%s" % (i, "".join(rnd.choice("abcdefgh") for _ in range(4)))
        unit = UNIT.format(name=name, Name=name.capitalize(), n=rnd.randint(1, 999))
        if size < len(unit):
            unit = unit[unit.index("$component"):]
        parts.append(unit)
        total += len(unit.encode())
        i += 1
    return "".join(parts)


def best_time(fn, arg, seconds):
    best, spent, runs = float("inf"), 0.0, 0
    while spent < seconds or runs < 5:
        t0 = time.perf_counter()
        fn(arg)
        dt = time.perf_counter() - t0
        best = min(best, dt)
        spent += dt
        runs += 1
    return best


def v8_times(texts, seconds):
    node = shutil.which("node")
    if not node:
        return None
    proc = subprocess.run(
        [node, "--experimental-vm-modules", "--no-warnings", str(ROOT / "bench" / "bench_js_v8.js"), str(seconds)],
        input=json.dumps(texts).encode(),
        capture_output=True,
    )
    if proc.returncode != 0:
        print("node failed:", proc.stderr.decode()[-400:])
        return None
    return json.loads(proc.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=0.5, help="minimum timing per text and engine")
    args = ap.parse_args()
    texts = [component_script(s) for s in SIZES]
    for t in texts:
        ok = tp.analyze_component_source(t)[0]
        assert ok, "generated script does not parse"
    v8 = v8_times(texts, args.seconds)
    print("%9s %12s %12s %12s %9s %9s" % ("bytes", "source MB/s", "members MB/s", "V8 MB/s", "ratio", "ratio-m"))
    rates = []
    times = []
    note = "script text -> checked and analysed; peer: V8 module compile (node)"
    for i, t in enumerate(texts):
        n = len(t.encode())
        a = best_time(tp.analyze_component_source, t, args.seconds)
        b = best_time(tp.analyze_component_members, t, args.seconds)
        ours_a, ours_b = n / a / 1e6, n / b / 1e6
        rates.append(ours_a)
        times.append((n, a))
        if v8:
            r = n / v8[i] / 1e6
            print("%9d %12.1f %12.1f %12.1f %9.2f %9.2f" % (n, ours_a, ours_b, r, ours_a / r, ours_b / r))
        else:
            print("%9d %12.1f %12.1f %12s" % (n, ours_a, ours_b, "(no node)"))
        if SIZES[i] in (16 << 10, 256 << 10, 1 << 20):
            record("analyze_component_source", size_label(n), a, v8[i] if v8 else None, note,
                   peer_name="V8")
            record("analyze_component_members", size_label(n), b, v8[i] if v8 else None,
                   "script text -> component members; peer: V8 module compile (node)",
                   section="engine", peer_name="V8")
    print("growth: throughput at %d bytes is %.2f of that at %d bytes (1.00 = linear)"
          % (len(texts[-1].encode()), rates[-1] / rates[2], len(texts[2].encode())))
    g = growth(times[2:])
    print(f"time per byte, largest over 16 KB: {g:.2f} (1.00 = linear)")
    record_growth("analyze_component_source", g,
                  "from 16 KB" + (f"; V8 {growth([(n, v) for (n, _), v in zip(times[2:], v8[2:])]):.2f}"
                                  if v8 else ""))


if __name__ == "__main__":
    main()
