"""mark_html, transform_html and scan_alpine_html against selectolax (lexbor)
and html.parser: speed on pages, linearity over the shapes that the tree
rules meet, and the peak memory of a call.

Run by hand:  python3 bench/bench_html_transform.py
It reads the build that $NUVIO_BUILD_DIR names, else build/<cache tag>, as
the tests do; an A/B of two builds is this benchmark run once under each
(NUVIO_BUILD_DIR=... python3 bench/bench_html_transform.py), comparing the
tables.  Every ratio is peer time / our time (above 1: we are faster), both
measured in the same run, in interleaved rounds, best of the rounds.

1. Pages.  For rendered pages of about 10 KB, 100 KB and 1 MB:

     transform   transform_html(page, ["data-root"], ["data-nv"])
     mark        mark_html(page, ["data-root"], "data-nv-slot")
     selectolax  LexborHTMLParser(page).html  (parse and serialise)
     html.parser an html.parser.HTMLParser subclass that writes every event
                 back (start tags as read, end tags, data, comments,
                 declarations, references), with convert_charrefs off

   printed as times and as selectolax/transform, selectolax/mark and
   html.parser/transform.  Both sides start from the page's text and end at
   a page's text; ours also adds attributes where the browser's tree puts
   an element at root level (mark also cuts the text at placeholders,
   copying every other byte).

2. Scans.  scan_alpine_html over the same pages without any framework
   attribute (so that it reads every tag to the end, and answers False),
   and over a batch of 1,000 small fragments (list items, buttons, inputs,
   paragraphs, headings; about 110 KB in all, none with a framework
   attribute), against selectolax parsing alone: LexborHTMLParser(page) for
   a page, LexborHTMLParser(fragment, is_fragment=True) for each fragment
   (the tree built, nothing serialised or searched).  The scan answers one
   bool per fragment; the peer builds a tree: the ratio says how the scan's
   cost compares with the cheapest full parse, not equal work.

3. Stray end tags: mark_html over end tags that close nothing under 600
   open elements ("<b>" * 600, then "</x>" and "</p>" alternately) against
   a document with as many tags whose end tags each close the element just
   opened ("<b>" * 600, then "<i></i>"): the ratio stays near 1 and the
   time per tag flat as the number of tags grows.

4. Tree shapes.  mark_html and transform_html, at 16 KB, 128 KB, 1 MB
   and 4 MB of each shape in TREE_SHAPES (the adoption agency, reopened
   formatting elements, Noah's Ark, tables and what they move out,
   templates, selects, SVG and MathML, deep nesting; and formatting
   elements with attributes of their own that every block reopens, whose
   browser tree holds k elements per block, k * k in all), beside
   html.parser re-serialising the same text up to 1 MB (at 4 MB it alone
   would take minutes).  It prints the time per byte at each size and, per
   shape and call, that at the largest size over that at 16 KB (1.00 =
   linear).  Figures up to about 2 are the memory hierarchy and a shared
   machine's noise (at 16 KB the reader's stacks sit in the cache, at
   4 MB they do not); a reading that is quadratic on a shape shows about
   250 (4 MB is 250 times 16 KB), and one that grows a little faster than
   linearly a time per byte that rises from column to column, run after
   run.  A call whose one round is expected to take longer than
   NUVIO_BENCH_PEER_SECONDS (5 s), from the growth between the sizes
   before, is not run at that size and the larger ones (as a slow peer is
   not, see _timing.RoundCap): so an A/B with a build that is quadratic on
   a shape still ends, and prints the growth up to the last size it ran.
   selectolax is no peer here: lexbor's tree builder is quadratic on some
   of these shapes ("<a><div>" * k takes it 2 s at 128 KB) and does not
   finish on others.

5. Peak memory.  For 4 MB of "<a><div>" * k, of "<table><tr><td>" * k and
   of the page, each call runs in a fresh interpreter: the input is built,
   the process's peak resident size is reset (or read, where it cannot be
   reset), the call runs once and its result is kept until the peak is
   read again.  The growth of the peak is what the call added: the
   reader's own structures and its result (a Python str, or a list of
   them).  It is printed in MB and as a multiple of the input's size,
   beside selectolax's parse and serialise of the same text where lexbor
   finishes it.  tracemalloc sees none of this: the allocations are
   native.  A call that takes over two minutes is stopped.

Rows go to scripts/bench.sh's summary as the other benchmarks' do.
"""
import functools
import html.parser
import json
import os
import pathlib
import random
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from selectolax.lexbor import LexborHTMLParser  # noqa: E402
from _timing import (PEER_ROUND_SECONDS, RoundCap, growth, measure, record, record_growth,  # noqa: E402
                     size_label, use_build)

