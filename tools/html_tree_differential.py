"""Differential of the HTML transforms between two builds, judged by a
browser's tree (lexbor, through selectolax).

    python tools/html_tree_differential.py OLD_PYTHONPATH NEW_PYTHONPATH [--seed N] [--scale N]
        [--placeholders]

Each PYTHONPATH holds a build of nuvio_core._native.  The inputs are the
html5lib-tests inputs (read in place from ../shared/data), mutants of them,
and documents generated around the tree rules the reader follows: stray
end tags in every insertion mode, each start tag that closes a p followed
by later siblings, formatting end tags over special elements, tables in
tables and in paragraphs, and random sloppy pages.  With --placeholders,
every input holds one to three of mark_html's placeholders before its tags,
as a rendered component holds its slots.

Every input goes through mark_html and through transform_html with the
end-name check off and on, in both builds.  The browser reads the input
and each output.  An output disagrees with the browser in these kinds:
"refused" (the call raised), "structure" (the output's tree, less
the added attributes, is not the input's), and, element by element where
the structure holds, "root_missing" (an element straight in the body, head
or html element lacks the root attribute), "root_extra" (a nested element
has it) and "all_missing" (transform_html: an element lacks the
all-element attribute).  The report counts, per call, the inputs whose old
output agreed with the browser and whose new one does not (and the other
way), the inputs whose new output has a kind of disagreement that the old
one did not have (a refusal included), the elements that the new output
gets wrong where the old got them right, and the inputs that moved closer
to the browser; --dump writes every input that got worse to a JSON file.
It exits with status 1 when any input or element got worse.

Not run by the test suite: it takes minutes.  The test
tests/test_html_transform_rules.py replays a small generated set of the
same shapes against the browser on every run.
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT, ALL, PH = "zq-root", "zq-all", "zq-ph"
CALLS = ("mark", "transform", "transform_strict")

_WORKER = r"""
import json, sys
from nuvio_core._native import html_transform as ht
inputs = json.load(open(sys.argv[1], encoding="utf-8"))
out = []
for html in inputs:
    try:
        segments, placeholders = ht.mark_html(html, [%(root)r], %(ph)r)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException:  # a fault of the build (its panic is no Exception): a refusal
        row = [None]
    else:
        parts = [segments[0]]
        for (_, p, _), seg in zip(placeholders, segments[1:]):
            parts += [p, seg]
        row = ["".join(parts)]
    for strict in (False, True):
        try:
            row.append(ht.transform_html(html, [%(root)r], [%(all)r], strict)[0])
        except (KeyboardInterrupt, SystemExit):
            raise
        except BaseException:
            row.append(None)
    out.append(row)
