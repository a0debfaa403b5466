"""format_template throughput against djLint --reformat and djhtml.

The corpus is a page of realistic, carelessly laid out template blocks
(cards with nested block containers, attributes with uneven spacing, tag
lists, conditionals and loops written as tags, inline text, script and
style bodies) at 10 KB, 100 KB and 1 MB, in four variants: plain markup;
with interpolations; with interpolations, template comments and
"fmt: off"/"fmt: skip" regions; and with a foreign region of an outside
provider in every block (thousands of foreign spans at 1 MB, handed to
format_template as ParseOptions).  All three formatters get the same text:
djLint through its in-process `reformat` formatter (the work of
`djlint --reformat` without the file handling), djhtml through
`DjHTML(text).indent(2)`.  format_template includes its verification
(three pass loops, two contract projections, a reparse and a fresh pass).

All three are timed in interleaved rounds (best of each).  Prints
throughput, the ratios, and how the time per byte of format_template grows
from 10 KB to 1 MB (1.00 = linear); each size and peer is also one row of
scripts/bench.sh's summary.  A peer is timed only at the sizes where one
round of it (one formatting of the page) takes at most
--peer-round-seconds: both grow faster than linearly and take tens of
seconds a round at 1 MB; the sizes skipped are marked "not run: over N s
per round".  Last, the peak memory one format_template call adds to a
fresh process, per variant at the largest size.

Then growth rows of format_template alone, each with the time and the
peak memory per output byte at every size and the largest size over the
smallest (1.00 = linear): one line of 10 to 100,000 short interpolations,
and blocks of 200-deep nesting written without indentation, 10 KB to 4 MB
(whose output, every line indented by its depth, is about 37 times the
input); one line of 10 to 10,000 inline elements (links, images and
components with attributes and interpolations), the same with a block in
every other element, and units of 200 nested blocks and inline elements
around an interpolation, 20 KB to 2 MB, on one line; paragraphs whose
lines hold 100 to 100,000 characters of prose before each of a link with
attributes, an interpolation and a Python attribute (all three broken, at
the line's indentation); 20,000 interpolations on one line under 10 to 200
levels of nesting; and 2,000 components with a markup-valued prop
(`n-body="<>...</>"`) under 1 to 250 levels of block elements, components
and n-if tags; the deepest over the shallowest.

Usage: python3 bench/bench_format_template.py [--build-dir build/cpython-311]
       [--sizes 10000,100000,1000000] [--skip-djlint-above 1000000] [--peer-round-seconds S]
       [--interpolations 10,100,1000,10000,100000]
       [--deep-sizes 10000,100000,1000000,4000000] [--inline-elements 10,100,1000,10000]
       [--unit-sizes 20000,200000,2000000] [--text-lengths 100,1000,10000,100000]
       [--nest-depths 10,25,50,100,200] [--prop-depths 1,10,50,100,250] [--growth-only]
"""

from __future__ import annotations

import argparse
import importlib.metadata
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import (PEER_ROUND_SECONDS, RoundCap, growth, interleaved, record, record_growth,  # noqa: E402
                     size_label, use_build)


def block(i: int, variant: str) -> str:
    expr = variant != "markup"
    x = (lambda e, plain: "{{%s}}" % e if expr else plain)
    comments = variant == "full"
    foreign = variant == "foreign"
    parts = [f'<section   class="card card-{i % 7}"  data-index="{i}" >\n']
    if comments:
        parts.append(f"{{# card {i}: title and body #}}\n")
    parts.append(f'<h2 class = "title">{x(f"items[{i}].title.upper()", "Title")}</h2>\n')
    parts.append(f'<n-if cond="items[{i}].visible">\n<div class="body">\n'
                 f'<p>{x(f"items[{i}].text[:120]", "Body text")} &mdash; some words here</p>\n'
                 f'</div>\n</n-if>\n<n-else>\n<p class="muted">Hidden</p>\n</n-else>\n')
    parts.append('<ul class="tags">\n')
    for j in range(3):
        parts.append(f'      <li class="tag"   title="t{j}">{x(f"tag_{j}.name", f"tag {j}")}</li>\n')
    parts.append("</ul>\n")
    if foreign:
        parts.append(f"<div>[[ provider region {i} ]]</div>\n")
    if comments and i % 4 == 0:
        parts.append('{# fmt: off #}\n<table><tr><td  class="x">kept   as written</td></tr></table>\n'
                     "{# fmt: on #}\n")
    if comments and i % 4 == 1:
        parts.append('{# fmt: skip #}\n<p   class="y">skipped</p>\n')
    parts.append(f'<a href="/items/{i}" class="more">Read more</a>\n')
    if i % 5 == 0:
        parts.append(f"<style>.card-{i} {{ color: #000; }}</style>\n")
    parts.append("</section>\n")
    return "".join(parts)


