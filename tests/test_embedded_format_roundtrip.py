"""Round trip of the embedded-format protocol with real providers: every
script body through jsbeautifier and every style body through cssbeautifier
(pinned test oracles), over a corpus of generated pages.  Each finish returns
a text that formats to itself and on which a second round with the same
providers gives the same text, or refuses with one of the listed messages;
nothing ends in an internal failure."""
import itertools
from importlib.metadata import version
import re

import pytest

from nuvio_core._native import template_formatter as tf

jsbeautifier = pytest.importorskip("jsbeautifier")
cssbeautifier = pytest.importorskip("cssbeautifier")

LISTED = re.compile(
    r"provider output for (script|style)-body-\d+ contains (forbidden delimiter </(script|style)"
    r"|forbidden Nuvio delimiter (\{\{|\{#)|language bytes that cannot be reframed safely)$"
    r"|composed embedded output failed Nuvio validation: .*"
    r"|composed embedded output changed the stable outer Nuvio layout$",
    re.S)

SCRIPTS = [
    "let a=1;function f(x){return x*2}f(a);",
    "\n    const items = [1, 2, 3];\n    for (const i of items) { console.log(i) }\n",
    "if (window.x) {\n  window.x.init({ debug: true, level: 3 });\n} else { void 0 }",
    "var re = /ab+c/gi; var ok = re.test('abbc');",
    "const t = `hello ${name}!`; document.title = t;",
    "// a comment\nfunction g(){ /* inline */ return 'x' }",
    "x = a / b; y = c;",
    "document.querySelectorAll('.item').forEach(function(el){el.classList.add('ready')})",
    "\n\n  async function load() {\n    const r = await fetch('/api');\n    return r.json();\n  }\n\n",
    "import { mount } from '/js/app.js'; mount(document.body);",
]
STYLES = [
    "a{color:red}b{margin:0 auto}",
    "\n    .card { padding: 4px; }\n    .card .title { font-weight: bold; }\n",
    "@media (max-width: 600px) { .x { display: none } }",
    "body { font: 14px/1.4 sans-serif; content: 'a b'; }",
    "/* note */ .y{background:url(a.png)}",
    ".z > p + p { margin-top: 1em } .z::after { content: '' }",
]


def page(i, newline):
    """A page whose bodies come from the tables above, at several depths."""
    script = SCRIPTS[i % len(SCRIPTS)]
    style = STYLES[i % len(STYLES)]
    second = SCRIPTS[(i * 3 + 1) % len(SCRIPTS)]
    body = [
        "<main>",
        f"<section class='s{i}'>",
        f"<h1>{{{{ title }}}} {i}</h1>",
        f"<style>{style}</style>",
        "<div>",
        f"<script>{script}</script>",
        "</div>",
        f'<script type="module">{second}</script>',
        "</section>",
        "</main>",
    ]
    if i % 4 == 3:
        body.insert(2, "<p>\u00e9t\u00e9 \U0001F600</p>")
    if i % 5 == 4:
        body.insert(3, '<script type="text/x-template"><p>{{ x }}</p></script>')
    return newline.join(body).replace("\n", newline) + newline


CORPUS = [page(i, nl) for i, nl in itertools.product(range(30), ["\n", "\r\n"])]


def provide(plan):
    replies = []
    for rid, language, _, _, normalized, _, _, _ in plan.requests:
        if language == "javascript":
            out, who = jsbeautifier.beautify(normalized), "jsbeautifier@" + version("jsbeautifier")
        else:
            out, who = cssbeautifier.beautify(normalized), "cssbeautifier@" + version("cssbeautifier")
        replies.append(("formatted", plan.id, rid, out, who, None))
    return replies


def one_round(text):
    plan = tf.prepare_embedded_format(text)
    return plan, tf.finish_embedded_format(plan, provide(plan))


@pytest.mark.parametrize("index", range(len(CORPUS)))
def test_round_trip(index):
    source = CORPUS[index]
    try:
        plan, (text, notices, identities) = one_round(source)
    except tf.TemplateFormatError as e:
        assert e.code == "nuvio.format.provider-invalid" and LISTED.fullmatch(e.message), e.message
        return
    assert tf.format_template(text) == text
    assert notices[: len(plan.notices)] == plan.notices
    assert identities == sorted(set(identities))
    again_plan, (again, _, _) = one_round(text)
    assert again_plan.formatted_source == text
    assert again == text
