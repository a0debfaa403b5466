"""Template grammar throughput against Jinja2's parser.

Generates a corpus of realistic templates (markup with attributes,
interpolated expressions, comments, conditionals, loops, components, style
and script bodies) at 10 KB, 100 KB and 1 MB, in this system's template
language and, block for block, the same page in Jinja2's syntax.  The native
grammar is timed by the `grammar_bench` executable (build with
-DNUVIO_BUILD_BENCH=ON); Jinja2 by `Environment().parse()` on the Jinja2
text of the same size.  Prints throughput, the ratio, and how the time per
byte grows from the smallest to the largest size.

Usage: python3 bench/bench_grammar.py [--build-dir build/cpython-311]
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


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.environ.get("NUVIO_BUILD_DIR", "build/cpython-311"))
    ap.add_argument("--min-seconds", type=float, default=0.5)
    args = ap.parse_args()
    exe = os.path.join(args.build_dir, "grammar_bench")
    if not os.path.exists(exe):
        print(f"{exe} not found: configure with -DNUVIO_BUILD_BENCH=ON and build", file=sys.stderr)
        return 2

    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        jinja_texts = []
        for size in SIZES:
            path = os.path.join(tmp, f"page-{size}.html")
            with open(path, "w", encoding="utf-8") as f:
                f.write(page(nuvio_block, size))
            files.append(path)
            jinja_texts.append(page(jinja_block, size))
        out = subprocess.run(
            [exe, "--min-seconds", str(args.min_seconds), *files],
            check=True, capture_output=True, text=True,
        ).stdout
        native = [json.loads(line) for line in out.splitlines() if line.strip()]
        for size, nat, jt in zip(SIZES, native, jinja_texts):
            jbytes = len(jt.encode())
            jbest = time_jinja(jt, args.min_seconds)
            rows.append((size, nat, jbytes, jbest))

    print(f"template grammar vs jinja2 {jinja2.__version__} Environment().parse()")
    print(f"{'size':>9} {'bytes':>9} {'pairs':>8} {'native MB/s':>12} {'jinja2 MB/s':>12} {'ratio':>8}")
    for size, nat, jbytes, jbest in rows:
        n_mbs = nat["bytes"] / nat["best_s"] / 1e6
        j_mbs = jbytes / jbest / 1e6
        print(f"{size:>9} {nat['bytes']:>9} {nat['pairs']:>8} {n_mbs:>12.1f} {j_mbs:>12.2f} "
              f"{n_mbs / j_mbs:>7.1f}x")
    first, last = rows[0][1], rows[-1][1]
    growth = (last["best_s"] / last["bytes"]) / (first["best_s"] / first["bytes"])
    print(f"native time per byte, {SIZES[-1] // 1000} KB vs {SIZES[0] // 1000} KB: {growth:.2f} "
          f"(1.00 = linear)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