def page(size: int, variant: str) -> str:
    parts = ["<!DOCTYPE html>\n<html>\n<body>\n"]
    n = len(parts[0])
    i = 0
    while n < size:
        b = block(i, variant)
        parts.append(b)
        n += len(b)
        i += 1
    parts.append("</body>\n</html>\n")
    return "".join(parts)


def foreign_options(tp, text: str):
    spans = []
    data = text.encode()
    start = 0
    while True:
        a = data.find(b"[[", start)
        if a < 0:
            break
        b = data.find(b"]]", a)
        if b < 0:
            break
        b += 2
        spans.append(tp.ForeignSpan(a, b, "provider", len(spans)))
        start = b
    return tp.ParseOptions(spans), len(spans)


# Run in a fresh interpreter: the peak resident size one call adds, in MB.
# (The high-water mark of /proc, where there is one: a child's ru_maxrss
# starts from its parent's size at the fork.)
PEAK_CHILD = """
import sys
sys.path.insert(0, sys.argv[1])
from _timing import peak_kb, use_build
use_build(sys.argv[2] or None)
import bench_format_template as b
from nuvio_core._native import template_formatter as tf
from nuvio_core._native import template_parser as tp
text = b.page(int(sys.argv[4]), sys.argv[3])
opts = b.foreign_options(tp, text)[0] if sys.argv[3] == "foreign" else None
before = peak_kb()
tf.format_template(text, options=opts)
print((peak_kb() - before) / 1024)
"""


def peak_memory_mb(build_dir, variant: str, size: int) -> float:
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, "-c", PEAK_CHILD, here, build_dir or "", variant, str(size)],
                         check=True, capture_output=True, text=True).stdout
    return float(out.split()[-1])


NOTE = "template text -> formatted text (ours: with its whole verification); peer: {}"


def interpolation_line(n: int) -> str:
    return "<p>" + "{{a+b}} " * n + "</p>"