BUILD = use_build()  # NUVIO_BUILD_DIR, else build/<cache tag>

from nuvio_core import _native  # noqa: E402

transform_html = _native.html_transform.transform_html
mark_html = _native.html_transform.mark_html
scan_alpine_html = _native.html_transform.scan_alpine_html

WORDS = ("the quick brown fox jumps over lazy dog lorem ipsum dolor sit amet "
         "café naïve résumé données über straße").split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def card(rng, i, framework=True):
    # Without the framework's attributes the card keeps its shape and about
    # its size: a data attribute and an inline handler stand in their place.
    state = 'x-data="{ open: false }"' if framework else 'data-state="closed"'
    click = '@click="open = !open"' if framework else 'onclick="toggle(this)"'
    return (
        f'<article class="card card--{rng.choice(["a", "b", "c"])}" id="card-{i}" '
        f'data-index="{i}" {state}>\n'
        f'  <header class="card__head"><h2 class="title">{sentence(rng, 4)}</h2>'
        f'<button type="button" {click} aria-expanded="false">Toggle</button></header>\n'
        f'  <img src="/img/{i}.png" alt="{sentence(rng, 2)}" width="320" height="200">\n'
        f'  <p class="body">{sentence(rng, 25)} &amp; {sentence(rng, 10)} &copy; 2024</p>\n'
        f'  <ul class="tags">' + "".join(f"<li><a href=\"/t/{w}\">{w}</a></li>" for w in
                                        rng.sample(WORDS, 4)) + "</ul>\n"
        f'  <form method="post" action="/card/{i}"><input type="hidden" name="id" value="{i}">'
        f'<label>Note <input name="note" placeholder="{sentence(rng, 2)}"></label><br>'
        f'<textarea name="t" rows="3">{sentence(rng, 6)}</textarea>'
        f'<button>Save</button></form>\n'
        f'  <!-- card {i} -->\n'
        "</article>\n"
    )


def page(target_bytes, seed=7, framework=True):
    rng = random.Random(seed)
    head = (
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Dashboard</title>\n<link rel=\"stylesheet\" href=\"/app.css\">\n"
        "<style>.card{display:grid;gap:1rem}.card>h2{margin:0}</style>\n"
        "<script>window.__state = {a: 1, b: [1, 2]}; if (1 < 2) { console.log('ok'); }</script>\n"
        "</head>\n<body>\n<nav class=\"top\"><a href=\"/\">Home</a> | <a href=\"/about\">About</a></nav>\n"
        "<main id=\"main\">\n"
    )
    tail = "</main>\n<footer><p>&copy; 2024 Example</p></footer>\n</body>\n</html>\n"
    parts = [head]
    size = len(head) + len(tail)
    i = 0
    while size < target_bytes:
        c = card(rng, i, framework)
        parts.append(c)
        size += len(c.encode())
        i += 1
    parts.append(tail)
    return "".join(parts)


def fragment(rng, i):
    """A small rendered component, as a page is built of: no framework
    attribute, so that the scan reads it to its end."""
    kind = i % 5
    if kind == 0:
        return (f'<li class="item" id="item-{i}"><a href="/items/{i}">{sentence(rng, 3)}</a> '
                f'<span class="badge">{i}</span></li>')
    if kind == 1:
        return (f'<button type="button" class="btn btn--{rng.choice(["primary", "ghost"])}" '
                f'aria-label="{sentence(rng, 2)}">{sentence(rng, 2)}</button>')
    if kind == 2:
        return f'<p class="note">{sentence(rng, 12)} &amp; {sentence(rng, 3)}</p>'
    if kind == 3:
        return (f'<label for="q{i}">{sentence(rng, 1)}</label>'
                f'<input type="text" id="q{i}" name="q{i}" value="{sentence(rng, 1)}" placeholder="Search">')
    return (f'<header class="card__head"><h2 class="title">{sentence(rng, 4)}</h2>'
            f'<img src="/img/{i}.png" alt="{sentence(rng, 2)}"></header>')


def fragments(count=1000, seed=11):
    rng = random.Random(seed)
    return [fragment(rng, i) for i in range(count)]


