"""Differential of the HTML transforms between builds, judged by a browser's
tree (lexbor with scripting on, through selectolax, read by the judge of
tests/_lexbor_judge.py).

    python tools/html_tree_differential.py OLD_PYTHONPATH [OLD_PYTHONPATH ...] NEW_PYTHONPATH
        [--seed N] [--scale N] [--show N] [--dump FILE] [--placeholders]
        [--minimize N] [--jobs N]

Each PYTHONPATH holds a build of the nuvio_core package; the last one is
the new build, every other one an old build it is held against.  The
judge finds where the tags are with the module's own tokenizer, the
_html_probe test extension, which is imported from the new build's
directory only.

The inputs are the html5lib-tests inputs (read in place from
../shared/data), mutants of them, and documents generated around the
tree rules the reader follows: stray end tags in every insertion mode,
each start tag that closes a p followed by later siblings, formatting end
tags over special elements, the adoption agency's loops and the Noah's
Ark clause, tables in tables and in paragraphs, foster parenting, foreign
content and its breakouts, templates, selects, raw text elements, whole
documents (doctype, html, head and body tags, what comes after the body
and after the html element) and framesets, and random sloppy pages.  With
--placeholders, every input holds one to three of mark_html's
placeholders before its tags, as a rendered component holds its slots.

Every input goes through mark_html and through transform_html with the
end-name check off and on ("mark", "transform", "transform_strict"), in
every build.  The judge reads the input and each output; an output is
"exact" when it disagrees with the browser in nothing but the two
differences no added text can avoid, which are counted apart: "copy" (a
formatting element the browser reopens carries its original's
attributes) and "noahs_ark" (an added attribute makes two formatting
elements unlike, so the browser reopens another number of them).  The
kinds of disagreement are "refused" (the call raised, or the build's
process died or hung on the input), "structure" (the output's tree, less
the added attributes, is not the input's), "root_missing", "root_extra"
and "all_missing" (element by element).  An input whose labelled copy
the browser does not read as it reads the input is "unjudged": it is
counted and shown, never dropped without a word.

Per call the report gives the new build's faults (accepted inputs not
exact), by kind, its refusals, its copy and noahs_ark counts and the
unjudged inputs, and per old build: the inputs exact under the old build
and not under the new one, the inputs refused by the new build and
accepted by the old one, and the inputs the new build made exact.
--show prints examples of each (the input, the outputs, what the
browser wants: its tree of the input with the added attributes where
they belong), --minimize shrinks that many of each to short
reproducers, --dump writes every one to a JSON file.  The exit status is
1 when any input got worse than under an old build or the new build has
a fault.

Not run by the test suite: it takes minutes.  The test
tests/test_html_transform_rules.py replays a small generated set of the
same shapes against the browser on every run.
"""
import argparse
import concurrent.futures
import json
import multiprocessing
import os
import random
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT, ALL, PH = "zq-root", "zq-all", "zq-ph"
CALLS = ("mark", "transform", "transform_strict")
MAX_JOBS = 6
TESTS = Path(__file__).resolve().parents[1] / "tests"

# Runs each call asked for on an input (None: the call raised; a build's
# panic is no Exception, and counts as a refusal too).
_RUN = r"""
import json, sys
from nuvio_core._native import html_transform as ht

def run(c, html):
    try:
        if c == 0:
            segments, placeholders = ht.mark_html(html, [%(root)r], %(ph)r)
            parts = [segments[0]]
            for (_, p, _), seg in zip(placeholders, segments[1:]):
                parts += [p, seg]
            return "".join(parts)
        return ht.transform_html(html, [%(root)r], [%(all)r], c == 2)[0]
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException:
        return None
""" % {"root": ROOT, "all": ALL, "ph": PH}

# Reads a JSON list of inputs and writes one row of outputs per input.
_WORKER = _RUN + r"""
inputs = json.load(open(sys.argv[1], encoding="utf-8"))
calls = [int(c) for c in sys.argv[3].split(",")]
out = [[run(c, html) if c in calls else None for c in range(3)] for html in inputs]
json.dump(out, open(sys.argv[2], "w", encoding="utf-8"))
"""

# Reads one JSON input a line and answers with its row.
_LINE_WORKER = _RUN + r"""
for line in sys.stdin:
    html = json.loads(line)
    sys.stdout.write(json.dumps([run(c, html) for c in range(3)]) + "\n")
    sys.stdout.flush()
"""