def deep_blocks(size: int) -> str:
    block = "<div>" * 200 + "x" + "</div>" * 200
    return block * max(1, size // len(block))


GROWTH_CHILD = """
import sys
sys.path.insert(0, sys.argv[1])
from _timing import peak_kb, use_build
use_build(sys.argv[2] or None)
import bench_format_template as b
from nuvio_core._native import template_formatter as tf
text = getattr(b, sys.argv[3])(int(sys.argv[4]))
before = peak_kb()
out = tf.format_template(text)
print(len(out.encode()), peak_kb() - before)
"""


def growth_rows(build_dir, tf, min_seconds, interpolations, deep_sizes) -> None:
    """Time and peak memory per output byte of one kind of input over its
    sizes: the figures at each size, and the largest over the smallest."""
    sized_growth_rows(build_dir, tf, min_seconds,
                      [("line of N interpolations", "interpolation_line", interpolations, "N"),
                       ("200-deep nesting", "deep_blocks", deep_sizes, "input")])


def sized_growth_rows(build_dir, tf, min_seconds, rows) -> None:
    """One table a row of (title, maker, sizes, unit): the figures at each
    size, and the largest over the smallest, recorded for the summary."""
    here = os.path.dirname(os.path.abspath(__file__))
    for title, maker, sizes, unit in rows:
        print(f"format_template growth: {title}")
        print(f"{unit:>9} {'in bytes':>10} {'out bytes':>11} {'seconds':>9} {'ns/out B':>9} "
              f"{'peak MB':>8} {'peak B/out B':>13}")
        per_size = []
        for size in sizes:
            text = globals()[maker](size)
            t = interleaved({"nuvio": lambda: tf.format_template(text)}, min_seconds,
                            min_rounds=3 if len(text) < 1_000_000 else 1)["nuvio"]
            res = subprocess.run([sys.executable, "-c", GROWTH_CHILD, here, build_dir or "", maker,
                                  str(size)], check=True, capture_output=True, text=True).stdout
            out_bytes, peak = (int(v) for v in res.split()[-2:])
            per_size.append((out_bytes, t, peak * 1024))
            print(f"{size:>9} {len(text.encode()):>10} {out_bytes:>11} {t:>9.4f} "
                  f"{t / out_bytes * 1e9:>9.1f} {peak / 1024:>8.1f} {peak * 1024 / out_bytes:>13.1f}",
                  flush=True)
        (b0, t0, m0), (b1, t1, m1) = min(per_size), max(per_size)
        time_growth = (t1 / b1) / (t0 / b0)
        memory_growth = (m1 / b1) / (m0 / b0) if m0 else float("nan")
        print(f"  per output byte, largest over smallest: time {time_growth:.2f}, "
              f"peak memory {memory_growth:.2f} (1.00 = linear)")
        record_growth(f"format_template {title}", time_growth,
                      f"time per output byte, {size_label(b1)} over {size_label(b0)} of output")
        record_growth(f"format_template {title} (memory)", memory_growth,
                      f"peak memory per output byte, {size_label(b1)} over {size_label(b0)} of output")


def inline_line(n: int) -> str:
    """One line of n inline elements: links with attributes and
    interpolations, images, components, spans around interpolations."""
    kinds = ['<a href="/x/{{ items[%d].id }}" class="nav">{{ items[%d].name }}</a> ',
             '<img src="/img/%d.png" alt="picture %d"> ',
             '<n-Badge kind="k%d" n-count="counts[%d] + 1">new</n-Badge> ',
             '<span class="tag">{{ tags[%d] }}</span>{{ sep%d }} ']
    return "<p>" + "".join(kinds[i % 4] % (i, i) for i in range(n)) + "</p>"


def blocks_in_line(n: int) -> str:
    """One line of n inline elements, every other one a block inside the
    line, whose body the layout breaks."""
    return "<p>" + '<a href="/x%d">l</a><div><p class="c">{{ x%d }}</p></div>' * (n // 2) % tuple(
        v for i in range(n // 2) for v in (i, i)) + "</p>"


def mixed_units(size: int) -> str:
    """Units of 200 nested block and inline elements around an
    interpolation, each about 2.2 KB, on one line."""
    import random
    r = random.Random(0)
    tags = [r.choice(["div", "p", "section", "span", "b", "em"]) for _ in range(200)]
    unit = "".join("<%s>" % t for t in tags) + "{{x}}" + "".join("</%s>" % t for t in reversed(tags))
    return unit * max(1, size // len(unit))


def inline_growth_rows(build_dir, tf, min_seconds, counts, unit_sizes) -> None:
    """Growth rows of lines of inline elements (N per line) and of deep
    units of mixed blocks and inline elements: time and peak memory per
    output byte at each size, and the largest over the smallest."""
    sized_growth_rows(build_dir, tf, min_seconds,
                      [("line of N inline elements", "inline_line", counts, "N"),
                       ("line of N inline elements and blocks", "blocks_in_line", counts, "N"),
                       ("200-deep units of blocks and inline elements", "mixed_units", unit_sizes,
                        "input")])


PROSE = "This is a fairly ordinary sentence of prose that a writer puts in a paragraph. "


def prose(n: int) -> str:
    return (PROSE * (n // len(PROSE) + 1))[:n]


def text_before_items(n: int) -> str:
    """Ten paragraphs, each one line with n characters of prose before a
    link with attributes, before an interpolation and before a Python
    attribute, each of which breaks after such a text."""
    line = ("  " + prose(n) + ' <a href="/docs/getting-started/install" class="link link-primary"'
            ' title="Read the guide">the guide</a> ' + prose(n)
            + " {{ format_price(item.price, currency=item.currency) }} " + prose(n)
            + ' <a n-title="f(a, b)">more</a> and more text after it.')
    return ("<p>\n" + line + "\n</p>\n") * 10


def text_growth_rows(build_dir, tf, min_seconds, lengths) -> None:
    """Time and peak memory per output byte of lines with 100 to 100,000
    characters of text before each breakable item, and the longest over
    the shortest."""
    sized_growth_rows(build_dir, tf, min_seconds,
                      [("N characters of text before each item", "text_before_items", lengths, "N")])


# Interpolations inside deep nesting: one line of NESTED_INTERPOLATIONS
# interpolations inside `depth` nested elements.  Every template and node
# lists the used variables of its whole subtree, so memory that held those
# lists as copies grew as interpolations times depth.
NESTED_INTERPOLATIONS = 20_000


def interpolations_under(depth: int) -> str:
    return "<div>" * depth + "{{ a + b }}" * NESTED_INTERPOLATIONS + "</div>" * depth + "\n"


def nesting_growth_rows(build_dir, tf, min_seconds, depths) -> None:
    """Time and peak memory per output byte of the same interpolations under
    10 to 200 levels of nesting, and the deepest over the shallowest."""
    depth_growth_rows(build_dir, tf, min_seconds, depths, "interpolations_under",
                      f"{NESTED_INTERPOLATIONS:,} interpolations under 10 to 200 levels of nesting",
                      "interpolations under nesting")


# Markup-valued attributes inside deep nesting: NESTED_PROPS components,
# each with a prop written as a template, inside `depth` nested block
# elements, components or n-if tags.  The projection of each prop's own
# template was copied again by every level above it.
NESTED_PROPS = 2_000
PROP_NESTS = {
    "elements": ('<div class="k{}">', "</div>"),
    "components": ('<n-Box n-k="{}">', "</n-Box>"),
    "n-if": ('<n-if cond="c{}">', "</n-if>"),
    "inline": ("<span>", "</span>"),
    "n-for": ('<n-for each="x{} in xs">', "</n-for>"),
}


def props_under(nest: str, depth: int) -> str:
    opening, closing = PROP_NESTS[nest]
    props = " ".join(['<n-Card n-body="<><b>{{ x }}</b> t</>">c</n-Card>'] * NESTED_PROPS)
    return "".join(opening.format(k) for k in range(depth)) + props + closing * depth + "\n"


def props_under_elements(depth: int) -> str:
    return props_under("elements", depth)


def props_under_components(depth: int) -> str:
    return props_under("components", depth)


def props_under_n_if(depth: int) -> str:
    return props_under("n-if", depth)


def props_under_inline(depth: int) -> str:
    return props_under("inline", depth)


def props_under_n_for(depth: int) -> str:
    return props_under("n-for", depth)


def prop_growth_rows(build_dir, tf, min_seconds, depths) -> None:
    """Time and peak memory per output byte of the same markup-valued props
    under 1 to 250 levels of each kind of nesting, and the deepest over the
    shallowest."""
    for nest in PROP_NESTS:
        depth_growth_rows(build_dir, tf, min_seconds, depths, "props_under_" + nest.replace("-", "_"),
                          f"{NESTED_PROPS:,} markup-valued props under {depths[0]} to {depths[-1]} "
                          f"levels of {nest}", f"markup-valued props under {nest}")


def depth_growth_rows(build_dir, tf, min_seconds, depths, maker, title, summary) -> None:
    """One table of `maker`'s text at each depth, and the deepest over the
    shallowest, recorded for the summary as `summary`."""
    here = os.path.dirname(os.path.abspath(__file__))
    print(f"format_template growth: {title}")
    print(f"{'depth':>9} {'in bytes':>10} {'out bytes':>11} {'seconds':>9} {'ns/out B':>9} "
          f"{'peak MB':>8} {'peak B/out B':>13}")
    per_depth = []
    for depth in depths:
        text = globals()[maker](depth)
        t = interleaved({"nuvio": lambda: tf.format_template(text)}, min_seconds, min_rounds=3)["nuvio"]
        res = subprocess.run([sys.executable, "-c", GROWTH_CHILD, here, build_dir or "",
                              maker, str(depth)], check=True, capture_output=True,
                             text=True).stdout
        out_bytes, peak = (int(v) for v in res.split()[-2:])
        per_depth.append((depth, out_bytes, t, peak * 1024))
        print(f"{depth:>9} {len(text.encode()):>10} {out_bytes:>11} {t:>9.4f} "
              f"{t / out_bytes * 1e9:>9.1f} {peak / 1024:>8.1f} {peak * 1024 / out_bytes:>13.1f}", flush=True)
    (_, b0, t0, m0), (_, b1, t1, m1) = per_depth[0], per_depth[-1]
    time_growth = (t1 / b1) / (t0 / b0)
    memory_growth = (m1 / b1) / (m0 / b0) if m0 else float("nan")
    print(f"  per output byte, deepest over shallowest: time {time_growth:.2f}, "
          f"peak memory {memory_growth:.2f} (1.00 = flat in depth)")
    low, high = per_depth[0][0], per_depth[-1][0]
    record_growth(f"format_template {summary}", time_growth,
                  f"time per output byte, depth {high} over depth {low}")
    record_growth(f"format_template {summary} (memory)", memory_growth,
                  f"peak memory per output byte, depth {high} over depth {low}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=None)
    ap.add_argument("--min-seconds", type=float,
                    default=float(os.environ.get("NUVIO_BENCH_SECONDS", "0.5")))
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--skip-djlint-above", type=int, default=1_000_000,
                    help="djLint is slow on large files; skip it above this size")
    ap.add_argument("--peer-round-seconds", type=float, default=PEER_ROUND_SECONDS,
                    help="time a peer only at the sizes where one round of it takes at most this long")
    ap.add_argument("--interpolations", default="10,100,1000,10000,100000")
    ap.add_argument("--deep-sizes", default="10000,100000,1000000,4000000")
    ap.add_argument("--inline-elements", default="10,100,1000,10000")
    ap.add_argument("--unit-sizes", default="20000,200000,2000000")
    ap.add_argument("--text-lengths", default="100,1000,10000,100000")
    ap.add_argument("--nest-depths", default="10,25,50,100,200")
    ap.add_argument("--prop-depths", default="1,10,50,100,250")
    ap.add_argument("--growth-only", action="store_true", help="only the growth rows")
    args = ap.parse_args()
    use_build(args.build_dir)
    from nuvio_core._native import template_formatter as tf
    from nuvio_core._native import template_parser as tp

    def growth_section() -> None:
        growth_rows(args.build_dir, tf, args.min_seconds,
                    [int(s) for s in args.interpolations.split(",")],
                    [int(s) for s in args.deep_sizes.split(",")])
        inline_growth_rows(args.build_dir, tf, args.min_seconds,
                           [int(s) for s in args.inline_elements.split(",")],
                           [int(s) for s in args.unit_sizes.split(",")])
        text_growth_rows(args.build_dir, tf, args.min_seconds,
                         [int(s) for s in args.text_lengths.split(",")])
        nesting_growth_rows(args.build_dir, tf, args.min_seconds,
                            [int(s) for s in args.nest_depths.split(",")])
        prop_growth_rows(args.build_dir, tf, args.min_seconds,
                         [int(s) for s in args.prop_depths.split(",")])

    if args.growth_only:
        growth_section()
        return 0

    try:
        import djhtml
        import djlint
        from djhtml.modes import DjHTML
        from djlint.reformat import formatter as djlint_formatter
        from djlint.settings import Config
    except ImportError:
        sys.exit("djlint and djhtml are not installed (pip install -r requirements-bench.txt)")

    config = Config("-", reformat=True, profile="django")
    sizes = [int(s) for s in args.sizes.split(",")]
    djlint_version = importlib.metadata.version("djlint")
    djhtml_version = importlib.metadata.version("djhtml")
    print(f"format_template vs djLint {djlint_version} (reformat) and djhtml {djhtml_version}")
    print(f"{'variant':>8} {'size':>8} {'spans':>6} {'nuvio MB/s':>11} {'djlint MB/s':>12} "
          f"{'djhtml MB/s':>12} {'x djlint':>9} {'x djhtml':>9}")
    growth_by_variant = {}
    not_run = []  # (peer, variant, size, reason)
    for variant in ["markup", "expr", "full", "foreign"]:
        per_size = []
        caps = {"djlint": RoundCap(args.peer_round_seconds), "djhtml": RoundCap(args.peer_round_seconds)}
        for size in sizes:
            text = page(size, variant)
            nbytes = len(text.encode())
            opts, nspans = foreign_options(tp, text) if variant == "foreign" else (None, 0)
            out = tf.format_template(text, options=opts)
            assert tf.format_template(out, options=foreign_options(tp, out)[0] if opts else None) == out
            contenders = {
                "nuvio": lambda: tf.format_template(text, options=opts),
                "djhtml": lambda: DjHTML(text).indent(2),
            }
            if size <= args.skip_djlint_above:
                contenders["djlint"] = lambda: djlint_formatter(config, text)
            skipped, warmed = {}, set()
            for name, peer in (("djlint", "djLint"), ("djhtml", "djhtml")):
                if name not in contenders:
                    continue
                reason = caps[name].check(nbytes, contenders[name])
                if reason:
                    skipped[name] = caps[name].reason()  # the summary's short form
                    not_run.append((peer, variant, size_label(nbytes), reason))
                    del contenders[name]
                elif caps[name].warmed:
                    warmed.add(name)
            t = interleaved(contenders, args.min_seconds, min_rounds=3 if size < 1_000_000 else 1, warmed=warmed)
            for name in caps:
                if name in t:
                    caps[name].timed(nbytes, t[name])
            n_mbs = nbytes / t["nuvio"] / 1e6

            def peer_cells(name):
                if name in t:
                    mbs = nbytes / t[name] / 1e6
                    return f"{mbs:>12.3f}", f"{n_mbs / mbs:>8.1f}x"
                return f"{'not run' if name in skipped else 'skipped':>12}", f"{'-':>9}"

            (l_text, l_ratio), (h_text, h_ratio) = peer_cells("djlint"), peer_cells("djhtml")
            per_size.append((nbytes, t["nuvio"]))
            label = size_label(nbytes)
            record(f"format {variant} vs djLint", label, t["nuvio"], t.get("djlint"),
                   NOTE.format(f"djLint {djlint_version} reformat"), peer_name="djLint",
                   skipped=skipped.get("djlint"))
            record(f"format {variant} vs djhtml", label, t["nuvio"], t.get("djhtml"),
                   NOTE.format(f"djhtml {djhtml_version} indent"), peer_name="djhtml",
                   skipped=skipped.get("djhtml"))
            print(f"{variant:>8} {nbytes:>8} {nspans:>6} {n_mbs:>11.3f} {l_text} {h_text} "
                  f"{l_ratio} {h_ratio}", flush=True)
        growth_by_variant[variant] = growth(per_size)
        record_growth(f"format_template {variant}", growth_by_variant[variant],
                      f"time per byte, {size_label(max(per_size)[0])} over {size_label(min(per_size)[0])}")
    for peer, variant, label, reason in not_run:
        print(f"{peer}, {variant}, {label}: {reason}")
    for variant, g in growth_by_variant.items():
        print(f"format_template time per byte, {variant}, {sizes[-1] // 1000} KB vs "
              f"{sizes[0] // 1000} KB: {g:.2f} (1.00 = linear)")
    for variant in growth_by_variant:
        print(f"format_template peak memory, {variant}, {size_label(len(page(sizes[-1], variant).encode()))}: "
              f"{peak_memory_mb(args.build_dir, variant, sizes[-1]):.0f} MB over the interpreter")
    growth_section()
    return 0


if __name__ == "__main__":
    sys.exit(main())