class Reserialiser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.out = []

    def handle_starttag(self, tag, attrs):
        self.out.append(self.get_starttag_text())

    def handle_startendtag(self, tag, attrs):
        self.out.append(self.get_starttag_text())

    def handle_endtag(self, tag):
        self.out.append(f"</{tag}>")

    def handle_data(self, data):
        self.out.append(data)

    def handle_entityref(self, name):
        self.out.append(f"&{name};")

    def handle_charref(self, name):
        self.out.append(f"&#{name};")

    def handle_comment(self, data):
        self.out.append(f"<!--{data}-->")

    def handle_decl(self, decl):
        self.out.append(f"<!{decl}>")

    def handle_pi(self, data):
        self.out.append(f"<?{data}>")


def with_html_parser(text):
    p = Reserialiser()
    p.feed(text)
    p.close()
    return "".join(p.out)


def ours(text):
    return transform_html(text, ["data-root"], ["data-nv"])


def with_selectolax(text):
    return LexborHTMLParser(text).html


def marking(text):
    return mark_html(text, ["data-root"], "data-nv-slot")


def ratio(peer, us):
    return f"{peer / us:.2f}"


def main():
    print(f"{'page bytes':>10} {'transform':>10} {'mark':>9} {'selectolax':>11} {'html.parser':>12} "
          f"{'selectolax/transform':>21} {'selectolax/mark':>16} {'html.parser/transform':>22}")
    sizes = []
    for size in (10_000, 100_000, 1_000_000):
        text = page(size)
        assert with_html_parser(text) == text  # the peer really re-serialises
        t = measure({"ours": ours, "selectolax": with_selectolax, "html.parser": with_html_parser,
                     "mark": marking}, text, rounds=9)
        print(f"{len(text.encode()):>10} {t['ours'] * 1e6:>8.0f}us {t['mark'] * 1e6:>7.0f}us "
              f"{t['selectolax'] * 1e6:>9.0f}us {t['html.parser'] * 1e6:>10.0f}us "
              f"{ratio(t['selectolax'], t['ours']):>21} {ratio(t['selectolax'], t['mark']):>16} "
              f"{ratio(t['html.parser'], t['ours']):>22}")
        nbytes = len(text.encode())
        sizes.append((nbytes, t))
        note = "page text -> page text (ours also marks roots and slots)"
        record("transform_html", size_label(nbytes), t["ours"], t["selectolax"],
               note + "; peer: selectolax parse + serialise", peer_name="selectolax")
        record("transform_html", size_label(nbytes), t["ours"], t["html.parser"],
               note + "; peer: html.parser re-serialising every event", peer_name="html.parser")
        record("mark_html", size_label(nbytes), t["mark"], t["selectolax"],
               "page text -> page text (ours marks root-level tags and cuts at placeholders, copying "
               "every other byte); peer: selectolax parse + serialise", peer_name="selectolax")
    g = growth([(b, t["ours"]) for b, t in sizes])
    gm = growth([(b, t["mark"]) for b, t in sizes])
    print(f"time per byte, largest over smallest size: transform {g:.2f}, mark {gm:.2f} (1.00 = linear)")
    record_growth("transform_html", g, f"selectolax {growth([(b, t['selectolax']) for b, t in sizes]):.2f}")
    record_growth("mark_html", gm, f"selectolax {growth([(b, t['selectolax']) for b, t in sizes]):.2f}")


def scan_one(text):
    return scan_alpine_html([text])


def parse_one(text):
    return LexborHTMLParser(text)


def scan_batch(batch):
    return scan_alpine_html(batch)


def parse_batch(batch):
    return [LexborHTMLParser(f, is_fragment=True) for f in batch]