def _run_chunk(pythonpath, inputs, calls=(0, 1, 2), timeout=None):
    """Rows for `inputs` from one process of the build, or None when the
    process did not finish (it died or hung)."""
    with tempfile.TemporaryDirectory() as d:
        src, dst, script = Path(d, "in.json"), Path(d, "out.json"), Path(d, "worker.py")
        src.write_text(json.dumps(inputs), encoding="utf-8")
        script.write_text(_WORKER, encoding="utf-8")
        env = dict(os.environ, PYTHONPATH=pythonpath)
        try:
            done = subprocess.run([sys.executable, str(script), str(src), str(dst),
                                   ",".join(map(str, calls))],
                                  env=env, timeout=timeout, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return None
        if done.returncode != 0:
            return None
        return json.loads(dst.read_text(encoding="utf-8"))


def _run_robust(pythonpath, inputs, crashed):
    # A process that dies or hangs is split until the input that does it
    # is found; each call is then run on that input alone, and the one
    # that fails counts as a refusal (and is reported).
    rows = _run_chunk(pythonpath, inputs, timeout=120 + len(inputs) // 50)
    if rows is not None:
        return rows
    if len(inputs) > 1:
        half = len(inputs) // 2
        return (_run_robust(pythonpath, inputs[:half], crashed)
                + _run_robust(pythonpath, inputs[half:], crashed))
    row = []
    for c in range(3):
        one = _run_chunk(pythonpath, inputs, calls=(c,), timeout=30)
        if one is None:
            crashed.append((inputs[0], CALLS[c]))
            row.append(None)
        else:
            row.append(one[0][c])
    return [row]


def run_builds(paths, inputs, jobs):
    """Per build, one row of outputs per input."""
    size = max(1, -(-len(inputs) // (jobs * 4)))
    chunks = [inputs[i:i + size] for i in range(0, len(inputs), size)]
    crashed = {p: [] for p in paths}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {p: [pool.submit(_run_robust, p, ch, crashed[p]) for ch in chunks] for p in paths}
        rows = {p: [r for f in fs for r in f.result()] for p, fs in futures.items()}
    return rows, crashed


# --- judging ------------------------------------------------------------------------

_probe = None
_judge_mod = None


def _init_judge(new_path):
    # The probe comes from the new build's directory and nowhere else; the
    # judging processes never import nuvio_core.
    global _probe, _judge_mod
    import importlib.machinery
    import importlib.util
    spec = importlib.machinery.PathFinder.find_spec("_html_probe", [new_path])
    if spec is None:
        raise SystemExit(f"no _html_probe in {new_path}")
    _probe = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(_probe)
    if str(TESTS) not in sys.path:
        sys.path.insert(0, str(TESTS))
    import _lexbor_judge
    _judge_mod = _lexbor_judge


def make_judge(html):
    return _judge_mod.Judge(html, _probe, ROOT, ALL)


def _judge_task(item):
    """(status, kinds per build per call) for one input; status is None, or
    "unjudged" or the judge's own error, in which case no kinds."""
    html, rows = item
    try:
        j = make_judge(html)
    except Exception as e:  # the judge failing is reported, not dropped
        return f"judge error: {type(e).__name__}: {e}", None
    if j.unjudged:
        return "unjudged", None
    seen = {}
    out = []
    for row in rows:
        kinds_row = []
        for c, output in enumerate(row):
            key = (output, c != 0)
            if key not in seen:
                try:
                    kinds, _ = j.judge(output, c != 0)
                except Exception as e:
                    return f"judge error: {type(e).__name__}: {e}", None
                seen[key] = sorted(kinds)
            kinds_row.append(seen[key])
        out.append(kinds_row)
    return None, out


def judge_all(new_path, inputs, rows_by_build, jobs):
    items = [(html, [rows[i] for rows in rows_by_build]) for i, html in enumerate(inputs)]
    with multiprocessing.get_context("fork").Pool(jobs, _init_judge, (new_path,)) as pool:
        return pool.map(_judge_task, items, chunksize=64)


# The differences the judge tells apart from faults are its own.
def exact(kinds):
    return _judge_mod.exact(set(kinds))


def faults(kinds):
    return sorted(set(kinds) - _judge_mod.APART)


def wanted(html, transform):
    """The browser's tree of `html` with the added attributes where the
    judge wants them (a reopened copy is marked zq-copy)."""
    j = make_judge(html)
    if j.unjudged:
        return "(unjudged)"
    tree = _judge_mod.parse(j._labelled(html))
    for e, (root, wants_all, copy) in zip(_judge_mod._elements(tree), j.expected):
        for a in [a for a in e.attributes if a.startswith("zq-t")]:
            del e.attrs[a]
        if root:
            e.attrs[ROOT] = ""
        if transform and wants_all and not copy:
            e.attrs[ALL] = ""
        if copy:
            e.attrs["zq-copy"] = ""
    # Template contents: never at root level.
    inner = [e for f in (_judge_mod._fragments(tree.root) if tree.root is not None else ())
             for e in f.traverse(include_text=False) if _judge_mod._is_element(e)]
    for e, (wants_all, copy) in zip(inner, j.in_templates):
        for a in [a for a in e.attributes if a.startswith("zq-t")]:
            del e.attrs[a]
        if transform and wants_all and not copy:
            e.attrs[ALL] = ""
        if copy:
            e.attrs["zq-copy"] = ""
    return re.sub(r"<!--zq-[cf]\d+-->", "", tree.html or "")


def wrong_elements(html, output, transform):
    """The elements of `output` the judge finds wrong: (index, name, kinds)."""
    j = make_judge(html)
    if j.unjudged:
        return []
    _, per = j.judge(output, transform)
    if per is None:
        return []
    tree = _judge_mod.parse(output)
    names = [e.tag for e in _judge_mod._elements(tree)]
    return [(i, names[i] if i < len(names) else "?", sorted(k)) for i, k in enumerate(per) if k]


# --- reducing an input to a short reproducer -----------------------------------------

class Runner:
    """One build, one input at a time, in a process of its own (a
    process that dies takes the input for a refusal and is started
    again)."""

    def __init__(self, pythonpath):
        self.pythonpath = pythonpath
        self.proc = None
        self.cache = {}

    def _start(self):
        self.proc = subprocess.Popen([sys.executable, "-c", _LINE_WORKER],
                                     env=dict(os.environ, PYTHONPATH=self.pythonpath),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, encoding="utf-8")

    def __call__(self, html):
        if html in self.cache:
            return self.cache[html]
        if self.proc is None or self.proc.poll() is not None:
            self._start()
        self.proc.stdin.write(json.dumps(html) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        row = json.loads(line) if line else [None, None, None]
        if not line:
            self.proc = None
        self.cache[html] = row
        return row

    def close(self):
        if self.proc is not None:
            self.proc.stdin.close()
            self.proc.wait()


_PIECE = re.compile(r"<[^>]*>?|[^<]+")


def ddmin(items, test):
    """A smallest sublist of `items` that `test` still holds for (each
    single item taken out breaks it)."""
    n = 2
    while len(items) >= 2:
        size = -(-len(items) // n)
        for i in range(0, len(items), size):
            rest = items[:i] + items[i + size:]
            if rest and test(rest):
                items = rest
                n = max(n - 1, 2)
                break
        else:
            if n >= len(items):
                break
            n = min(len(items), n * 2)
    return items


def reduce_input(html, holds):
    """`html` shrunk, first by whole tags and text runs, then by
    characters, as long as `holds` keeps true of it."""
    cache = {}

    def test(pieces):
        text = "".join(pieces)
        if text not in cache:
            try:
                cache[text] = holds(text)
            except Exception:
                cache[text] = False
        return cache[text]

    pieces = ddmin(_PIECE.findall(html), test)
    return "".join(ddmin(list("".join(pieces)), test))


def judged_kinds(html, row, c):
    j = make_judge(html)
    if j.unjudged:
        return None
    return j.judge(row[c], c != 0)[0]


# --- inputs -------------------------------------------------------------------------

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
            "<!-- c -->", "<br>", "<a>", "<form>", "<h1>", "<ruby><rt>", "<p><b>", "<div></span>",
            "<head><noscript>", "<noscript>", "<html><head></head>", "<html></head>",
            "<html><body></body>", "<html><body></body></html>", "<frameset></frameset>",
            "<html><frameset></frameset></html>", "<table><tbody>", "<select><optgroup>",
            "<svg><desc>", "<math><annotation-xml encoding=\"text/html\">", "<table><template>"]
END_TAGS = ["p", "br", "div", "span", "b", "i", "a", "li", "table", "tr", "td", "body", "html",
            "head", "form", "template", "select", "svg", "h2", "x", "dd", "button", "img", "section",
            "frameset", "noscript", "caption", "option", "math", "ruby"]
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
    # The adoption agency's outer and inner loops run out (eight and three
    # rounds), and formatting elements alike and unlike by attributes.
    for n in range(1, 12):
        for f in ("a", "b", "nobr"):
            out.append(f"<{f}>" + "<div>" * n + f"x</{f}>y" + rng.choice(SIBLINGS))
            out.append(f"<{f}>" + "<i><div>" * n + f"x</{f}>y</i>" + rng.choice(SIBLINGS))
            out.append(f"<{f}>" + "<span>" * n + "<p>" + f"x</{f}>y" + rng.choice(SIBLINGS))
        for attrs in ("", " class=x", " id=a", " class=x id=a"):
            out.append(f"<b{attrs}>" * n + "<p>x</p>" + rng.choice(SIBLINGS))
            out.append("".join(f"<b{rng.choice(['', ' class=x', ' id=a'])}>" for _ in range(n))
                       + "<div>x</div></b>" + rng.choice(SIBLINGS))
            out.append(f"<p><b{attrs}>" * n + "</p>x<p>y" + rng.choice(SIBLINGS))
    # Tables in tables and in paragraphs; what a table moves out.
    cells = ["", "<tr>", "<tr><td>", "<td>", "<caption>", "<tbody>", "<i>", "x", "<p>", "<div>",
             "<colgroup>", "<col>", "<form>", "<input type=hidden>", "<input>", "<template>",
             "<select>", "<style>s</style>", "<script>s</script>", "<th>"]
    for a in cells:
        for b in cells:
            out.append(f"<p><table>{a}<table>{b}</table></p>{rng.choice(SIBLINGS)}")
            out.append(f"<table>{a}<table>{b}</table></table><p>x</p>")
            out.append(f"<!DOCTYPE html><p>a<table>{a}</table>{b}</p>{rng.choice(SIBLINGS)}")
            out.append(f"<table>{a}<b>{b}x</table>y</b>{rng.choice(SIBLINGS)}")
    # Foreign content: what breaks out of it, what an integration point
    # holds, what it closes on the way out.
    foreign = ["<svg>", "<math>", "<svg><foreignObject>", "<svg><desc>", "<svg><title>",
               "<math><mi>", "<math><mtext>", "<math><annotation-xml encoding=\"text/html\">",
               "<math><annotation-xml>", "<svg><g>", "<p><svg>", "<table><td><svg>",
               "<select><svg>", "<template><svg>"]
    inner = ["<b>", "<div>", "<p>", "<font color=red>", "<font>", "<br>", "</p>", "</br>", "x",
             "<table>", "<svg>", "<math>", "<mglyph>", "<malignmark>", "<img>", "<path/>",
             "</svg>", "</math>", "</foreignObject>", "<h1>", "<ul>", "<span>", "<pre>", "</div>",
             "<textarea>t</textarea>", "<style>s</style>", "<![CDATA[c]]>"]
    for ctx in foreign:
        for a in inner:
            out.append(f"{ctx}{a}y{rng.choice(inner)}{rng.choice(SIBLINGS)}")
    # Templates, selects and raw text bodies.
    for ctx in ("<template>", "<div><template>", "<table><template>", "<head><template>",
                "<template><template>", "<select>", "<select><optgroup>", "<table><select>",
                "<p><select>", "<textarea>", "<title>", "<style>", "<script>", "<xmp>",
                "<iframe>", "<noembed>", "<noframes>", "<noscript>", "<plaintext>",
                "<head><noscript>", "<head><style>", "<head><script>"):
        for a in inner + ["<tr>", "<td>", "<col>", "<option>", "<optgroup>", "<input>",
                          "<keygen>", "</select>", "</template>", "</table>", "<frame>", "<head>",
                          "<body>", "<html>", "</textarea>", "</script>", "</noscript>", "</style>",
                          "</title>", "<link>", "<meta>"]:
            out.append(f"{ctx}{a}y{rng.choice(SIBLINGS)}")
    out += documents(rng, scale)
    out += framesets(rng, scale)
    # Random sloppy pages.
    pieces = ([f"<{n}>" for n in CLOSES_P + FORMATTING + SPECIAL + ["span", "tr", "td", "option"]]
              + [f"</{n}>" for n in END_TAGS + FORMATTING] + ["x", " ", "<br>", "<!-- c -->"])
    more = pieces + inner + ["<html>", "<head>", "<body>", "<frameset>", "<frame>", "<caption>",
                             "<col>", "<colgroup>", "<tbody>", "<th>", "<select>", "<optgroup>",
                             "<template>", "</template>", "<ruby>", "<rt>", "<rp>", "<image>",
                             "<noscript>", "<title>t</title>", "<script>s</script>", "<input>",
                             "<b class=x>", "<a href=y>", "<nobr>", "<applet>", "<marquee>",
                             "<table>", "</table>", "<hr>", "<li>", "<dd>", "<dt>", "<button>",
                             "<form>", "</form>", "<!DOCTYPE html>", "<textarea>t</textarea>",
                             "<plaintext>", "<math>", "<mi>", "<foreignObject>"]
    for _ in range(6000 * scale):
        out.append("".join(rng.choice(pieces) for _ in range(rng.randint(1, 14))))
    for _ in range(3000 * scale):
        out.append("".join(rng.choice(more) for _ in range(rng.randint(1, 20))))
    return out


def documents(rng, scale):
    """Whole documents: a doctype, the html, head and body tags in their
    places or left out, what the head holds, what comes after the body
    and after the html element, the tags that come once more."""
    before = ["", "<!DOCTYPE html>", "<!doctype html>\n", "<!-- c -->", " \n", "<!DOCTYPE html><!-- c -->\n",
              "<?pi?>", "x", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">"]
    html = ["", "<html>", "<html lang=en>", "<HTML>", "<html>\n"]
    head = ["", "<head>", "<head></head>", "<head><title>t</title></head>",
            "<head><meta charset=utf-8><link rel=x></head>", "<head><style>p{}</style></head>",
            "<head><script>var a = '<p>';</script></head>", "<head><noscript><link></noscript></head>",
            "<head><noscript><p>n</p></noscript></head>", "<head><base><template><p>t</p></template></head>",
            "<title>t</title>", "<meta>", "<head><title>t</title>", "<head> <!-- c --> </head>",
            "<head><p>early</p></head>", "<head></head> ", "<head><noscript></head>"]
    between = ["", " ", "\n", "<!-- c -->", "x", "<p>", "</head>", "<html a=b>", "<head>",
               "</body>", "<meta>", "</html>"]
    body = ["", "<body>", "<body class=x>", "<BODY>", "<body>\n"]
    content = ["<p>p</p>", "<div>d</div>", "x", "<b>b", "<p>a<div>d</div></p>", "</p>", "<br>",
               "<body a=b>", "<html b=c>", "<head>", "</head>", "<table><td>c</table>",
               "<template><p>t</p></template>", "<noscript><p>n</p></noscript>", "<svg><p>",
               "<script>s</script>", "<style>s</style>", "<frameset>", "<frame>", "<ul><li>a",
               "<!-- c -->", "</div>", "<input>", "<select><option>o</select>", "<a>l</a>", " "]
    ends = ["", "</body>", "</body></html>", "</html>", "</body></html><!-- c -->",
            "</body></html>x", "</html><p>after</p>", "</body><p>after</p></html>",
            "</body> \n</html>\n", "</html><!-- c --><div>", "</body><!-- c --></html>",
            "</body></body></html></html>", "</html></body>", "</body>  <b>b</b>",
            "</html>  ", "</body></html><body c=d>", "</body></html><html e=f>"]
    out = []
    for _ in range(1500 * scale):
        parts = [rng.choice(before), rng.choice(html), rng.choice(head), rng.choice(between),
                 rng.choice(body)]
        parts += [rng.choice(content) for _ in range(rng.randint(0, 4))]
        parts.append(rng.choice(ends))
        out.append("".join(parts))
    # Each piece once in a plain page.
    for piece in head + between + content + ends:
        out.append(f"<!DOCTYPE html><html>{piece}<body><p>x</p></body></html>")
        out.append(f"<html><head></head><body><p>x</p>{piece}</body></html>")
        out.append(f"<!DOCTYPE html><html><head></head><body><p>x</p></body></html>{piece}")
        out.append(f"<!DOCTYPE html><html><head></head>{piece}<p>y</p>")
    return out


def framesets(rng, scale):
    """Framesets: where a frameset may still replace the body, what it
    holds, and what may come after it."""
    lead = ["", "<!DOCTYPE html>", "<html>", "<html><head></head>", "<html><head><title>t</title></head>",
            "<head></head>", " ", "<!-- c -->", "x", "<p></p>", "<div>", "<body>", "<html><body>",
            "<br>", "<span></span>", "<table></table>", "<svg></svg>", "<input type=hidden>",
            "<pre>\n", "<li>", "<img>", "<a></a>", "<button>", "<embed>", "<hr>", "<select>",
            "<textarea></textarea>", "<xmp></xmp>", "<b>", "<template></template>", "<noscript>x</noscript>",
            "<math></math>", "<head><noscript></noscript></head>"]
    frames = ["<frameset>", "<frameset rows=*>", "<frameset><frame>", "<frameset><frame src=a>",
              "<frameset><frameset><frame></frameset>",
              "<frameset rows=*><frame src=a><frameset cols=*><frame><frame></frameset></frameset>",
              "<frameset><noframes><p>n</p></noframes>", "<frameset></frameset>",
              "<frameset><frame></frameset>"]
    after = ["", "x", " ", "\n", "<!-- c -->", "</html>", "</html> ", "</html><p>p</p>", "<frame>",
             "<frameset>", "<body>", "<noframes>n</noframes>", "</frameset><frame>", "</frameset>x",
             "</frameset></html><!-- c -->", "</frameset> <noframes>x</noframes></html>",
             "</frameset><div>d</div>", "</frameset></frameset>", "<p>in</p>", "<html a=b>",
             "</frameset><html c=d>", "</frameset></html></html>", "</body>", "</frameset><noscript>x</noscript>"]
    out = []
    for a in lead:
        for f in frames:
            out.append(f"{a}{f}{rng.choice(after)}")
    for f in frames:
        for b in after:
            out.append(f"<html><head></head>{f}{b}{rng.choice(after)}")
    for _ in range(300 * scale):
        out.append(rng.choice(lead) + rng.choice(lead) + rng.choice(frames)
                   + "".join(rng.choice(after) for _ in range(rng.randint(0, 3))))
    return out


def corpus_inputs():
    sys.path.insert(0, str(TESTS))
    import _html5lib_oracle as oracle
    if not oracle.corpus_present():
        return []
    return [h for _, h in oracle.tree_inputs()] + [t for _, t, _ in oracle.tokenizer_tests()]


def mutants(rng, inputs, per_input):
    pieces = ["<p>", "</p>", "<div>", "</div>", "<b>", "</b>", "<table>", "</span>", "<li>",
              "<footer>f</footer>", "<hr>", "</i>", "<select>", "<svg>", "<html>", "<body>",
              "</body>", "<frameset>", "<template>", "<noscript>"]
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


def label(path):
    """A short name for a build: the commit its directory is named after,
    if any."""
    for part in Path(path).parts:
        if re.fullmatch(r"[0-9a-f]{7,40}", part):
            return part
    return str(path)


# --- the report -----------------------------------------------------------------------

FAULT_KINDS = ("structure", "root_missing", "root_extra", "all_missing")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("old", nargs="+", help="old builds (PYTHONPATH directories)")
    ap.add_argument("new", help="the new build (PYTHONPATH directory, with _html_probe)")
    ap.add_argument("--seed", type=int, default=70)
    ap.add_argument("--scale", type=int, default=1)
    ap.add_argument("--show", type=int, default=5, help="examples shown per call and count")
    ap.add_argument("--dump", help="write every input counted against the new build to this JSON file")
    ap.add_argument("--placeholders", action="store_true",
                    help="put mark_html's placeholders into every input")
    ap.add_argument("--minimize", type=int, default=0,
                    help="shrink this many inputs per call and count to short reproducers")
    ap.add_argument("--jobs", type=int, default=MAX_JOBS,
                    help=f"worker processes (at most {MAX_JOBS})")
    args = ap.parse_args()
    jobs = max(1, min(MAX_JOBS, args.jobs))
    olds, new = args.old, args.new
    names = [label(p) for p in olds] + [label(new)]
    rng = random.Random(args.seed)
    corpus = corpus_inputs()
    inputs = corpus + mutants(rng, corpus, 8 * args.scale) + generated(rng, args.scale)
    if args.placeholders:
        inputs = [with_placeholders(rng, h) for h in inputs]
    inputs = list(dict.fromkeys(h for h in inputs if encodable(h)))
    print(f"{len(inputs)} inputs ({len(corpus)} from the corpus before mutation), scale {args.scale}, "
          f"seed {args.seed}, placeholders {'on' if args.placeholders else 'off'}; "
          f"new {names[-1]}, old {', '.join(names[:-1])}", flush=True)

    paths = olds + [new]
    rows, crashed = run_builds(paths, inputs, jobs)
    for p in paths:
        for html, call in crashed[p]:
            print(f"  {label(p)}: the process died or hung on {call} of {html!r} (counted as refused)")
    rows_by_build = [rows[p] for p in paths]
    print("outputs read; judging", flush=True)
    results = judge_all(new, inputs, rows_by_build, jobs)
    _init_judge(new)

    unjudged = [(html, status) for html, (status, _) in zip(inputs, results) if status]
    N = len(paths) - 1  # the new build's index
    worse = False
    table = []
    dumped = {"unjudged": [[h, s] for h, s in unjudged]}
    runners = {}

    def runner(p):
        if p not in runners:
            runners[p] = Runner(p)
        return runners[p]

    def show(title, cases, c, old_index=None, holds=None):
        if not cases:
            return
        print(f"  {title}: {len(cases)}")
        transform = c != 0
        for html, kinds_by_build in sorted(cases, key=lambda x: len(x[0]))[:args.show]:
            print(f"    input {html!r}")
            for b in ([old_index] if old_index is not None else []) + [N]:
                out = rows_by_build[b][inputs_index[html]][c]
                print(f"      {names[b]:>8} {out!r} {kinds_by_build[b]}")
                if out is not None and not exact(kinds_by_build[b]):
                    wrong = wrong_elements(html, out, transform)
                    if wrong:
                        print(f"      {'':>8} wrong elements: {wrong[:6]}")
            print(f"      {'browser':>8} {wanted(html, transform)!r}")
        if args.minimize and holds:
            reduced = []
            for html, _ in sorted(cases, key=lambda x: len(x[0]))[:args.minimize]:
                r = reduce_input(html, holds)
                if r not in reduced:
                    reduced.append(r)
            for r in reduced:
                print(f"    reduced {r!r}")
                for b in ([old_index] if old_index is not None else []) + [N]:
                    row = runner(paths[b])(r)
                    k = judged_kinds(r, row, c)
                    print(f"      {names[b]:>8} {row[c]!r} {sorted(k) if k is not None else 'unjudged'}")
                print(f"      {'browser':>8} {wanted(r, transform)!r}")

    inputs_index = {h: i for i, h in enumerate(inputs)}
    for c, call in enumerate(CALLS):
        judged = [(html, [row[c] for row in kinds]) for html, (status, kinds) in zip(inputs, results)
                  if not status]
        n_refused = [h for h, k in judged if "refused" in k[N]]
        n_faults = [(h, k) for h, k in judged if "refused" not in k[N] and not exact(k[N])]
        by_kind = {kind: sum(1 for _, k in n_faults if kind in k[N]) for kind in FAULT_KINDS}
        n_copy = sum(1 for _, k in judged if "copy" in k[N])
        n_noah = sum(1 for _, k in judged if "noahs_ark" in k[N])
        n_exact = sum(1 for _, k in judged if exact(k[N]))
        print(f"\n== {call} ==")
        print(f"  new {names[N]}: judged {len(judged)}, exact {n_exact}, refused {len(n_refused)}, "
              f"faults {len(n_faults)} ({', '.join(f'{k} {v}' for k, v in by_kind.items())}), "
              f"copy {n_copy}, noahs_ark {n_noah}; unjudged {len(unjudged)}")
        row_out = {"call": call, "judged": len(judged), "exact": n_exact, "refused": len(n_refused),
                   "faults": len(n_faults), **by_kind, "copy": n_copy, "noahs_ark": n_noah,
                   "unjudged": len(unjudged), "old": {}}
        worse |= bool(n_faults)
        cases = [(h, k) for h, k in n_faults]

        def fault_holds(kind):
            def holds(text):
                row = runner(new)(text)
                k = judged_kinds(text, row, c)
                return k is not None and kind in k
            return holds

        by_first = {}
        for h, k in cases:
            by_first.setdefault(faults(k[N])[0], []).append((h, k))
        for kind, group in by_first.items():
            show(f"faults of the new build, {kind}", group, c, holds=fault_holds(kind))
        dumped.setdefault(call, {})["faults"] = [
            [h, k[N], rows_by_build[N][inputs_index[h]][c]] for h, k in n_faults]
        for o in range(N):
            lost = [(h, k) for h, k in judged if exact(k[o]) and not exact(k[N])]
            won = [(h, k) for h, k in judged if exact(k[N]) and not exact(k[o])]
            refused = [(h, k) for h, k in judged if "refused" in k[N] and "refused" not in k[o]]
            lifted = sum(1 for h, k in judged if "refused" in k[o] and "refused" not in k[N])
            o_faults = sum(1 for h, k in judged if "refused" not in k[o] and not exact(k[o]))
            o_refused = sum(1 for h, k in judged if "refused" in k[o])
            # Unjudged inputs whose outputs differ: nobody can tell which
            # is right, so they are counted for the reader to look at.
            unjudged_differ = sum(
                1 for html, _ in unjudged
                if rows_by_build[o][inputs_index[html]][c] != rows_by_build[N][inputs_index[html]][c])
            print(f"  vs {names[o]}: exact before and not after {len(lost)}; "
                  f"refused by new, accepted by old {len(refused)}; "
                  f"made exact {len(won)}, refusals lifted {lifted}; "
                  f"old faults {o_faults}, old refused {o_refused}; "
                  f"unjudged with differing outputs {unjudged_differ}")
            row_out["old"][names[o]] = {"lost": len(lost), "refused_new": len(refused),
                                        "won": len(won), "lifted": lifted, "old_faults": o_faults,
                                        "old_refused": o_refused, "unjudged_differ": unjudged_differ}
            worse |= bool(lost or refused)

            def lost_holds(text, o=o):
                ro, rn = runner(paths[o])(text), runner(new)(text)
                ko, kn = judged_kinds(text, ro, c), judged_kinds(text, rn, c)
                return ko is not None and exact(ko) and not exact(kn)

            def refused_holds(text, o=o):
                ro, rn = runner(paths[o])(text), runner(new)(text)
                return rn[c] is None and ro[c] is not None and not make_judge(text).unjudged

            show(f"exact under {names[o]}, not under the new build", lost, c, o, lost_holds)
            show(f"refused by the new build, accepted by {names[o]}", refused, c, o, refused_holds)
            d = dumped[call].setdefault(names[o], {})
            d["lost"] = [[h, k[o], k[N], rows_by_build[o][inputs_index[h]][c],
                          rows_by_build[N][inputs_index[h]][c]] for h, k in lost]
            d["refused"] = [[h, rows_by_build[o][inputs_index[h]][c]] for h, _ in refused]
        table.append(row_out)

    if unjudged:
        print(f"\nunjudged inputs: {len(unjudged)}")
        for html, status in sorted(unjudged, key=lambda x: len(x[0]))[:args.show]:
            print(f"    {html!r} ({status})")
    for r in runners.values():
        r.close()

    print("\n| call | judged | exact | refused | faults | structure | root_missing | root_extra "
          "| all_missing | copy | noahs_ark | unjudged |")
    print("|---|" + "---|" * 11)
    for r in table:
        print(f"| {r['call']} | " + " | ".join(str(r[k]) for k in (
            "judged", "exact", "refused", "faults", *FAULT_KINDS, "copy", "noahs_ark", "unjudged"))
            + " |")
    print("\n| call | old | exact before, not after | refused by new, accepted by old | made exact "
          "| refusals lifted | old faults | old refused | unjudged, outputs differ |")
    print("|---|---|" + "---|" * 7)
    for r in table:
        for o, v in r["old"].items():
            print(f"| {r['call']} | {o} | " + " | ".join(str(v[k]) for k in (
                "lost", "refused_new", "won", "lifted", "old_faults", "old_refused",
                "unjudged_differ")) + " |")
    if args.dump:
        Path(args.dump).write_text(json.dumps(dumped, indent=1), encoding="utf-8")
    return 1 if worse else 0


if __name__ == "__main__":
    sys.exit(main())
