"""Template grammar throughput against Jinja2's parser.

Generates a corpus of realistic templates (markup with attributes,
interpolated expressions, comments, conditionals, loops, components, style
and script bodies) at 10 KB, 100 KB and 1 MB, in this system's template
language and, block for block, the same page in Jinja2's syntax (the other
template benchmarks use the same corpus).

Engine figures, not parse ratios: the `grammar_bench` executable (build with
-DNUVIO_BUILD_BENCH=ON) times the C++ grammar alone (a recogniser that
yields pairs, no tree and no Python object) and, with --full, the whole
native parse (still no Python object), against Jinja2's
`Environment().parse()`, which builds a full tree of Python objects.  The
equal-work parse ratio is bench_parse_template.py's.  Prints throughput,
ratios and how the time per byte grows from the smallest to the largest
size.

Usage: python3 bench/bench_grammar.py [--build-dir DIR] [--min-seconds S]
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import subprocess
import sys
import tempfile
import time

import jinja2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import build_dir, growth, record, record_growth, size_label  # noqa: E402

SIZES = [10_000, 100_000, 1_000_000]


def nuvio_block(i: int) -> str:
    return f"""<section class="card card-{i % 7}" id="item-{{{{ items[{i}].id }}}}" data-index="{i}">
  {{# card {i}: title, body and the tag list #}}
  <h2 class="title">{{{{ items[{i}].title.upper() }}}}</h2>
  <n-if cond="items[{i}].visible and user.can_see({i})">
    <p class="body">{{{{ items[{i}].description[:120] }}}} &mdash; {{{{ format_date(items[{i}].created, "%Y-%m-%d") }}}}</p>
  </n-if>
  <n-else>
    <p class="muted">Hidden for {{{{ user.name }}}}</p>
  </n-else>
  <ul class="tags">
    <n-for each="tag in items[{i}].tags">
      <li class="tag" title="{{{{ tag.label }}}}">{{{{ tag.name }}}} ({{{{ tag.count + 1 }}}})</li>
    </n-for>
    <n-empty><li>No tags</li></n-empty>
  </ul>
  <a href="/items/{{{{ items[{i}].id }}}}?page={{{{ page }}}}" class="more">Read more</a>
  <n-component is="Badge" label="{{{{ items[{i}].badge }}}}" n-bind="{{'size': 'small', 'tone': {i % 3}}}" />
  <input type="checkbox" name="pick-{i}" checked>
  <style>.card-{i % 7} {{ color: #{i % 10}{i % 10}{i % 10}; }}</style>
  <script>window.cards = window.cards || []; if (window.cards.length < {i + 10}) {{ window.cards.push({i}); }}</script>
</section>
"""


def jinja_block(i: int) -> str:
    return f"""<section class="card card-{i % 7}" id="item-{{{{ items[{i}].id }}}}" data-index="{i}">
  {{# card {i}: title, body and the tag list #}}
  <h2 class="title">{{{{ items[{i}].title.upper() }}}}</h2>
  {{% if items[{i}].visible and user.can_see({i}) %}}
    <p class="body">{{{{ items[{i}].description[:120] }}}} &mdash; {{{{ format_date(items[{i}].created, "%Y-%m-%d") }}}}</p>
  {{% else %}}
    <p class="muted">Hidden for {{{{ user.name }}}}</p>
  {{% endif %}}
  <ul class="tags">
    {{% for tag in items[{i}].tags %}}
      <li class="tag" title="{{{{ tag.label }}}}">{{{{ tag.name }}}} ({{{{ tag.count + 1 }}}})</li>
    {{% else %}}<li>No tags</li>
    {{% endfor %}}
  </ul>
  <a href="/items/{{{{ items[{i}].id }}}}?page={{{{ page }}}}" class="more">Read more</a>
  {{{{ badge(items[{i}].badge, size='small', tone={i % 3}) }}}}
  <input type="checkbox" name="pick-{i}" checked>
  <style>.card-{i % 7} {{ color: #{i % 10}{i % 10}{i % 10}; }}</style>
  <script>window.cards = window.cards || []; if (window.cards.length < {i + 10}) {{ window.cards.push({i}); }}</script>
</section>
"""


def page(block, size: int) -> str:
    parts = ["<!DOCTYPE html>\n<html><head><title>Items</title></head><body>\n"]
    total = len(parts[0])
    i = 0
    while total < size:
        b = block(i)
        parts.append(b)
        total += len(b.encode())
        i += 1
    parts.append("</body></html>\n")
    return "".join(parts)


def page_pair(size: int) -> tuple[str, str]:
    """The page of `size` bytes in this system's language, and the same
    blocks, as many of them, in Jinja2's syntax: equal work for both."""
    ours = page(nuvio_block, size)
    blocks = ours.count("<section ")
    head = "<!DOCTYPE html>\n<html><head><title>Items</title></head><body>\n"
    theirs = head + "".join(jinja_block(i) for i in range(blocks)) + "</body></html>\n"
    return ours, theirs


def best_time(fn, min_seconds: float) -> float:
    """Best wall time of fn() over at least three runs and min_seconds.

    Each result is released inside its own timing, as a peer's is."""
    fn()  # warm up (and check that it works)
    best = float("inf")
    spent = 0.0
    runs = 0
    while runs < 3 or spent < min_seconds:
        gc.collect()
        t0 = time.perf_counter()
        result = fn()
        del result
        dt = time.perf_counter() - t0
        best = min(best, dt)
        spent += dt
        runs += 1
    return best


def time_jinja(text: str, min_seconds: float) -> float:
    env = jinja2.Environment()
    return best_time(lambda: env.parse(text), min_seconds)


def run_native(exe, files, min_seconds, full=False):
    cmd = [str(exe), "--min-seconds", str(min_seconds), *(["--full"] if full else []), *files]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=None)
    ap.add_argument("--min-seconds", type=float, default=0.5)
    args = ap.parse_args()
    exe = build_dir(args.build_dir) / "grammar_bench"
    if not exe.exists():
        print(f"{exe} not found: configure with -DNUVIO_BUILD_BENCH=ON and build", file=sys.stderr)
        return 2

    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        jinja_texts = []
        for size in SIZES:
            ours, theirs = page_pair(size)
            path = os.path.join(tmp, f"page-{size}.html")
            with open(path, "w", encoding="utf-8") as f:
                f.write(ours)
            files.append(path)
            jinja_texts.append(theirs)
        native = run_native(exe, files, args.min_seconds)
        full = run_native(exe, files, args.min_seconds, full=True)
        for size, nat, whole, jt in zip(SIZES, native, full, jinja_texts):
            jbytes = len(jt.encode())
            jbest = time_jinja(jt, args.min_seconds)
            rows.append((size, nat, whole, jbytes, jbest))
            label = size_label(nat["bytes"])
            record("template grammar", label, nat["best_s"], jbest,
                   "C++ recogniser, pairs only, no Python objects; peer: jinja2 parse() to a tree",
                   section="engine", peer_name="jinja2")
            record("native parse", label, whole["best_s"], jbest,
                   "whole parse in C++ (no Python object); peer: jinja2 parse() to a tree",
                   section="engine", peer_name="jinja2")

    print(f"template grammar and the whole native parse vs jinja2 {jinja2.__version__} "
          f"Environment().parse() (engine figures: no Python objects on our side)")
    print(f"{'bytes':>9} {'pairs':>8} {'grammar MB/s':>13} {'parse MB/s':>11} {'jinja2 MB/s':>12} "
          f"{'grammar':>8} {'parse':>7}")
    for size, nat, whole, jbytes, jbest in rows:
        g_mbs = nat["bytes"] / nat["best_s"] / 1e6
        p_mbs = whole["bytes"] / whole["best_s"] / 1e6
        j_mbs = jbytes / jbest / 1e6
        print(f"{nat['bytes']:>9} {nat['pairs']:>8} {g_mbs:>13.1f} {p_mbs:>11.1f} {j_mbs:>12.2f} "
              f"{jbest / nat['best_s']:>7.1f}x {jbest / whole['best_s']:>6.1f}x")
    g = growth([(r[1]["bytes"], r[1]["best_s"]) for r in rows])
    p = growth([(r[2]["bytes"], r[2]["best_s"]) for r in rows])
    print(f"time per byte, largest over smallest size: grammar {g:.2f}, native parse {p:.2f} "
          f"(1.00 = linear)")
    record_growth("template grammar", g, "engine")
    record_growth("native parse", p, "engine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