json.dump(out, open(sys.argv[2], "w", encoding="utf-8"))
""" % {"root": ROOT, "all": ALL, "ph": PH}


def run_build(pythonpath, inputs):
    with tempfile.TemporaryDirectory() as d:
        src, dst, script = Path(d, "in.json"), Path(d, "out.json"), Path(d, "worker.py")
        src.write_text(json.dumps(inputs), encoding="utf-8")
        script.write_text(_WORKER, encoding="utf-8")
        env = dict(os.environ, PYTHONPATH=pythonpath)
        subprocess.run([sys.executable, str(script), str(src), str(dst)], env=env, check=True)
        return json.loads(dst.read_text(encoding="utf-8"))


# --- the browser's reading ----------------------------------------------------

def _parse(html):
    from selectolax.lexbor import LexborHTMLParser
    return LexborHTMLParser(html)


def _elements(tree):
    """(name, attributes, top) of every element below html, head and body,
    in document order."""
    out = []
    for node in tree.root.traverse(include_text=False):
        name = node.tag or ""  # (lexbor names some nodes of broken markup None)
        if name in ("html", "head", "body") and (node.parent is None or node.parent.tag == "html"
                                                 or (node.parent.tag or "#")[:1] in "#-"):
            continue
        if not name or name.startswith("#") or name.startswith("-"):
            continue
        parent = node.parent
        top = parent is not None and parent.tag in ("body", "head", "html")
        out.append((name, dict(node.attributes), top))
    return out


# The markup of lexbor's serialisation (where a '"' in a value is written
# as "&quot;" and a '<' in text as "&lt;"), less the text.
_WS = " \t\n\f\r"  # HTML's whitespace (not Python's \s, which has more)
_MARKUP = re.compile(
    rf'<!--.*?-->|<!DOCTYPE[^>]*>|</[^>]*>'
    rf'|<[^{_WS}/>]+(?:[{_WS}]+[^{_WS}/>][^{_WS}/>=]*(?:="[^"]*")?)*[{_WS}]*/?>',
    re.S | re.I)


def _stripped(html):
    # Template contents too: the added attributes as lexbor writes them.
    # One that landed in text (or in a value, or a tag's name) is not an
    # attribute: those are kept, so the output differs from the input.
    whole = _parse(html).html
    rest = _MARKUP.sub("", whole)
    if ROOT in rest or ALL in rest:
        return whole
    return whole.replace(f' {ROOT}=""', "").replace(f' {ALL}=""', "")


def judge(html, output, transform):
    """The kinds of disagreement of `output` (None: refused) with the
    browser's reading of `html`, and per element the kinds (a list, or
    None when the structure differs)."""
    if output is None:
        return {"refused"}, None
    if _stripped(output) != _stripped(html):
        return {"structure"}, None
    kinds, per_element = set(), []
    before = _elements(_parse(html))
    after = _elements(_parse(output))
    for (name, attrs_in, top), (_, attrs_out, _) in zip(before, after):
        mine = set()
        if ROOT not in attrs_in:
            if top and ROOT not in attrs_out:
                mine.add("root_missing")
            if not top and ROOT in attrs_out:
                mine.add("root_extra")
        if transform and ALL not in attrs_out:
            mine.add("all_missing")
        kinds |= mine
        per_element.append(mine)
    return kinds, per_element


# --- inputs -----------------------------------------------------------------------

CLOSES_P = ["address", "article", "aside", "blockquote", "center", "details", "dialog", "dir",
            "div", "dl", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3",
            "h4", "h5", "h6", "header", "hgroup", "hr", "li", "dd", "dt", "listing", "main", "menu",
            "nav", "ol", "p", "pre", "search", "section", "summary", "ul", "xmp", "table",
            "plaintext"]
FORMATTING = ["a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong",
              "tt", "u"]
SPECIAL = ["div", "p", "section", "ul", "li", "table", "td", "blockquote", "h1", "pre", "form",
           "address", "button", "object", "select", "template", "svg", "math"]
CONTEXTS = ["", "<!DOCTYPE html>", "<html>", "<html><head>", "<head></head>", "<body>", "<div>",
            "<p>", "<span>", "<b>", "<table>", "<table><tr>", "<table><tr><td>", "<table><caption>",
            "<table><colgroup>", "<select>", "<select><option>", "<template>", "<template><tr>",
            "<template><col>", "<svg>", "<math>", "<math><mi>", "<svg><foreignObject>", "<frameset>",
            "<ul><li>", "<dl><dd>", "<button>", "<object>", "<textarea>", "<iframe>", "x",
            "<!-- c -->", "<br>", "<a>", "<form>", "<h1>", "<ruby><rt>", "<p><b>", "<div></span>"]
END_TAGS = ["p", "br", "div", "span", "b", "i", "a", "li", "table", "tr", "td", "body", "html",
            "head", "form", "template", "select", "svg", "h2", "x", "dd", "button", "img", "section"]
SIBLINGS = ["<footer>f</footer>", "<p>n</p>", "<div>d</div>", "<i>t</i>", "t", "<br>",
            "<section><p>s</p></section>"]


def generated(rng, scale):
    out = []
    # Stray end tags in every insertion mode, then later siblings.
    for ctx in CONTEXTS:
        for end in END_TAGS:
            out.append(f"{ctx}</{end}>{rng.choice(SIBLINGS)}")
            out.append(f"{ctx}x</{end}></{rng.choice(END_TAGS)}>{rng.choice(SIBLINGS)}")
    # Each start tag that closes a p, with later siblings, at the top and
    # inside containers.
    for name in CLOSES_P:
        body = "" if name in ("hr",) else f"d</{name}>"
        for wrap in ("", "<section>", "<div>", "<b>", "<ul><li>", "<template>", "<table><td>"):
            close = "".join(f"</{w[1:-1].split('>')[0]}>" for w in [wrap] if w)
            for tail in SIBLINGS[:3]:
                out.append(f"{wrap}<p>a<{name}>{body}</p>{tail}{close}{tail}")
                out.append(f"{wrap}<p>a<span>s</span><{name}>{body}</p></p>{tail}")
                out.append(f"<!DOCTYPE html>{wrap}<p>a<{name}>{body}</p>{tail}")
    # Formatting end tags over special elements.
    for f in FORMATTING:
        for sp in SPECIAL:
            out.append(f"<{f}><{sp}>x</{f}>y</{sp}><p>z</p>{rng.choice(SIBLINGS)}")
            out.append(f"<{f}><{sp}><p>x</{f}>y</p></{sp}>{rng.choice(SIBLINGS)}")
            out.append(f"<p><{f}>x</p>y<{sp}>z</{sp}>{rng.choice(SIBLINGS)}")
            out.append(f"<{f}><{sp}>" * 3 + f"</{f}>" * 3 + rng.choice(SIBLINGS))
    # Tables in tables and in paragraphs.
    cells = ["", "<tr>", "<tr><td>", "<td>", "<caption>", "<tbody>", "<i>", "x", "<p>", "<div>"]
    for a in cells:
        for b in cells:
            out.append(f"<p><table>{a}<table>{b}</table></p>{rng.choice(SIBLINGS)}")
            out.append(f"<table>{a}<table>{b}</table></table><p>x</p>")
            out.append(f"<!DOCTYPE html><p>a<table>{a}</table>{b}</p>{rng.choice(SIBLINGS)}")
    # Random sloppy pages.
    pieces = ([f"<{n}>" for n in CLOSES_P + FORMATTING + SPECIAL + ["span", "tr", "td", "option"]]
              + [f"</{n}>" for n in END_TAGS + FORMATTING] + ["x", " ", "<br>", "<!-- c -->"])
    for _ in range(6000 * scale):
        out.append("".join(rng.choice(pieces) for _ in range(rng.randint(1, 14))))
    return out


def corpus_inputs():
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
    import _html5lib_oracle as oracle
    if not oracle.corpus_present():
        return []
    return [h for _, h in oracle.tree_inputs()] + [t for _, t, _ in oracle.tokenizer_tests()]


def mutants(rng, inputs, per_input):
    pieces = ["<p>", "</p>", "<div>", "</div>", "<b>", "</b>", "<table>", "</span>", "<li>",
              "<footer>f</footer>", "<hr>", "</i>", "<select>", "<svg>"]
    out = []
    for html in inputs:
        for _ in range(per_input):
            i = rng.randint(0, len(html))
            j = min(len(html), i + rng.randint(0, 6))
            out.append(html[:i] + rng.choice(pieces + [""]) + html[j:])
    return out


def with_placeholders(rng, html):
    """`html` with one to three of mark_html's placeholders put in before
    tags (or at the end), as a rendered component holds its slots."""
    places = [i for i, c in enumerate(html) if c == "<"] + [len(html)]
    for k in sorted(rng.sample(places, min(len(places), rng.randint(1, 3))), reverse=True):
        html = html[:k] + f'<template {PH}="s{k}"></template>' + html[k:]
    return html


def encodable(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--seed", type=int, default=70)
    ap.add_argument("--scale", type=int, default=1)
    ap.add_argument("--show", type=int, default=5, help="examples shown per call")
    ap.add_argument("--dump", help="write every input that got worse, per call, to this JSON file")
    ap.add_argument("--placeholders", action="store_true",
                    help="put mark_html's placeholders into every input")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    corpus = corpus_inputs()
    inputs = corpus + mutants(rng, corpus, 8 * args.scale) + generated(rng, args.scale)
    if args.placeholders:
        inputs = [with_placeholders(rng, h) for h in inputs]
    inputs = list(dict.fromkeys(h for h in inputs if encodable(h)))
    # selectolax runs lexbor with scripting off, where noscript holds
    # markup; the module reads it as a browser with scripting does.
    scripted = [h for h in inputs if "noscript" in h.lower()]
    inputs = [h for h in inputs if "noscript" not in h.lower()]
    print(f"{len(inputs)} inputs ({len(corpus)} from the corpus before mutation; "
          f"{len(scripted)} holding noscript left out)")
    old = run_build(args.old, inputs)
    new = run_build(args.new, inputs)
    worse_any = False
    dumped = {}
    for c, call in enumerate(CALLS):
        transform = call != "mark"
        gained, gained_refusal, worse_elements, better, lifted = 0, 0, 0, 0, 0
        agreed_lost, agreed_won = 0, 0
        examples = []
        worse_inputs = dumped.setdefault(call, [])
        for html, o, n in zip(inputs, old, new):
            if o[c] == n[c]:
                continue
            ko, eo = judge(html, o[c], transform)
            kn, en = judge(html, n[c], transform)
            if "refused" in kn and "refused" not in ko:
                gained_refusal += 1
                worse_inputs.append([html, ["refused"], o[c], n[c]])
            if "refused" in ko and "refused" not in kn:
                lifted += 1
            if ko - kn:
                better += 1
            if not ko and kn:
                agreed_lost += 1
            if ko and not kn:
                agreed_won += 1
            if "refused" not in ko and kn - ko:
                gained += 1
                worse_inputs.append([html, sorted(kn - ko), o[c], n[c]])
                if len(examples) < args.show:
                    examples.append((html, sorted(kn - ko), o[c], n[c]))
            if eo is not None and en is not None:
                w = sum(1 for a, b in zip(eo, en) if b - a)
                worse_elements += w
                if w and not (kn - ko):
                    worse_inputs.append([html, ["element"], o[c], n[c]])
                if w and not (kn - ko) and len(examples) < args.show:
                    examples.append((html, ["element"], o[c], n[c]))
        worse_any |= bool(gained or gained_refusal or worse_elements)
        print(f"{call}: inputs that agreed with the browser before and not after {agreed_lost} "
              f"(the other way {agreed_won}); inputs gaining a kind of disagreement {gained}, "
              f"gaining a refusal {gained_refusal}, elements now wrong that were right "
              f"{worse_elements}; inputs losing a kind {better}, refusals lifted {lifted}")
        for html, kinds, o, n in examples:
            print(f"    {html!r} {kinds}\n      old {o!r}\n      new {n!r}")
    if args.dump:
        Path(args.dump).write_text(json.dumps(dumped, indent=1), encoding="utf-8")
    return 1 if worse_any else 0


if __name__ == "__main__":
    sys.exit(main())
