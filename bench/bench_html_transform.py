"""transform_html against selectolax and html.parser re-serialisation.

Run by hand:  python3 bench/bench_html_transform.py
(uses $NUVIO_BUILD_DIR, else build/<cache tag>, like the tests).  For rendered pages of
about 10 KB, 100 KB and 1 MB it prints the time of each contender and the
ratio peer time / our time (above 1: we are faster).

  ours        transform_html(page, ["data-root"], ["data-nv"])
  selectolax  LexborHTMLParser(page).html  (parse and serialise)
  html.parser an html.parser.HTMLParser subclass that writes every event
              back (start tags as read, end tags, data, comments,
              declarations, references), with convert_charrefs off
  mark_html   for reference: the marking pass over the same page

A second table times mark_html over end tags that close nothing under 600
open elements ("<b>" * 600, then "</x>" and "</p>" alternately) against
a document with as many tags whose end tags each close the element just
opened ("<b>" * 600, then "<i></i>"): the ratio stays near 1 and the time
per tag flat as the number of tags grows.

A third table times mark_html and transform_html, from 16 KB to 2 MB, over
the shapes that the reader's tree rules meet: formatting end tags over
deep special elements ("<b>" * k, "<div>" * k, "</b>" * k), deep stray
end tags ("<div>" * k, "</span>" * k) and paragraphs that a block closes
("<p>a<div>d</div></p>" * k), elements inside formatting elements whose
root reading waits ("<b></p>", "<i>" * k, "</b>") and list items over deep
divs ("<ul>", "<li><div>" * k, "<li>" * k), beside html.parser re-serialising the same
text (selectolax, whose tree builder is quadratic on the first shape and
does not finish on the second, is no peer there).  It prints the time per
byte and, per shape, that at 2 MB over that at 16 KB (1.00 = linear).
"""
import html.parser
import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from selectolax.lexbor import LexborHTMLParser  # noqa: E402
from _timing import growth, measure, record, record_growth, size_label, use_build  # noqa: E402

use_build()  # NUVIO_BUILD_DIR, else build/<cache tag>

from nuvio_core import _native  # noqa: E402

transform_html = _native.html_transform.transform_html
mark_html = _native.html_transform.mark_html

WORDS = ("the quick brown fox jumps over lazy dog lorem ipsum dolor sit amet "
         "café naïve résumé données über straße").split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def card(rng, i):
    return (
        f'<article class="card card--{rng.choice(["a", "b", "c"])}" id="card-{i}" '
        f'data-index="{i}" x-data="{{ open: false }}">\n'
        f'  <header class="card__head"><h2 class="title">{sentence(rng, 4)}</h2>'
        f'<button type="button" @click="open = !open" aria-expanded="false">Toggle</button></header>\n'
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


def page(target_bytes, seed=7):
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
        c = card(rng, i)
        parts.append(c)
        size += len(c.encode())
        i += 1
    parts.append(tail)
    return "".join(parts)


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


def main():
    print(f"{'page bytes':>10} {'ours':>9} {'selectolax':>11} {'html.parser':>12} {'mark_html':>10} "
          f"{'selectolax/ours':>16} {'html.parser/ours':>17}")
    sizes = []
    for size in (10_000, 100_000, 1_000_000):
        text = page(size)
        assert with_html_parser(text) == text  # the peer really re-serialises
        t = measure({"ours": ours, "selectolax": with_selectolax, "html.parser": with_html_parser,
                     "mark": marking}, text, rounds=9)
        print(f"{len(text.encode()):>10} {t['ours'] * 1e6:>7.0f}us {t['selectolax'] * 1e6:>9.0f}us "
              f"{t['html.parser'] * 1e6:>10.0f}us {t['mark'] * 1e6:>8.0f}us "
              f"{t['selectolax'] / t['ours']:>16.2f} {t['html.parser'] / t['ours']:>17.2f}")
        nbytes = len(text.encode())
        sizes.append((nbytes, t))
        note = "page text -> page text (ours also marks roots and slots)"
        record("transform_html", size_label(nbytes), t["ours"], t["selectolax"],
               note + "; peer: selectolax parse + serialise", peer_name="selectolax")
        record("transform_html", size_label(nbytes), t["ours"], t["html.parser"],
               note + "; peer: html.parser re-serialising every event", peer_name="html.parser")
        record("mark_html", size_label(nbytes), t["mark"], None,
               "the marking pass alone (no peer)", section="engine")
    g = growth([(b, t["ours"]) for b, t in sizes])
    print(f"time per byte, largest over smallest size: {g:.2f} (1.00 = linear)")
    record_growth("transform_html", g, f"selectolax {growth([(b, t['selectolax']) for b, t in sizes]):.2f}")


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
}


def shaped(shape, nbytes):
    one = len(shape(2)) - len(shape(1))  # the bytes each step of k adds
    return shape(max(1, nbytes // one))


def main_tree_shapes():
    print(f"\n{'shape':<40} {'bytes':>9} {'mark ns/B':>10} {'transform ns/B':>15} "
          f"{'html.parser ns/B':>17} {'html.parser/transform':>22}")
    for label, shape in TREE_SHAPES.items():
        sizes = []
        for nbytes in (16_000, 128_000, 1_000_000, 2_000_000):
            text = shaped(shape, nbytes)
            n = len(text.encode())
            t = measure({"mark": marking, "transform": ours, "html.parser": with_html_parser}, text,
                        rounds=3)
            print(f"{label:<40} {n:>9} {t['mark'] / n * 1e9:>10.1f} {t['transform'] / n * 1e9:>15.1f} "
                  f"{t['html.parser'] / n * 1e9:>17.1f} {t['html.parser'] / t['transform']:>22.2f}")
            sizes.append((n, t))
            record(f"transform_html {label}", size_label(n), t["transform"], t["html.parser"],
                   "the tree rules' shape; peer: html.parser re-serialising every event",
                   section="engine", peer_name="html.parser")
        gm = growth([(n, t["mark"]) for n, t in sizes])
        gt = growth([(n, t["transform"]) for n, t in sizes])
        gp = growth([(n, t["html.parser"]) for n, t in sizes])
        print(f"{label:<40} time per byte, 2 MB over 16 KB: mark {gm:.2f}, transform {gt:.2f}, "
              f"html.parser {gp:.2f} (1.00 = linear)")
        record_growth(f"mark_html {label}", gm, f"transform_html {gt:.2f}, html.parser {gp:.2f}")


if __name__ == "__main__":
    main()
    main_stray()
    main_tree_shapes()