def main_scan():
    print(f"\n{'scan input':<24} {'bytes':>9} {'scan':>9} {'selectolax':>11} {'selectolax/scan':>16}"
          "   (selectolax: parse alone)")
    sizes = []
    for size in (10_000, 100_000, 1_000_000):
        text = page(size, framework=False)
        assert scan_one(text) == [False]
        t = measure({"scan": scan_one, "selectolax": parse_one}, text, rounds=9)
        nbytes = len(text.encode())
        print(f"{'page, no framework attrs':<24} {nbytes:>9} {t['scan'] * 1e6:>7.0f}us "
              f"{t['selectolax'] * 1e6:>9.0f}us {ratio(t['selectolax'], t['scan']):>16}")
        sizes.append((nbytes, t))
        record("scan_alpine_html", size_label(nbytes), t["scan"], t["selectolax"],
               "a page without framework attributes -> False; peer: selectolax parse alone (a tree, "
               "not a scan)", section="engine", peer_name="selectolax")
    batch = fragments()
    assert scan_batch(batch) == [False] * len(batch)
    nbytes = sum(len(f.encode()) for f in batch)
    t = measure({"scan": scan_batch, "selectolax": parse_batch}, batch, rounds=9)
    print(f"{'1,000 fragments':<24} {nbytes:>9} {t['scan'] * 1e6:>7.0f}us "
          f"{t['selectolax'] * 1e6:>9.0f}us {ratio(t['selectolax'], t['scan']):>16}")
    record("scan_alpine_html", "1000 fragments", t["scan"], t["selectolax"],
           f"1,000 small fragments ({size_label(nbytes)}) -> 1,000 False; peer: selectolax parses "
           "each as a fragment (a tree, not a scan)", section="engine", peer_name="selectolax")
    print(f"scan time per byte, largest page over smallest: {growth([(b, t['scan']) for b, t in sizes]):.2f}")


def stray_end_tags(tags):
    return "<b>" * 600 + "</x></p>" * (tags // 2)


def closing_end_tags(tags):
    return "<b>" * 600 + "<i></i>" * (tags // 2)


def main_stray():
    print(f"\n{'end tags':>10} {'stray':>9} {'closing':>9} {'closing/stray':>14}")
    sizes = []
    for tags in (1 << 14, 1 << 16, 1 << 18):
        stray, closing = stray_end_tags(tags), closing_end_tags(tags)
        t = measure({"stray": lambda _: marking(stray), "closing": lambda _: marking(closing)},
                    None, rounds=5)
        print(f"{tags:>10} {t['stray'] * 1e3:>7.2f}ms {t['closing'] * 1e3:>7.2f}ms "
              f"{t['closing'] / t['stray']:>14.2f}")
        sizes.append((tags, t))
        record("mark_html stray end tags", f"{tags} tags", t["stray"], t["closing"],
               "600 open elements, then end tags that close nothing; peer: as many tags "
               "whose end tags close the element just opened (same call)", section="engine",
               peer_name="closing end tags")
    g = growth([(n, t["stray"]) for n, t in sizes])
    print(f"time per stray end tag, most over fewest: {g:.2f} (1.00 = linear)")
    record_growth("mark_html stray end tags", g,
                  f"closing end tags {growth([(n, t['closing']) for n, t in sizes]):.2f}")


TREE_SHAPES = {
    "formatting end tags over deep specials": lambda k: "<b>" * k + "<div>" * k + "</b>" * k,
    "deep stray end tags": lambda k: "<div>" * k + "</span>" * k,
    "closed paragraphs": lambda k: "<p>a<div>d</div></p>" * k,
    # elements whose root reading waits for a formatting end tag, which
    # then decides them all
    "elements waiting in formatting": lambda k: "<b></p>" + "<i>" * k + "</b>",
    "list items over deep divs": lambda k: "<ul>" + "<li><div>" * k + "<li>" * k,
    # misplaced content in a table, and elements waiting below tables
    "misplaced content in a table": lambda k: "<table>" + "<div>x</div><img>" * k + "</table>",
    "elements waiting below tables": lambda k: ("<b></p>" + "<i>" * k
                                                + "<table><tr><td>x</td></tr></table>" * k + "</b>"),
    "selects in deep formatting": lambda k: "<b>" * k + "<select><option>o</option></select>" * k,
    # what stands below an open select is out of scope; a table in a
    # select in a table closes both
    "markup in selects over deep paragraphs": lambda k: ("<div><p>" * k
                                                         + "<select><div>x</div></select>" * k),
    "tables in selects in tables": lambda k: "<table><tr><select><table>" * k,
    # the adoption agency over plain elements and one special element each
    "formatting end tags over spans and blocks": lambda k: "<b><span><div>" * k + "</b>" * k,
    "special elements waiting in formatting": lambda k: "<b>" + "<div>" * k + "</b>",
    # formatting elements that a block's end closes, reopened by text
    "formatting reopened after blocks": lambda k: "<div></p><b><i></div>x" * k,
    "deep formatting closed by a paragraph": lambda k: "<p>" + "<b>" * k + "</p>x",
    "a start tags over open ones": lambda k: "<a>1" * k,
    "headings in headings": lambda k: "<h1>a<h2>b" * k,
    # a table in a table closes it; what a table moves out closes what it
    # moved out before
    "tables in tables": lambda k: "<table><tr><table><div>d</div>" * k,
    "items moved out of a table over deep divs": lambda k: "<table>" + "<li><div>" * k + "<li>" * k,
    # eight formatting elements that each paragraph closes and its text
    # reopens: eight elements made per four bytes
    "formatting reopened in every paragraph": lambda k: ("<p><b><i><u><s><em><strong><tt><code>"
                                                         + "<p>x" * k),
    # each a runs the adoption agency for the a before it, over the div
    # that a holds
    "a start tags over divs": lambda k: "<a><div>" * k,
    "misnested formatting end tags": lambda k: "<b><i>x</b>y</i>" * k,
    # the same formatting element again and again: the list keeps three
    "same formatting elements over and over": lambda k: "<b class=x>" * k,
    "deep divs": lambda k: "<div>" * k,
    "deep spans": lambda k: "<span>" * k,
    # every cell holds a table whose row holds the next cell
    "cells in tables in cells": lambda k: "<table><tr><td>" * k,
    # text in a row goes before the table
    "text moved out of a row": lambda k: "<table><tr>" + "x<td>" * k,
    # each table closes the one before it, and its text goes before it
    "text moved out of tables": lambda k: "<table>x" * k,
    "templates in tables": lambda k: "<table><template><tr>" * k,
    "deep templates": lambda k: "<template>" * k,
    "deep SVG": lambda k: "<svg>" + "<g>" * k,
    # HTML read inside MathML, which opens MathML again
    "MathML text integration points": lambda k: "<math><mi>" * k,
    # formatting elements that Noah's Ark keeps apart (each has its own
    # attribute), closed by a block's end and all reopened by the text of
    # every block after it: the browser's tree holds k elements per block
    "attributed formatting reopened per block": lambda k: ("<div>" + "".join(f"<b id={i}>" for i in range(k))
                                                           + "</div>" + "<div>x</div>" * k),
}


def shaped(shape, nbytes):
    one = len(shape(2)) - len(shape(1))  # the bytes each step of k adds
    text = shape(max(1, nbytes // one))
    if abs(len(text) - nbytes) > nbytes // 50:
        # a step that grows with k (a counter's digits): scaled once more
        text = shape(max(1, nbytes * (nbytes // one) // len(text)))
    return text


SHAPE_SIZES = (16_000, 128_000, 1_000_000, 4_000_000)
# html.parser takes about a microsecond a byte on these shapes: at 4 MB its
# three calls would take longer than all of ours together, so it is timed
# up to 1 MB, and its growth is that from 16 KB to 1 MB.
PEER_SHAPE_BYTES = 1_000_000


def main_tree_shapes():
    head = "".join(f"{size_label(n):>9}" for n in SHAPE_SIZES)
    over = f"{size_label(SHAPE_SIZES[-1])}/{size_label(SHAPE_SIZES[0])}".replace(" ", "")
    print(f"\nns per byte{'':<30} {'call':<11}{head} {over:>10}"
          f"   (html.parser: up to {size_label(PEER_SHAPE_BYTES)}, growth over that range)")
    contenders = {"mark": marking, "transform": ours, "html.parser": with_html_parser}
    for label, shape in TREE_SHAPES.items():
        # A build whose reading of a shape grows faster than its size (an
        # older one, in an A/B) stops at the size where one call is
        # expected to take longer than the cap, as a slow peer does.
        caps = {call: RoundCap(PEER_ROUND_SECONDS) for call in contenders}
        sizes, skipped = [], {}
        for nbytes in SHAPE_SIZES:
            text = shaped(shape, nbytes)
            n = len(text.encode())
            calls = {}
            for call, fn in contenders.items():
                if call == "html.parser" and nbytes > PEER_SHAPE_BYTES:
                    continue
                why = caps[call].check(n, functools.partial(fn, text))
                if why:
                    skipped.setdefault(call, why)
                else:
                    calls[call] = fn
            t = measure(calls, text, rounds=3) if calls else {}
            for call, seconds in t.items():
                caps[call].timed(n, seconds)
            sizes.append((n, t))
            if "transform" in t:
                record(f"transform_html {label}", size_label(n), t["transform"], t.get("html.parser"),
                       "the tree rules' shape; peer: html.parser re-serialising every event",
                       section="engine", peer_name="html.parser",
                       skipped=None if "html.parser" in t
                       else skipped.get("html.parser", f"not run: timed up to {size_label(PEER_SHAPE_BYTES)}"))
        g = {}
        for i, call in enumerate(contenders):
            timed = [(n, t[call]) for n, t in sizes if call in t]
            g[call] = growth(timed) if len(timed) > 1 else None
            cells = "".join(f"{t[call] / n * 1e9:>9.1f}" if call in t else f"{'-':>9}" for n, t in sizes)
            figure = f"{g[call]:>10.2f}" if g[call] is not None else f"{'-':>10}"
            if call in skipped:
                figure += f"  (to {size_label(max(timed)[0])}; {skipped[call]})" if timed else f"  {skipped[call]}"
            print(f"{label if i == 0 else '':<41} {call:<11}{cells} {figure}")
        if g["mark"] is not None:
            reach = {call: size_label(max(n for n, t in sizes if call in t)) for call in contenders
                     if g[call] is not None}
            record_growth(f"mark_html {label}", g["mark"],
                          f"to {reach['mark']}; " + ", ".join(f"{call} {g[call]:.2f} to {reach[call]}"
                                                             for call in ("transform", "html.parser")
                                                             if g[call] is not None))


# Peak memory: each call in a fresh interpreter (see the module's docstring).
PEAK_INPUTS = {
    "<a><div> * k": lambda n: shaped(lambda k: "<a><div>" * k, n),
    "<table><tr><td> * k": lambda n: shaped(lambda k: "<table><tr><td>" * k, n),
    "page": lambda n: page(n),
}
PEAK_CALLS = {"mark": marking, "transform": ours, "selectolax": with_selectolax}
PEAK_BYTES = 4_000_000
# lexbor's tree builder is quadratic on this shape (2 s at 128 KB): not run.
PEAK_SKIP = {("<a><div> * k", "selectolax")}
# A call that takes longer (a build that is slow on the shape) is stopped.
PEAK_SECONDS = 120


def _status_kb(field):
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def _peak_child(name, call):
    """Runs in the fresh interpreter: prints the input's size, the result's,
    and the peak resident size before and after the one call."""
    import resource
    text = PEAK_INPUTS[name](PEAK_BYTES)
    reset = False
    try:
        # Writing 5 to clear_refs starts the high-water mark again from the
        # present size, so that building the input is not counted.
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        reset = True
    except OSError:
        pass
    before = _status_kb("VmHWM") or resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result = PEAK_CALLS[call](text)
    after = _status_kb("VmHWM") or resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if isinstance(result, tuple):
        result = result[0]
    out = result if isinstance(result, str) else "".join(result)
    print(json.dumps({"input": len(text.encode()), "result": len(out.encode()), "before_kb": before,
                      "after_kb": after, "reset": reset}))


def main_peak():
    print(f"\npeak memory added by one call, {size_label(PEAK_BYTES)} input, fresh interpreter each")
    print(f"{'input':<22} {'call':<11} {'input MB':>9} {'result MB':>10} {'added MB':>9} "
          f"{'added/input':>12}")
    env = dict(os.environ, NUVIO_BUILD_DIR=str(BUILD))
    for name in PEAK_INPUTS:
        for call in PEAK_CALLS:
            if (name, call) in PEAK_SKIP:
                print(f"{name:<22} {call:<11} {'not run: quadratic on this shape':>44}")
                continue
            try:
                p = subprocess.run([sys.executable, __file__, "--peak", name, call], env=env,
                                   capture_output=True, text=True, check=True, timeout=PEAK_SECONDS)
            except subprocess.TimeoutExpired:
                print(f"{name:<22} {call:<11} {f'not run: over {PEAK_SECONDS} s':>44}")
                continue
            r = json.loads(p.stdout.splitlines()[-1])
            added = (r["after_kb"] - r["before_kb"]) * 1024
            note = "" if r["reset"] else "  (peak not reset: input's building may hide some)"
            print(f"{name:<22} {call:<11} {r['input'] / 1e6:>9.2f} {r['result'] / 1e6:>10.2f} "
                  f"{added / 1e6:>9.1f} {added / r['input']:>12.2f}{note}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--peak"]:
        _peak_child(sys.argv[2], sys.argv[3])
    else:
        main()
        main_scan()
        main_stray()
        main_tree_shapes()
        main_peak()
