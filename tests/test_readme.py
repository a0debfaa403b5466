"""The README's examples: every ```pycon block runs as a doctest against
the built extension, so the documented calls and their results stay true.
The ```js sketch of a page's message functions must parse, and its
functions must give what the module's own give in a compiled catalog."""
import datetime
import decimal
import doctest
import importlib
import html.parser
import json
import re
import shutil
import subprocess
import sys
import types
import zoneinfo

import pytest

from conftest import ROOT

README = ROOT / "README.md"
# The README's template host is examples/host.py, which its examples import
# as a user does with examples/ on the path.
sys.path.insert(0, str(ROOT / "examples"))
BLOCK = re.compile(r"^```pycon\n(.*?)^```$", re.S | re.M)
# Blocks share their names up to the next heading of level 2 or 3, so the
# subsections of a submodule (its host, its template language) build on one
# another.
HEADING = re.compile(r"^#{1,3} (.*)$", re.M)
SUBMODULES = ("template_parser", "template_formatter", "safe_eval", "html_transform", "client_graph",
              "ownership", "i18n")


def sections():
    """The pycon blocks grouped by the level-2 or level-3 heading they stand
    under, with the line of each block's first example."""
    text = README.read_text(encoding="utf-8")
    grouped = {}
    for match in BLOCK.finditer(text):
        headings = HEADING.findall(text, 0, match.start())
        line = text.count("\n", 0, match.start()) + 1
        grouped.setdefault(headings[-1] if headings else "top", []).append((match.group(1), line))
    return grouped


def test_every_submodule_has_an_example():
    text = README.read_text(encoding="utf-8")
    for name in SUBMODULES:
        section = re.search(rf"^### `{name}`.*?(?=^##)", text, re.S | re.M)
        assert section and "```pycon\n>>> " in section.group(), name


def run_section(heading):
    """Runs the blocks of one section in order and returns the names they
    leave behind; every example must pass."""
    # The blocks of one section share their names, as a reader's session would.
    names = {}
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    out = []
    for source, line in sections()[heading]:
        # A name of its own per block, so a traceback through a function of
        # an earlier block is not looked up among this block's examples.
        test = doctest.DocTestParser().get_doctest(source, names, f"{heading}, line {line}", str(README), line)
        assert test.examples
        runner.run(test, out=out.append, clear_globs=False)
        names = test.globs
    assert runner.failures == 0, "".join(out)
    return names


@pytest.mark.parametrize("heading", list(sections()))
def test_readme_examples(heading):
    run_section(heading)


# The JavaScript sketch of the page's side of the browser artifact.
JS_BLOCK = re.compile(r"^```js\n(.*?)^```$", re.S | re.M)
NODE = shutil.which("node")
needs_node = pytest.mark.skipif(NODE is None, reason="node is not installed")
# Stands in for the runtime in node: the function bodies touch FluentNumber alone.
RUNTIME_STUB = ("export class FluentNumber { constructor(value) { this.value = value; } }\n"
                "export class FluentBundle {}\nexport class FluentResource {}\n")
RUNNER = """
import { readFileSync } from "node:fs";
import { nuvioFunctions } from "./sketch.mjs";
const calls = {
  number: (f, v) => f.NUMBER([v], { profile: "plain" }),
  cardinal: (f, v) => f.NUVIO_PLURAL([v], {}),
  ordinal: (f, v) => f.NUVIO_PLURAL([v], { mode: "ordinal" }),
  exact: (f, v) => f.NUVIO_PLURAL([v], { exact: "0:none,1.5:onefifty" }),
};
const results = JSON.parse(readFileSync(0, "utf8")).map(([locale, call, value]) => {
  try { return calls[call](nuvioFunctions(locale, { plain: {} }), value); } catch (e) { return "refused"; }
});
console.log(JSON.stringify({ cldr: process.versions.cldr ?? "", results }));
"""
PLURAL_KEYS = "".join(f"    [{k}] {k}\n" for k in ("zero", "one", "two", "few", "many")) + "   *[other] other\n}\n"
BROWSER_FTL = ("# @param {Decimal} $n\nnumber = { NUMBER($n, profile: \"plain\") }\n"
               "# @param {Decimal} $n\ncardinal = { $n ->\n" + PLURAL_KEYS +
               "# @param {int} $n\nordinal = { NUMBER($n, type: \"ordinal\") ->\n" + PLURAL_KEYS +
               "# @param {Decimal} $n\nexact = { $n ->\n    [0] none\n    [1.50] onefifty\n" + PLURAL_KEYS)
BROWSER_LOCALES = ("en", "de", "fr", "pl", "ru", "ar", "cy", "ga", "hi", "ja")
BROWSER_VALUES = ("0", "1", "2", "3", "5", "7", "11", "12", "21", "22", "101", "1000", "1234", "12345", "1000000",
                  "-1", "-0", "0.0", "1.0", "1.5", "1.50", "2.75", "0.001", "-12.30", "1234567.891")


def js_sketch():
    blocks = JS_BLOCK.findall(README.read_text(encoding="utf-8"))
    assert len(blocks) == 1
    return blocks[0]


@needs_node
def test_readme_javascript_parses(tmp_path):
    path = tmp_path / "sketch.mjs"
    path.write_text(js_sketch(), encoding="utf-8")
    proc = subprocess.run([NODE, "--check", str(path)], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr


# The sketch's NUMBER and NUVIO_PLURAL run in node over a table of values and
# locales; each result must be the text that the compiled catalog formats
# with the module's functions for the same message.  Node's Intl must carry
# the module's CLDR version for the comparison to mean anything.
def sketch_in(folder, runner):
    """The sketch as a module in the folder, beside a stand-in runtime, with a
    runner script; returns the runner's path."""
    stub = folder / "node_modules" / "@fluent" / "bundle"
    stub.mkdir(parents=True)
    (stub / "package.json").write_text('{"name": "@fluent/bundle", "type": "module", "main": "index.js"}')
    (stub / "index.js").write_text(RUNTIME_STUB)
    (folder / "sketch.mjs").write_text(js_sketch() + "\nexport { nuvioFunctions };\n", encoding="utf-8")
    (folder / "run.mjs").write_text(runner)
    return folder / "run.mjs"


def run_node(runner, data, folder):
    proc = subprocess.run([NODE, str(runner)], input=json.dumps(data), capture_output=True, text=True,
                          encoding="utf-8", timeout=60, cwd=folder)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


@needs_node
def test_readme_javascript_functions_agree_with_the_module(tmp_path):
    from nuvio_core._native import i18n

    sketch_in(tmp_path, RUNNER)

    sources = {locale: BROWSER_FTL if locale == "en" else re.sub(r"^# @param .*\n", "", BROWSER_FTL, flags=re.M)
               for locale in BROWSER_LOCALES}
    request = {"schema_version": 1, "active_locales": list(BROWSER_LOCALES),
               "packages": [{"name": "app", "source_locale": "en"}],
               "catalogs": [{"path": f"{locale}.ftl", "package": "app", "layer": "base", "precedence": 0,
                             "locale": locale, "source": source} for locale, source in sources.items()],
               "formats": {"number": {"plain": {"input": {"notation": "decimal"}}}}}
    catalog = i18n.CatalogCompiler().compile(json.dumps(request))
    cases, expected = [], []
    for locale in BROWSER_LOCALES:
        for call in ("number", "cardinal", "ordinal", "exact"):
            for value in BROWSER_VALUES:
                if call == "ordinal" and not re.fullmatch(r"-?[1-9][0-9]*|0", value):
                    continue  # the ordinal selector takes an int
                wire = "int" if call == "ordinal" else "decimal"
                cases.append([locale, call, value])
                expected.append(catalog.format(locale, call, json.dumps({"n": [wire, value]})))

    proc = subprocess.run([NODE, str(tmp_path / "run.mjs")], input=json.dumps(cases), capture_output=True,
                          text=True, encoding="utf-8", timeout=60, cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout)
    if out["cldr"].split(".")[0] != "48":
        pytest.skip(f"node's Intl carries CLDR {out['cldr'] or 'of unknown version'}; the module's tables are CLDR 48")
    differ = [(case, want, got) for case, want, got in zip(cases, expected, out["results"]) if want != got]
    assert not differ, differ[:10]


# The template language's table of common mistakes: each written template
# gives the error the table quotes (the last line of the SyntaxError), or,
# where the table says "no error", compiles.
MISTAKES = re.compile(r"^\*\*Common mistakes\*\*.*?\n\n(\|.*?)\n\n", re.S | re.M)
CELL_CODE = re.compile(r"`([^`]+)`")


def mistake_rows():
    text = README.read_text(encoding="utf-8")
    table = MISTAKES.search(text)
    assert table, "the table of common mistakes"
    rows = []
    for line in table.group(1).splitlines()[2:]:
        written, gives = (cell.strip() for cell in line.strip("|").split(" | "))
        rows.append((CELL_CODE.search(written).group(1), gives))
    return rows


@pytest.mark.parametrize("written, gives", mistake_rows())
def test_readme_template_mistakes(written, gives):
    from nuvio_core._native import template_parser

    if gives.startswith("no error"):
        assert template_parser.compile_template(template_parser.parse_template(written)).startswith("def ")
        return
    with pytest.raises(SyntaxError) as error:
        template_parser.compile_template(template_parser.parse_template(written))
    assert str(error.value).splitlines()[-1] == "  = " + CELL_CODE.fullmatch(gives).group(1)


# The catalog rules table: each example breach, compiled in a small request,
# fails with the code and message the table gives.
RULES = re.compile(r"^#### Catalog rules\n.*?\n\n(\|.*?)\n\n", re.S | re.M)


def catalog_rule_rows():
    table = RULES.search(README.read_text(encoding="utf-8"))
    assert table, "the catalog rules table"
    rows = []
    for line in table.group(1).splitlines()[2:]:
        rule, breach, gives = (cell.strip() for cell in line.strip("|").split(" | "))
        source, _, translation = breach.partition(" in de: ")
        code, message = CELL_CODE.findall(gives)
        rows.append(pytest.param(rule, "\n".join(CELL_CODE.findall(source)) + "\n",
                                 "\n".join(CELL_CODE.findall(translation)) + "\n" if translation else None,
                                 code, message, id=code))
    return rows


@pytest.mark.parametrize("rule, source, translation, code, message", catalog_rule_rows())
def test_readme_catalog_rules(rule, source, translation, code, message):
    from nuvio_core._native import i18n

    def catalog(locale, text):
        spec = {"path": f"{locale}.ftl", "package": "app", "layer": "base", "precedence": 0, "locale": locale,
                "source": text}
        if '"missing_param_type": "error"' in rule:
            spec["missing_param_type"] = "error"
        return spec

    catalogs = [catalog("en", source)] + ([catalog("de", translation)] if translation else [])
    request = {"schema_version": 1, "active_locales": [c["locale"] for c in catalogs],
               "packages": [{"name": "app", "source_locale": "en"}], "catalogs": catalogs,
               "formats": {"number": {"plain": {"input": {"notation": "decimal"}}},
                           "datetime": {"short": {"length": "short", "time_zone_name": "none"}}}}
    with pytest.raises(i18n.I18nCompileError) as error:
        i18n.CatalogCompiler().compile(json.dumps(request))
    assert (error.value.code, str(error.value)) == (code, message)
    # The README names the codes whose diagnostic has no place; every other one has path, line and column.
    diagnostic = json.loads(error.value.diagnostic_json)
    placed = [diagnostic[key] is not None for key in ("path", "line", "column")]
    assert placed == [code not in unplaced_codes()] * 3, diagnostic


def unplaced_codes():
    text = README.read_text(encoding="utf-8")
    sentence = re.search(r"every one but (.*?) comes with the path, line and column", text, re.S).group(1)
    return set(CELL_CODE.findall(sentence))


# The sketch's slot markers: fresh on every call, of the shape the SLOT
# function checks, and never one that occurs in an argument or a bundle text.
MARKER_RUNNER = """
import { slotMarker } from "./sketch.mjs";
const real = globalThis.crypto;
const fresh = Array.from({ length: 50 }, () => slotMarker({ name: "Ada" }, { bundles: { en: "m = x" } }));
let fill = 0;  // candidates of the bytes 00.., then 01.., then 02..
Object.defineProperty(globalThis, "crypto", { value: { getRandomValues: (a) => a.fill(fill++) }, configurable: true });
const zeros = "__NUVIO_SLOT_" + "00".repeat(16) + "__", ones = "__NUVIO_SLOT_" + "01".repeat(16) + "__";
const past = slotMarker({ name: "x" + zeros }, { bundles: { en: "m = " + ones } });
Object.defineProperty(globalThis, "crypto", { value: real, configurable: true });
console.log(JSON.stringify({ fresh, past }));
"""


@needs_node
def test_readme_slot_markers_are_fresh_and_occur_in_no_argument(tmp_path):
    out = run_node(sketch_in(tmp_path, MARKER_RUNNER), None, tmp_path)
    assert len(set(out["fresh"])) == 50
    assert all(re.fullmatch(r"__NUVIO_SLOT_[0-9a-f]{32}__", marker) for marker in out["fresh"])
    # The first candidate is in an argument, the second in a bundle text.
    assert out["past"] == "__NUVIO_SLOT_" + "02" * 16 + "__"


# The sketch's richSegments cuts a text that the module formats with given
# markers into the segments that the module's resolve_rich_json gives.
SEGMENTS_RUNNER = """
import { readFileSync } from "node:fs";
import { richSegments } from "./sketch.mjs";
const cases = JSON.parse(readFileSync(0, "utf8"));
console.log(JSON.stringify(cases.map(([text, names]) => {
  try { return richSegments(text, new Map(Object.entries(names))); } catch (e) { return "refused"; }
})));
"""
RICH_FTL = ("# @param {Slot} $a\nstart = { $a } then text\n"
            "# @param {Slot} $a\nend = text then { $a }\n"
            "# @param {Slot} $a\nonly = { $a }\n"
            "# @param {Slot} $a\ntwice = { $a } and { $a }.\n"
            "# @param {Slot} $a\n# @param {Slot} $b\nboth = { $b }, then { $a }{ $b }\n"
            "# @param {Slot} $a\n# @param {str} $s\nwith = { $s }: { $a }\n")


@needs_node
def test_readme_rich_segments_agree_with_the_module(tmp_path):
    from nuvio_core._native import i18n

    catalog_spec = {"path": "en.ftl", "package": "app", "layer": "base", "precedence": 0, "locale": "en",
                    "source": RICH_FTL}
    request = {"schema_version": 1, "active_locales": ["en"], "packages": [{"name": "app", "source_locale": "en"}],
               "catalogs": [catalog_spec], "formats": {}}
    catalog = i18n.CatalogCompiler().compile(json.dumps(request))
    markers = {"a": "__NUVIO_SLOT_" + "a1" * 16 + "__", "b": "__NUVIO_SLOT_" + "b2" * 16 + "__"}
    cases, expected = [], []
    for message, slots, others in [("start", "a", {}), ("end", "a", {}), ("only", "a", {}), ("twice", "a", {}),
                                   ("both", "ab", {}), ("with", "a", {"s": ["str", "x __NUVIO_SLOT_"]})]:
        args = dict(others, **{name: ["slot", markers[name]] for name in slots})
        cases.append([catalog.format("en", message, json.dumps(args)), {markers[n]: n for n in slots}])
        rich = catalog.resolve_rich_json("en", message, json.dumps(others), json.dumps(list(slots)))
        expected.append(json.loads(rich)["segments"])
    # A text in which a slot's marker does not occur is refused, as the module refuses it.
    cases.append(["no slot here", {markers["a"]: "a"}])
    expected.append("refused")
    assert run_node(sketch_in(tmp_path, SEGMENTS_RUNNER), cases, tmp_path) == expected


# The limit the README names: past 20 fraction digits the sketch's NUMBER
# refuses in engines of Node 20's age, where the module writes every digit.
LIMIT_RUNNER = """
import { readFileSync } from "node:fs";
import { nuvioFunctions } from "./sketch.mjs";
const f = nuvioFunctions("en", { plain: {} });
console.log(JSON.stringify(JSON.parse(readFileSync(0, "utf8")).map((v) => {
  try { return f.NUMBER([v], { profile: "plain" }); } catch (e) { return e.constructor.name; }
})));
"""


@needs_node
def test_readme_sketch_number_limit(tmp_path):
    from nuvio_core._native import i18n

    source = '# @param {Decimal} $n\nnumber = { NUMBER($n, profile: "plain") }\n'
    request = {"schema_version": 1, "active_locales": ["en"], "packages": [{"name": "app", "source_locale": "en"}],
               "catalogs": [{"path": "en.ftl", "package": "app", "layer": "base", "precedence": 0, "locale": "en",
                             "source": source}],
               "formats": {"number": {"plain": {"input": {"notation": "decimal"}}}}}
    catalog = i18n.CatalogCompiler().compile(json.dumps(request))
    twenty, twenty_one = "1." + "1234567890" * 2, "1." + "1234567890" * 2 + "1"
    module = [catalog.format("en", "number", json.dumps({"n": ["decimal", v]})) for v in (twenty, twenty_one)]
    assert module[1] == "\u2068" + twenty_one + "\u2069"
    sketch = run_node(sketch_in(tmp_path, LIMIT_RUNNER), [twenty, twenty_one], tmp_path)
    assert sketch[0] == module[0]
    if sketch[1] != "RangeError":
        pytest.skip("this engine's Intl takes more than 20 fraction digits")


# ---------------------------------------------------------------------------
# The README's template host and its sandbox hooks (examples/host.py), with
# the names that a reader's session of the README leaves beside them.

@pytest.fixture(scope="module")
def host():
    names = run_section(next(heading for heading in sections() if heading.startswith("`template_parser`")))
    names = {**vars(importlib.import_module("host")), **names}
    names["COMPONENTS"].update({
        "t-card": ('<section class="card"><h2>{{ title }}</h2><n-slot>nothing</n-slot>'
                   '<footer><n-slot name="foot" required /></footer></section>'),
        "t-rows": ('<ul><li n-for="i, row in enumerate(rows)">'
                   '<n-slot name="row" n-item="row" n-index="i + 1" n-bind="extra" /></li></ul>'),
        "t-tag": "<b>{{ label }}</b>",
    })
    return names


# Every construct of the template language, rendered by the README's host.
CONSTRUCTS = [
    ("interpolation", "<p>{{ a }} and {{ b }}</p>", {"a": "<i>&", "b": 2}, "<p>&lt;i&gt;&amp; and 2</p>"),
    ("comments", '<p {# the row #} class="row">{# gone #}x<!-- kept --></p>', {},
     '<p class="row">x<!-- kept --></p>'),
    ("static attributes", '<p title="a &amp; {{ b }}" hidden>x</p>', {}, '<p title="a &amp; {{ b }}" hidden>x</p>'),
    ("dynamic attributes", '<p n-title="t" n-hidden="h" n-open="o">x</p>', {"t": '"q" & <', "h": False, "o": True},
     '<p title="&quot;q&quot; &amp; &lt;" open>x</p>'),
    ("markup attribute on an element", '<abbr n-title="<>Hi <b>{{ u }}</b></>">x</abbr>', {"u": "A&B"},
     '<abbr title="Hi &lt;b&gt;A&amp;amp;B&lt;/b&gt;">x</abbr>'),
    ("markup attribute on a component", '<n-t-card n-title="<>Hi <b>{{ u }}</b></>"><n-fill name="foot">f</n-fill>'
     "</n-t-card>", {"u": "A&B"}, '<section class="card"><h2>Hi <b>A&amp;B</b></h2>nothing<footer>f</footer></section>'),
    ("condition attributes", '<p n-if="n > 1">many</p><p n-elif="n == 1">one</p><p n-else>none</p>', {"n": 1},
     "<p>one</p>"),
    ("condition tags", '<n-if cond="n > 1">many</n-if><n-elif cond="n == 1">one</n-elif><n-else>none</n-else>',
     {"n": 0}, "none"),
    ("loop attribute with a key", '<li n-for="x in xs" #n-key="x">{{ x }}</li><li n-empty>none</li>',
     {"xs": ["a", "b"]}, "<li>a</li><li>b</li>"),
    ("empty loop", '<li n-for="x in xs">{{ x }}</li><li n-empty>none</li>', {"xs": []}, "<li>none</li>"),
    ("loop tag with a filter", '<n-for each="k, v in d.items() if v">{{ k }}={{ v }};</n-for><n-empty>-</n-empty>',
     {"d": {"a": 1, "b": 0, "c": 2}}, "a=1;c=2;"),
    ("loop with two clauses", '<n-for each="row in rows for x in row">{{ x }}</n-for>', {"rows": [[1, 2], [3]]},
     "123"),
    ("ignored element", "<div #n-ignore>kept</div>", {}, '<div data-nuvio-morph="ignore">kept</div>'),
    ("raw text", "<n-raw>{{ x }} <n-if></n-raw>", {}, "{{ x }} <n-if>"),
    ("components by tag, is and n-is",
     '<n-T-Tag label="l" /><n-component is="t-tag" n-label="v" /><n-component n-is="k" n-label="v" />',
     {"k": "T-TAG", "v": "<v>"}, "<b>l</b><b>&lt;v&gt;</b><b>&lt;v&gt;</b>"),
    ("component from n-bind", '<n-component n-bind="use" />', {"use": {"is": "t-tag", "label": "bound"}},
     "<b>bound</b>"),
    ("default slot from the body", '<n-t-card title="T">body</n-t-card>', {},
     '<section class="card"><h2>T</h2>body<footer></footer></section>'),
    ("fills by name and n-name", '<n-t-card title="T"><n-fill name="default">d</n-fill><n-fill n-name="f">F</n-fill>'
     "</n-t-card>", {"f": "foot"}, '<section class="card"><h2>T</h2>d<footer>F</footer></section>'),
    ("fill from n-bind without a name", '<n-t-card title="T"><n-fill n-bind="fill">bound</n-fill></n-t-card>',
     {"fill": {}}, '<section class="card"><h2>T</h2>bound<footer></footer></section>'),
    ("fill with a fallback", '<n-t-card title="T"><n-fill name="default" fallback="was">[{{ was }}]</n-fill>'
     "</n-t-card>", {}, '<section class="card"><h2>T</h2>[nothing]<footer></footer></section>'),
    ("fill data fields and rest", '<n-t-rows n-rows="rs" n-extra="e"><n-fill name="row" data="{ item, index as n, '
     '**rest }">{{ n }}:{{ item }}:{{ rest }}</n-fill></n-t-rows>', {"rs": ["a", "b"], "e": {"z": 0}},
     "<ul><li>1:a:{&#x27;z&#x27;: 0}</li><li>2:b:{&#x27;z&#x27;: 0}</li></ul>"),
    ("fill data whole", '<n-t-rows n-rows="rs" n-extra="e"><n-fill name="row" data="all">{{ all["item"] }}</n-fill>'
     "</n-t-rows>", {"rs": ["a"], "e": {}}, "<ul><li>a</li></ul>"),
    ("dynamic elements", '<n-element is="section">a</n-element><n-element n-is="t" class="c" n-id="i">b</n-element>'
     '<n-element n-is="v" />', {"t": "h2", "i": "x", "v": "hr"}, '<section>a</section><h2 class="c" id="x">b</h2><hr/>'),
    ("dynamic element from n-bind", '<n-element n-bind="e">b</n-element>', {"e": {"is": "em", "class": "k"}},
     '<em class="k">b</em>'),
    ("spread with class", '<a n-bind="link" class="nav">x</a>',
     {"link": {"href": "/?a=1&b=2", "hidden": False, "class": "on"}}, '<a href="/?a=1&amp;b=2" class="on nav">x</a>'),
    ("class with n-class", '<p class="a" n-class="b">x</p><p class="a" n-class="c">y</p><p n-class="b" class="a">z</p>',
     {"b": "b", "c": None}, '<p class="a b">x</p><p class="a">y</p><p class="b a">z</p>'),
    ("style with n-style", '<p style="color: red;" n-style="s">x</p><p style="color: red" n-style="t">y</p>',
     {"s": "margin: 0", "t": False}, '<p style="color: red; margin: 0">x</p><p style="color: red">y</p>'),
    ("script", "<script>const v = {{ v }};</script>", {"v": {"a": ["</script><!--", "\u2028\u2029", "é & '"]}},
     '<script>const v = {"a": ["\\u003c/script\\u003e\\u003c!--", "\\u2028\\u2029", "\\u00e9 \\u0026 \'"]};</script>'),
    ("script with a record, a set, a Decimal and a date", "<script>const v = {{ v }};</script>",
     {"v": [types.SimpleNamespace(a=1, _b=2), {3}, decimal.Decimal("1.50"), datetime.date(2025, 1, 2)]},
     '<script>const v = [{"a": 1}, [3], "1.50", "2025-01-02"];</script>'),
    ("script with a dynamic attribute", '<script n-nonce="n">let x = {{ x }}</script>', {"n": "r4nd", "x": None},
     '<script nonce="r4nd">let x = null</script>'),
    ("style", "<style>p { font-family: {{ f }}; color: {{ c }} }</style>",
     {"f": "Times New Roman", "c": "red;} body{display:none"},
     "<style>p { font-family: Times New Roman; color: red\\3b \\7d  body\\7b display\\3a none }</style>"),
    ("script from n-element", '<n-element is="script">var x = {{ x }};</n-element>', {"x": "</script>"},
     '<script>var x = "\\u003c/script\\u003e";</script>'),
    ("textarea and title", "<textarea>{{ t }}</textarea><title>{{ t }}</title>", {"t": "</textarea>&"},
     "<textarea>&lt;/textarea&gt;&amp;</textarea><title>&lt;/textarea&gt;&amp;</title>"),
]


@pytest.mark.parametrize("text, data, expected", [pytest.param(*row[1:], id=row[0]) for row in CONSTRUCTS])
def test_readme_host_renders_every_construct(host, text, data, expected):
    assert host["run"](text, data) == expected


class ReadBack(html.parser.HTMLParser):
    """What a browser-like reader takes from rendered HTML: the text of each
    element (decoded), its attributes, and the raw text of script and style."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open, self.found = [], []

    def handle_starttag(self, tag, attrs):
        self.open.append(tag)
        self.found.append((tag, dict(attrs), []))

    def handle_endtag(self, tag):
        assert self.open and self.open.pop() == tag, (tag, self.open)

    def handle_data(self, data):
        if self.found:
            self.found[-1][2].append(data)


NASTY = ['"Tom" & \'Jerry\'', "</script><script>alert(1)</script>", "<!-- <script>", "</style>", "a\\b\"c",
         "\u2028\u2029\x00\x1f", "é🙂", "&amp; &#x3c;", "${x}`", "a</SCRIPT >b", "\\u003c"]


@pytest.mark.parametrize("value", NASTY)
def test_readme_host_values_read_back_as_given(host, value):
    # Text, attribute and textarea values, read back by CPython's HTML parser.
    reader = ReadBack()
    reader.feed(host["run"]('<p n-title="v" n-data-v="v">{{ v }}</p><textarea>{{ v }}</textarea>', {"v": value}))
    reader.close()
    (p, attrs, text), (_, _, area) = reader.found
    assert (attrs, "".join(text), "".join(area)) == ({"title": value, "data-v": value}, value, value)


@needs_node
def test_readme_host_script_values_mean_the_same_to_javascript(host, tmp_path):
    # Each script body as the HTML reader cuts it out, run by node: the
    # element ends where the template ends it, and the value is the given one.
    values = NASTY + [{"k": NASTY, "n": [1, -2.5, True, None]}, ["</script", "<!--", "-->"], 10 ** 20, ""]
    bodies = []
    for value in values:
        reader = ReadBack()
        reader.feed(host["run"]("<script>const v = {{ v }};</script><p>after</p>", {"v": value}))
        reader.close()
        assert [tag for tag, _, _ in reader.found] == ["script", "p"]
        bodies.append("".join(reader.found[0][2]))
    (tmp_path / "bodies.json").write_text(json.dumps(bodies), encoding="utf-8")
    script = ("const bodies = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));\n"
              "console.log(JSON.stringify(bodies.map((b) => new Function(b + '; return v;')())));\n")
    proc = subprocess.run([NODE, "-e", script, str(tmp_path / "bodies.json")], capture_output=True, text=True,
                          encoding="utf-8", timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == json.loads(json.dumps(values))


CSS_ESCAPE = re.compile(r"\\([0-9a-f]{1,6}) ")


@pytest.mark.parametrize("value", NASTY + ["red; } body { display: none", "url(x)", "/* c */", "12.5%", "#fff, a_b-c"])
def test_readme_host_style_values_stay_one_css_value(host, value):
    reader = ReadBack()
    reader.feed(host["run"]("<style>p { color: {{ v }} }</style><p>after</p>", {"v": value}))
    reader.close()
    assert [tag for tag, _, _ in reader.found] == ["style", "p"]
    body = "".join(reader.found[0][2])
    assert body.startswith("p { color: ") and body.endswith(" }")
    written = body[len("p { color: "):-len(" }")]
    # Only letters, digits, spaces, "# % , . _ -" and escapes, which decode to the value.
    assert re.fullmatch(r"(?:[\w #%,.-]|\\[0-9a-f]{1,6} )*", CSS_ESCAPE.sub("", written) or "")
    assert CSS_ESCAPE.sub(lambda match: chr(int(match[1], 16)), written) == value


@pytest.mark.parametrize("text, data", [
    ('<n-element n-is="t">x</n-element>', {"t": "img src=x onerror=alert(1)"}),
    ('<n-element n-is="t">x</n-element>', {"t": "Script"}),
    ('<n-element n-is="t">x</n-element>', {"t": "style"}),
    ('<n-element n-is="t">x</n-element>', {"t": 1}),
    ('<a n-bind="m">x</a>', {"m": {'onclick="x" title': "y"}}),
    ('<a n-bind="m">x</a>', {"m": {"a>b": "y"}}),
    ('<a n-bind="m">x</a>', {"m": {1: "y"}}),
], ids=["tag with attributes", "script tag", "style tag", "tag not text", "attribute name with quote",
        "attribute name with >", "attribute name not text"])
def test_readme_host_refuses_what_is_no_name(host, text, data):
    with pytest.raises(host["Refused"]):
        host["run"](text, data)


# ---------------------------------------------------------------------------
# The host's faults that a page's data or an ordinary template could meet.

# No key of a page's data, the names of the host's own state among them,
# changes what a template renders: the host keeps its state beside the data.
HOSTILE_KEYS = {"fills of the component": {"default": (["<script>alert(1)</script>"], {}, {})},
                "fills": {"default": (["<script>alert(1)</script>"], {}, {})}, "into": {"default": ["<script>"]},
                "names": {"a": "<script>"}, "default": ["<script>"], "source": {}, "__builtins__": {}, "HOOKS": {},
                "generate_template": "<script>", "Scope": "<script>"}


@pytest.mark.parametrize("text, data, expected", [pytest.param(*row[1:], id=row[0]) for row in CONSTRUCTS])
def test_readme_host_state_is_out_of_the_datas_reach(host, text, data, expected):
    assert host["run"](text, dict(data, **HOSTILE_KEYS)) == expected


@pytest.mark.parametrize("text, expected", [
    ("<n-slot />", ""), ("<n-slot>own</n-slot>", "own"), ('<n-slot name="default">own</n-slot>', "own"),
    ('<n-slot name="fills">own</n-slot>', "own"), ('<b><n-slot name="x" n-v="1">{{ 1 + 1 }}</n-slot></b>', "<b>2</b>"),
])
def test_readme_host_slot_outside_a_component_renders_its_own_body(host, text, expected):
    assert host["run"](text, HOSTILE_KEYS) == expected


@pytest.mark.parametrize("data", [[], "x", ({"a": 1},), None, 1])
def test_readme_host_page_data_is_a_dict(host, data):
    with pytest.raises(host["Refused"]):
        host["run"]("<p>x</p>", data)


FORWARDING = {
    "t-frame": '<div class="frame"><n-slot>no content</n-slot></div>',
    "t-pass": '<n-t-frame><n-fill name="default"><n-slot /></n-fill></n-t-frame>',
    "t-pass-own": '<n-t-frame><n-fill name="default"><n-slot>passed on: none</n-slot></n-fill></n-t-frame>',
    "t-deep": '<n-t-pass><n-fill name="default"><i><n-slot /></i></n-fill></n-t-pass>',
    "t-side": '<aside><n-slot name="head">no head</n-slot>|<n-slot /></aside>',
    "t-pass-named": ('<n-t-side><n-fill name="head"><b><n-slot name="title">untitled</n-slot></b></n-fill>'
                     '<n-fill name="default"><n-slot /></n-fill></n-t-side>'),
    "t-list": '<ul><li n-for="i, x in enumerate(xs)"><n-slot name="row" n-item="x" n-index="i">-</n-slot></li></ul>',
    "t-pass-rows": ('<n-t-list n-xs="rows"><n-fill name="row" data="{ item, index }">'
                    '<n-slot name="row" n-item="item" n-n="index + 1" /></n-fill></n-t-list>'),
    "t-labelled": '<n-t-frame><n-fill name="default">{{ label }}: <n-slot /></n-fill></n-t-frame>',
    "t-box": '<div class="box"><n-slot>empty</n-slot></div>',
    "t-lab": "<i>{{ label }}</i>",
}


@pytest.fixture
def forwarding(host):
    host["COMPONENTS"].update(FORWARDING)
    return host


# A slot inside a fill is a slot of the template that holds the fill: it
# renders the content of that template's own use.
@pytest.mark.parametrize("text, data, expected", [
    ("<n-t-pass>hi {{ who }}</n-t-pass>", {"who": "Ada"}, '<div class="frame">hi Ada</div>'),
    ('<n-t-pass><n-fill name="default">filled</n-fill></n-t-pass>', {}, '<div class="frame">filled</div>'),
    ("<n-t-pass />", {}, '<div class="frame"></div>'),
    ("<n-t-pass-own />", {}, '<div class="frame">passed on: none</div>'),
    ("<n-t-pass-own>given</n-t-pass-own>", {}, '<div class="frame">given</div>'),
    ("<n-t-deep>x</n-t-deep>", {}, '<div class="frame"><i>x</i></div>'),
    ('<n-t-pass-named><n-fill name="title">T</n-fill><n-fill name="default">body</n-fill></n-t-pass-named>', {},
     "<aside><b>T</b>|body</aside>"),
    ("<n-t-pass-named>body</n-t-pass-named>", {}, "<aside><b>untitled</b>|body</aside>"),
    ('<n-t-pass-rows n-rows="rs"><n-fill name="row" data="{ item, n }">{{ n }}={{ item }};</n-fill></n-t-pass-rows>',
     {"rs": ["a", "b"]}, "<ul><li>1=a;</li><li>2=b;</li></ul>"),
    ('<n-t-pass-rows n-rows="rs"><n-fill name="row" data="row">{{ row["n"] }}{{ row["item"] }}</n-fill>'
     "</n-t-pass-rows>", {"rs": ["a"]}, "<ul><li>1a</li></ul>"),
    ('<n-t-pass-rows n-rows="rs" />', {"rs": ["a"]}, "<ul><li></li></ul>"),
    ('<n-t-labelled label="inner">{{ label }}</n-t-labelled>', {"label": "outer"},
     '<div class="frame">inner: outer</div>'),
], ids=["default", "default by a fill", "default unfilled", "default unfilled, the forwarding slot's body",
        "default filled past a slot's body", "two levels", "named", "named unfilled", "with data fields",
        "with all data", "with data unfilled", "each body in its own variables"])
def test_readme_host_forwards_slots_through_fills(forwarding, text, data, expected):
    assert forwarding["run"](text, data) == expected


@pytest.mark.parametrize("text, data, expected", [
    ("<n-t-box />", {}, "empty"), ("<n-t-box></n-t-box>", {}, "empty"), ("<n-t-box> \n\t</n-t-box>", {}, "empty"),
    ("<n-t-box>{# a note #}</n-t-box>", {}, "empty"), ("<n-t-box>\n  {# a note #}\n</n-t-box>", {}, "empty"),
    ("<n-t-box> x </n-t-box>", {}, " x "), ("<n-t-box>{{ v }}</n-t-box>", {"v": ""}, ""),
    ('<n-t-box><n-fill name="default"></n-fill></n-t-box>', {}, ""),
    ('<n-t-box><b n-if="v">x</b></n-t-box>', {"v": False}, ""),
])
def test_readme_host_blank_use_leaves_the_default_slot_to_its_body(forwarding, text, data, expected):
    assert forwarding["run"](text, data) == f'<div class="box">{expected}</div>'


def browser_attribute(value):
    """The value of a title attribute written with the given text, as html5lib (a WHATWG parser) reads it."""
    html5lib = pytest.importorskip("html5lib")
    return html5lib.parseFragment(f'<p title="{value}">', namespaceHTMLElements=False)[0].get("title")


ATTRIBUTE_TEXTS = ["Fish &amp; Chips", "a &lt;b&gt; &quot;c&quot;", "&amp=x", "&ampx", "&amp;x", "&notit;", "&notin;",
                   "&not", "&#x41;&#65&#X42;", "&#0;&#128;&#x110000;&#xD800;&#x81;", "&#1;&#13;&#xFFFE;", "&copy 2025",
                   "?a=1&copy=2&amp;b", "&unknown;", "&", "&#", "&#x;", "&;", "plain", "x &Eacute;&eacute &AMP;",
                   "&CounterClockwiseContourIntegral;", "&#999999999999;", "'single'", "&amp" + "x" * 40,
                   "&notin" + "x" * 40 + ";", "&" + "a" * 40 + ";"]


def random_attribute_texts(count):
    import random

    rng = random.Random(60)
    pieces = ["&", "&", "#", "x", "X", "a", "m", "p", ";", "=", "1", "0", "8", "D", "n", "o", "t", "i", "l", "g", " "]
    return ["".join(rng.choice(pieces) for _ in range(rng.randint(1, 12))) for _ in range(count)]


# A static attribute reaches a component as the text a browser reads from
# it, and stands on an element as written.
def test_readme_host_static_props_are_what_a_browser_reads(forwarding):
    for value in ATTRIBUTE_TEXTS + random_attribute_texts(3000):
        read = browser_attribute(value)
        assert forwarding["run"](f'<n-t-lab label="{value}" />', {}) == f"<i>{html.escape(read)}</i>", value
        assert forwarding["run"](f'<p title="{value}" n-id="1">x</p>', {}) == f'<p title="{value}" id="1">x</p>'


@pytest.mark.parametrize("text, data, expected", [
    ('<p class="a" n-bind="m">x</p>', {"m": {"CLASS": "b"}}, '<p class="a b">x</p>'),
    ('<p style="a: 1" n-bind="m">x</p>', {"m": {"Style": "b: 2"}}, '<p style="a: 1; b: 2">x</p>'),
    ('<p n-class="c" n-bind="m">x</p>', {"c": "a", "m": {"Class": "b", "cLaSs": "c"}}, '<p class="a b c">x</p>'),
    ('<p n-title="t" n-bind="m">x</p>', {"t": "1", "m": {"TITLE": "2"}}, '<p title="2">x</p>'),
    ('<p n-bind="m" class="z">x</p>', {"m": {"CLASS": None, "ID": "i", "id": "j"}}, '<p ID="j" class="z">x</p>'),
    ('<n-element n-bind="e">b</n-element>', {"e": {"IS": "em", "Class": "k"}}, '<em Class="k">b</em>'),
])
def test_readme_host_merges_attribute_names_as_html_compares_them(host, text, data, expected):
    assert host["run"](text, data) == expected


@pytest.mark.parametrize("text, expected", [
    ('<li n-for="x in xs  # all rows">{{ x }}</li>', "<li>0</li><li>1</li><li>2</li>"),
    ('<li n-for="x in xs #">{{ x }}</li>', "<li>0</li><li>1</li><li>2</li>"),
    ('<n-for each="x in xs if x  # the set ones">{{ x }}</n-for>', "12"),
    ('<n-for each="x in xs  # the rows\n  for y in \'ab\'  # and the cells\n">{{ x }}{{ y }}</n-for>',
     "0a0b1a1b2a2b"),
    ('<li n-for="i, x in enumerate(xs)  # ] ) numbered">{{ i }}</li><li n-empty>-</li>',
     "<li>0</li><li>1</li><li>2</li>"),
])
def test_readme_host_loop_clause_may_end_in_a_comment(host, text, expected):
    assert host["run"](text, {"xs": [0, 1, 2]}) == expected


def browser_text(page, tag):
    html5lib = pytest.importorskip("html5lib")
    element = html5lib.parseFragment(page, namespaceHTMLElements=False).find(f".//{tag}")
    return "".join(element.itertext())


# HTML drops a line feed right after the start tag of pre, listing and
# textarea; a value written first there keeps every line it has.
@pytest.mark.parametrize("value", ["\nsecond", "\n", "\n\nthird", "\r\nsecond", "\rsecond", "first\n", "", "x"])
@pytest.mark.parametrize("text, tag", [
    ("<pre>{{ v }}</pre>", "pre"), ("<listing>{{ v }}</listing>", "listing"),
    ("<textarea>{{ v }}</textarea>", "textarea"), ("<pre>{# the value #}{{ v }}</pre>", "pre"),
    ('<pre n-class="c">{{ v }}</pre>', "pre"), ('<n-element is="pre">{{ v }}</n-element>', "pre"),
    ('<n-element n-is="t">{{ v }}</n-element>', "pre"), ('<n-element n-is="u">{{ v }}</n-element>', "textarea"),
    ("<div><textarea>{{ v }}</textarea></div>", "textarea"), ("<pre>a{{ v }}</pre>", "pre"),
])
def test_readme_host_keeps_a_first_line_feed(host, text, tag, value):
    page = host["run"](text, {"v": value, "c": "k", "t": "PRE", "u": "textarea"})
    written = ("a" if "a{{" in text else "") + value.replace("\r\n", "\n").replace("\r", "\n")
    assert browser_text(page, tag) == written


# A surrogate code point is no character: every kind of value is written
# with U+FFFD in its place, and the page encodes.
@pytest.mark.parametrize("value", ["a\ud800b", "\udfff", "\ud83d\ude00", "é\udc80🙂"])
def test_readme_host_writes_surrogates_as_replacement_characters(host, value):
    expected = re.sub("[\ud800-\udfff]", "\ufffd", value)
    page = host["run"]('<p n-title="v" n-bind="m">{{ v }}{{ k }}</p><script>const v = {{ [v, {v: v}] }};</script>'
                       "<style>p { font-family: {{ v }} }</style>", {"v": value, "k": host["Markup"](value),
                                                                      "m": {"data-x": value}})
    page.encode("utf-8")
    reader = ReadBack()
    reader.feed(page)
    reader.close()
    (_, attrs, text), (_, _, script), (_, _, style) = reader.found
    assert attrs == {"title": expected, "data-x": expected} and "".join(text) == expected * 2
    assert json.loads("".join(script)[len("const v = "):-1]) == [expected, {expected: expected}]
    assert CSS_ESCAPE.sub(lambda match: chr(int(match[1], 16)), "".join(style)) == f"p {{ font-family: {expected} }}"
    with pytest.raises(host["Refused"]):
        host["run"]('<p n-bind="m">x</p>', {"m": {"a\ud800": "x"}})


# Each template text is parsed and compiled once, however often it renders.
def test_readme_host_compiles_each_template_once(host, monkeypatch):
    from nuvio_core._native import template_parser

    host["COMPONENTS"]["t-row"] = '<li class="row" n-title="item.note">{{ item.name }}<n-slot /></li>'
    compile_template, compiled = template_parser.compile_template, []
    monkeypatch.setattr(template_parser, "compile_template",
                        lambda template: compiled.append(template) or compile_template(template))
    host["compiled"].cache_clear()
    page = '<ul><n-for each="item in items"><n-t-row n-item="item"><b>{{ item.name }}</b></n-t-row></n-for></ul>'
    items = [host["Item"](name=f"n{i}", note=f"<{i}>") for i in range(100)]
    out = host["run"](page, {"items": items})
    assert out.count('<li class="row"') == 100 and '<li class="row" title="&lt;99&gt;">n99<b>n99</b></li>' in out
    assert len(compiled) == 2  # the page and the row
    host["run"](page, {"items": items})
    assert len(compiled) == 2


# A script island holds what JSON holds, NaN and the infinities as
# JavaScript writes them and every key as text; what it cannot hold is
# refused with the path of the value, never with Python's own ValueError
# or TypeError.
def script(host, value, expression="v"):
    page = host["run"](f"<script>const v = {{{{ {expression} }}}};</script>", {"v": value})
    return page[len("<script>const v = "):-len(";</script>")]


def self_holding():
    listed, mapped, record = [1], {}, types.SimpleNamespace()
    listed.append(listed)
    mapped["me"] = [mapped]
    record.me = record
    return listed, mapped, record


def record_with_a_number_key():
    record = types.SimpleNamespace(a=1)
    vars(record)[5] = "no field"  # a key of its dict that no attribute can name
    return record


SCRIPT_WRITES = [
    ("not a number", float("nan"), "NaN"),
    ("infinities", [float("inf"), -float("inf")], "[Infinity, -Infinity]"),
    ("minus zero", -0.0, "-0.0"),
    ("keys that JSON writes", {2: "i", 1.5: "f", True: "b", None: "n", "s": "s", float("nan"): "x"},
     '{"2": "i", "1.5": "f", "true": "b", "null": "n", "s": "s", "NaN": "x"}'),
    ("keys written as their text",
     {decimal.Decimal("1.50"): 1, datetime.date(2025, 1, 2): 2, datetime.datetime(2025, 1, 2, 3, 4): 3,
      datetime.time(5, 6): 4, datetime.timedelta(days=1): 5, datetime.timezone.utc: 6},
     '{"1.50": 1, "2025-01-02": 2, "2025-01-02 03:04:00": 3, "05:06:00": 4, "1 day, 0:00:00": 5, "UTC": 6}'),
    ("a Decimal's own NaN", [decimal.Decimal("NaN"), decimal.Decimal("-Infinity")], '["NaN", "-Infinity"]'),
    ("a set of odd values", {(1, float("nan"))}, "[[1, NaN]]"),
    ("a record's fields", types.SimpleNamespace(a=float("inf"), _b=1, c=[None]), '{"a": Infinity, "c": [null]}'),
    ("a record with a key that is no name", record_with_a_number_key(), '{"a": 1}'),
    ("zones", [datetime.timezone(datetime.timedelta(hours=2)), zoneinfo.ZoneInfo("UTC")], '["UTC+02:00", "UTC"]'),
    ("a value twice, not inside itself", [[1]] * 2, "[[1], [1]]"),
]


@pytest.mark.parametrize("value, expected", [pytest.param(*row[1:], id=row[0]) for row in SCRIPT_WRITES])
def test_readme_host_script_writes_what_javascript_reads(host, value, expected):
    assert script(host, value) == expected


LIMIT = sys.get_int_max_str_digits()
SCRIPT_REFUSALS = [
    ("tuple key", {(1, 2): 3}, "v", "no JSON key for tuple: a key of v"),
    ("frozenset key deep down", {"k": [{frozenset(): 1}]}, "v", "no JSON key for frozenset: a key of v['k'][0]"),
    ("int past the digit limit", 10 ** LIMIT, "v", f"no JSON for an int past {LIMIT} digits: v"),
    # JavaScript would read it as Infinity: passed as text or a Decimal, it keeps every digit.
    ("an int of the longest text", int("9" * LIMIT), "v",
     "no JSON for an int that JavaScript reads as another number (pass it as text or a Decimal): v"),
    ("such an int as a key", {"k": {10 ** LIMIT: 1}}, "v", f"no JSON for an int past {LIMIT} digits: a key of v['k']"),
    ("such an int in a record", types.SimpleNamespace(n=[1, -10 ** LIMIT]), "v",
     f"no JSON for an int past {LIMIT} digits: v.n[1]"),
    ("such an int in a set", frozenset({10 ** LIMIT}), "v", f"no JSON for an int past {LIMIT} digits: v[0]"),
    ("a list inside itself", self_holding()[0], "v", "no JSON for a value that holds itself: v[1]"),
    ("a dict inside itself", self_holding()[1], "v", "no JSON for a value that holds itself: v['me'][0]"),
    ("a record inside itself", self_holding()[2], "v", "no JSON for a value that holds itself: v.me"),
    ("the path of an expression", {"k": [10 ** LIMIT]}, 'v["k"]',
     f'no JSON for an int past {LIMIT} digits: (v["k"])[0]'),
    ("the path of a dotted name", types.SimpleNamespace(k=[{(1,): 0}]), "v.k", "no JSON key for tuple: a key of v.k[0]"),
    ("what JSON has no value for", {"k": 1}, "v.keys()", "no JSON for dict_keys: (v.keys())"),
    ("a range", None, "[range(2)]", "no JSON for range: ([range(2)])[0]"),
    ("a function", None, "len", "no JSON for builtin_function_or_method: len"),
]


@pytest.mark.parametrize("value, expression, message", [pytest.param(*row[1:], id=row[0]) for row in SCRIPT_REFUSALS])
def test_readme_host_script_refuses_what_it_cannot_hold_with_its_path(host, value, expression, message):
    with pytest.raises(host["Refused"]) as error:
        script(host, value, expression)
    assert str(error.value) == message


def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


# Odd values of the data that check_data accepts, in every place where the
# host writes or reads a value: each renders or is Refused.
def odd_values(host):
    Item = host["Item"]
    return {"nan": float("nan"), "infinity": float("-inf"), "minus zero": -0.0, "long int": 10 ** LIMIT,
            "long int in a list": [1, 10 ** LIMIT], "long int in a record": Item(n=10 ** LIMIT),
            "long int key": {10 ** LIMIT: 1}, "tuple key": {(1, 2): 1}, "Decimal key": {decimal.Decimal(1): 1},
            "frozenset key": {frozenset(): 1}, "Decimal NaN": decimal.Decimal("sNaN"),
            "set of odd values": {float("nan"), (1, (2,))}, "inside itself": self_holding()[0],
            "record inside itself": self_holding()[2], "nested deep": nested(5000), "zone": datetime.timezone.utc,
            "record with a number key": record_with_a_number_key(), "empty": [], "markup": host["Markup"]("<b>")}


ODD_PLACES = {
    "text": "<p>{{ v }}</p>", "attribute": '<p n-title="v">x</p>', "class": '<p class="a" n-class="v">x</p>',
    "style": "<style>p { color: {{ v }} }</style>", "script": "<script>const v = {{ v }};</script>",
    "first in a pre": "<pre>{{ v }}</pre>", "textarea": "<textarea>{{ v }}</textarea>",
    "spread": '<p n-bind="v">x</p>', "spread on a component": '<n-t-lab n-bind="v" />',
    "dynamic tag": '<n-element n-is="v">x</n-element>', "dynamic component": '<n-component n-is="v" />',
    "component input": '<n-t-lab n-label="v" />', "markup input": '<n-t-lab n-label="<>{{ v }}</>" />',
    "slot data": ('<n-t-rows n-rows="[v]" n-extra="{}"><n-fill name="row" data="{ item, **rest }">'
                  "{{ item }}{{ rest }}</n-fill></n-t-rows>"),
    "slot data whole": '<n-t-rows n-rows="[v]" n-extra="{}"><n-fill name="row" data="all">{{ all }}</n-fill></n-t-rows>',
    "slot spread": '<n-t-rows n-rows="[1]" n-extra="v"><n-fill name="row" data="{ item }">{{ item }}</n-fill></n-t-rows>',
    "fill spread": '<n-t-card title="T"><n-fill n-bind="v">x</n-fill></n-t-card>',
    "fill name": '<n-t-card title="T"><n-fill n-name="v">x</n-fill></n-t-card>',
    "loop": '<li n-for="x in [v]">{{ x }}</li>', "condition": '<p n-if="v">yes</p><p n-else>no</p>',
}


@pytest.mark.parametrize("place", list(ODD_PLACES))
def test_readme_host_odd_values_render_or_are_refused(forwarding, place):
    for name, value in odd_values(forwarding).items():
        try:
            page = forwarding["run"](ODD_PLACES[place], {"v": value})
        except forwarding["Refused"]:
            continue
        except Exception as error:  # pragma: no cover - the failure names the value
            pytest.fail(f"{name}: {type(error).__name__}: {error}")
        assert type(page) is str, name


@needs_node
def test_readme_host_script_numbers_mean_the_same_to_javascript(host):
    values = [float("nan"), float("inf"), -float("inf"), -0.0, 0.1, 1e300, {float("nan"): 1}]
    body = "".join(f"<script>v.push({host['escape'](value, 'script', 'v')});</script>" for value in values)
    script = ("const v = [];\n" + re.sub(r"</?script>", "\n", body) +
              "\nconsole.log(JSON.stringify(v.map((x) => typeof x === 'object' ? Object.keys(x) :"
              " Object.is(x, -0) ? '-0' : String(x))));\n")
    proc = subprocess.run([NODE, "-e", script], capture_output=True, text=True, encoding="utf-8", timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == ["NaN", "Infinity", "-Infinity", "-0", "0.1", "1e+300", ["NaN"]]


# Every text a value is written as in text, attributes and styles is the text
# that Python gives for it; where Python gives none the host refuses.
@pytest.mark.parametrize("text", ["<p>{{ v }}</p>", '<p n-title="v">x</p>', "<style>p { color: {{ v }} }</style>",
                                  '<n-element n-is="v" />', '<n-component n-is="v" />', '<a n-bind="{v: 1}">x</a>'])
@pytest.mark.parametrize("value", [10 ** LIMIT, [0, -10 ** LIMIT], types.SimpleNamespace(n=10 ** LIMIT),
                                   {"k": {10 ** LIMIT}}], ids=["int", "in a list", "in a record", "in a set"])
def test_readme_host_refuses_a_value_python_writes_no_text_for(host, text, value):
    if "n-bind" in text and type(value) is not int:  # the value as a key, which must be hashable
        value = tuple(value) if type(value) is list else 10 ** LIMIT
    with pytest.raises(host["Refused"], match="^no text for "):
        host["run"](text, {"v": value})


# A fill binding that names what the slot does not give, and what an n-bind
# mapping gives a fill or a slot in place of a name or a binding.
BINDING_COMPONENTS = {"t-bare": '<div><n-slot name="row" /></div>', "t-named": '<div><n-slot n-name="which" /></div>',
                      "t-which": '<div><n-slot name="row">own</n-slot></div>'}


@pytest.mark.parametrize("text, data, message", [
    ('<n-t-rows n-rows="rs" n-extra="e"><n-fill name="row" data="{ itm }">{{ itm }}</n-fill></n-t-rows>',
     {"rs": [1], "e": {}}, "no field 'itm' in the data of slot 'row' (its fields: 'item', 'index')"),
    ('<n-t-rows n-rows="rs" n-extra="e"><n-fill name="row" data="{ item, z as zz, nope, **rest }">x</n-fill>'
     "</n-t-rows>", {"rs": [1], "e": {1: 2, "z": 0}},
     "no field 'nope' in the data of slot 'row' (its fields: 'item', 'index', 'z')"),
    ('<n-t-bare><n-fill name="row" data="{ item }">x</n-fill></n-t-bare>', {},
     "no field 'item' in the data of slot 'row' (its fields: none)"),
    ('<n-t-which><n-fill name="row" n-bind="b">x</n-fill></n-t-which>', {"b": {"data": 1}},
     "not a fill's data binding: int"),
    ('<n-t-which><n-fill name="row" n-bind="b">x</n-fill></n-t-which>', {"b": {"data": {"item": "x"}}},
     "not a fill's data binding: dict"),
    ('<n-t-which><n-fill name="row" n-bind="b">x</n-fill></n-t-which>', {"b": {"data": True}},
     "not a fill's data binding: bool"),
    ('<n-t-which><n-fill name="row" n-bind="b">x</n-fill></n-t-which>', {"b": {"fallback": ["x"]}},
     "not a name: list"),
    ('<n-t-which><n-fill n-name="b">x</n-fill></n-t-which>', {"b": ["row"]}, "not a slot name: list"),
    ('<n-t-which><n-fill n-bind="b">x</n-fill></n-t-which>', {"b": {"name": {"row": 1}}}, "not a slot name: dict"),
    ('<n-t-named n-which="w" />', {"w": ("row", ["x"])}, "not a slot name: tuple"),
    ('<n-t-named n-which="w" />', {"w": decimal.Decimal("sNaN")}, "not a slot name: Decimal"),
    ('<n-t-bare><n-fill name="row" data="{ item }">x</n-fill></n-t-bare>', {"row": 1},
     "no field 'item' in the data of slot 'row' (its fields: none)"),
], ids=["missing field", "missing field beside others", "slot without data", "data not a binding",
        "data a dict", "data true", "fallback not a name", "fill name a list", "fill name from a spread",
        "slot name a tuple holding a list", "slot name a signalling NaN", "page data beside the slot"])
def test_readme_host_refuses_a_binding_the_slot_cannot_take(forwarding, text, data, message):
    forwarding["COMPONENTS"].update(BINDING_COMPONENTS)
    with pytest.raises(forwarding["Refused"]) as error:
        forwarding["run"](text, data)
    assert str(error.value).startswith(message)


@pytest.mark.parametrize("text, data, expected", [
    ('<n-t-which><n-fill name="row" n-bind="b">x</n-fill></n-t-which>', {"b": {"data": None, "fallback": False}},
     "<div>x</div>"),
    ('<n-t-which><n-fill name="row" n-bind="b">{{ r }}</n-fill></n-t-which>', {"b": {"data": "r"}}, "<div>{}</div>"),
    ('<n-t-which><n-fill n-bind="b">[{{ was }}]</n-fill></n-t-which>', {"b": {"name": "row", "fallback": "was"}},
     "<div>[own]</div>"),
    ('<n-t-which><n-fill n-name="b">x</n-fill></n-t-which>', {"b": "other"}, "<div>own</div>"),
    ('<n-t-named n-which="w" />', {"w": "row"}, "<div></div>"),
    ('<n-t-which><n-fill name="row" n-bind="b">x</n-fill></n-t-which>', {"b": {"data": 0, "fallback": None}},
     "<div>x</div>"),
    ('<n-t-which><n-fill n-name="b">x</n-fill></n-t-which>', {"b": 1}, "<div>own</div>"),
    ('<n-t-named n-which="w"><n-fill n-name="w">x</n-fill></n-t-named>', {"w": 10 ** LIMIT}, "<div>x</div>"),
    ('<n-t-named n-which="w"><n-fill n-name="w">x</n-fill></n-t-named>', {"w": (1, None)}, "<div>x</div>"),
], ids=["no binding and no fallback", "data as a name", "fallback from a spread", "a fill of no slot",
        "slot name from an input", "a false binding", "a fill named by a number", "a slot named by a long int",
        "slot and fill named by a tuple"])
def test_readme_host_keeps_the_bindings_a_spread_gives(forwarding, text, data, expected):
    forwarding["COMPONENTS"].update(BINDING_COMPONENTS)
    assert forwarding["run"](text, data) == expected


@pytest.mark.parametrize("value, kind", [
    ([("href", "/")], "list"), ("ab", "str"), (5, "int"), (None, "NoneType"), ((("a", "b"),), "tuple"),
    (types.SimpleNamespace(href="/"), "SimpleNamespace"), ({"href"}, "set")])
@pytest.mark.parametrize("text", ['<a n-bind="v">x</a>', '<n-t-lab n-bind="v" />', '<n-element is="a" n-bind="v" />',
                                  '<n-t-card title="T"><n-fill name="foot" n-bind="v">f</n-fill></n-t-card>'])
def test_readme_host_refuses_a_spread_that_is_no_mapping(forwarding, text, value, kind):
    with pytest.raises(forwarding["Refused"]) as error:
        forwarding["run"](text, {"v": value})
    assert str(error.value) == f"not a mapping for n-bind: {kind}"


# A tree that a component renders through itself renders as deep as Python's
# recursion limit allows, and past it is refused.
def test_readme_host_refuses_components_nested_past_the_recursion_limit(host):
    host["COMPONENTS"]["t-tree"] = ('<li>{{ node.name }}<ul n-if="node.kids"><n-component is="t-tree" '
                                    'n-for="kid in node.kids" n-node="kid" /></ul></li>')

    def tree(depth):
        node = host["Item"](name=str(depth), kids=[])
        for level in range(depth - 1, -1, -1):
            node = host["Item"](name=str(level), kids=[node])
        return node

    assert host["run"]('<n-component is="t-tree" n-node="t" />', {"t": tree(3)}) == \
        "<li>0<ul><li>1<ul><li>2<ul><li>3</li></ul></li></ul></li></ul></li>"
    with pytest.raises(host["Refused"], match="^nested past Python's recursion limit"):
        host["run"]('<n-component is="t-tree" n-node="t" />', {"t": tree(sys.getrecursionlimit())})
    with pytest.raises(host["Refused"], match="^nested past Python's recursion limit"):
        host["run"]("<p>{{ v }}</p>", {"v": nested(100_000)})  # past the limit of C code too


# The README names what stays refused: each name, call or method that it
# lists is refused, and each call that it offers instead evaluates.
def test_readme_hooks_refuse_what_the_readme_says_stays_refused(host):
    import builtins

    text = README.read_text(encoding="utf-8")
    paragraph = re.search(r"^What stays refused, and why:.*?\n\n", text, re.S | re.M).group().replace("\n", " ")
    data = escape_data(host)
    holders = [value for value in data.values()] + [str, dict, list, set]
    listed = CELL_CODE.findall(paragraph)
    assert {"str.format", "format_map", "getattr", "type", "append", "encode", "tzinfo"} <= set(listed)
    for name in listed:
        if name.endswith("()"):  # what the README offers instead, on a time with a zone
            assert host["evaluate"](f"when.{name}", data) is not None
        elif not name.isidentifier() or hasattr(builtins, name):
            with pytest.raises(host["Refused"]):
                host["evaluate"](name if name.isidentifier() or "(" in name else f"{name}('')", data)
        else:
            having = [value for value in holders if hasattr(value, name)]
            assert having, name
            for value in having:
                with pytest.raises(host["Refused"]):
                    host["evaluate"](f"v.{name}", dict(data, v=value))


# Every builtin that the hooks leave out is named in that paragraph, the
# exception classes as one ("exception classes"), so that none is refused
# without a reason that a host can weigh.
def test_readme_names_every_builtin_that_stays_refused(host):
    import builtins

    text = README.read_text(encoding="utf-8")
    paragraph = re.search(r"^What stays refused, and why:.*?\n\n", text, re.S | re.M).group().replace("\n", " ")
    assert "exception classes" in paragraph
    listed = set(CELL_CODE.findall(paragraph))
    # "_" is the interactive display hook's last value, which doctest's runs leave in builtins.
    left_out = set(dir(builtins)) - set(host["FUNCTIONS"]) - {"True", "False", "None", "_"}
    unnamed = {name for name in left_out if name not in listed and not (
        isinstance(getattr(builtins, name), type) and issubclass(getattr(builtins, name), BaseException))}
    assert not unnamed, sorted(unnamed)


# The sandbox hooks: what reaches past the data is refused, in expressions
# and in templates.
ESCAPES = [
    "(x for x in xs).gi_frame", "(x for x in xs).gi_frame.f_builtins['__import__']('os')",
    "(x for x in xs).gi_frame.f_globals", "(x for x in xs).gi_frame.f_back", "(x for x in xs).gi_frame.f_locals",
    "(x for x in xs).gi_code.co_consts", "(x for x in xs).gi_yieldfrom", "(x for x in xs).send(None)",
    "(lambda: 0).__code__", "(lambda: 0).__globals__['__builtins__']", "(lambda: 0).__builtins__",
    "(lambda: 0).__closure__", "(lambda: 0)()", "(lambda: 0).__call__()", "sorted.__call__(xs)",
    "len.__self__", "len.__self__.__import__('os')", "user.__class__", "user.__dict__",
    "user.__init__.__globals__", "user.__reduce_ex__(2)", "xs.__class__.__base__.__subclasses__()",
    "().__class__.__mro__[1].__subclasses__()", "''.__class__", "(1).__class__", "True.__class__",
    "s.format(user)", "s.format_map(d)", "'{0.__class__}'.format(xs)", "'{0.__init__.__globals__}'.format(user)",
    "s.encode()", "s.upper.__self__", "user.name.title.__self__", "d.get.__self__", "xs.index.__self__",
    "d.keys().mapping", "enumerate(xs).__reduce__()", "m.__class__", "str.mro()", "str.maketrans('a', 'b')",
    "dict.fromkeys(xs)", "type(user)", "getattr(user, '__class__')", "vars(user)", "dir()", "globals()",
    "locals()", "__import__('os')", "eval('1')", "exec('1')", "open('/etc/passwd')", "compile('1', 'f', 'eval')",
    "breakpoint()", "setattr(user, 'a', 1)", "object", "super", "print('x')", "iter(xs)", "memoryview(b'')",
    "format(user, '')", "hasattr(user, 'x')", "context", "source", "variable", "attribute", "__builtins__",
    "HOOKS", "(n := 1)", "[(y := x) for x in xs]", "t'{user}'", "t'{user:{n}}'",
    "sorted(xs, key=lambda x: (y for y in xs).gi_frame)", "max(xs, key=len.__self__.__import__)",
    "[f for f in [len]][0].__self__", "[x.__class__ for x in xs]", "f'{user.__class__}'", "f'{s.format(user)}'",
    "f'{n:{s.format(user)}}'", "{**d}.__class__", "xs[0:1].__class__", "(x for x in xs).gi_frame if n else 0",
    "[0 for x in (y for y in xs).gi_frame.f_globals]", "s[0].format(user)", "m.upper().format(user)",
    # What map, filter, next and the unbound methods could carry past the hooks.
    "list(map(getattr, [user], ['__class__']))", "list(map(type, xs))", "list(filter(vars, [user]))",
    "list(map(str.format, [s], [user]))", "list(map(s.format, [user]))", "list(map(str.format_map, [s], [d]))",
    "next(map(sorted.__call__, [xs]))", "next(iter(xs))", "str.upper.__objclass__", "str.__dict__",
    "dict.fromkeys(xs)", "list.append(xs, 1)", "isinstance(user, user.__class__)", "str.lower.__call__('A')",
    "max(xs, key=str.upper.__self__)", "list(map(len.__self__.getattr, [user], ['__class__']))",
    # Methods that change a value, and what a date, a time, a number or a set hands out beside its listed ones.
    "xs.append(1)", "xs.sort()", "d.pop('k')", "d.update(d)", "tags.add(1)", "tags.__class__", "price.as_tuple()",
    "day.today()", "when.tzinfo", "when.tzinfo.utcoffset(None)", "(when - when).max", "s.encode()",
    "str.maketrans('a', 'b')",
    # Through the value types' constructors: a class handed out gives nothing but fromisoformat, and a value
    # that they make or a method that they give hands out no more than any other.
    "Decimal.__class__", "Decimal.__dict__", "Decimal.__subclasses__()", "Decimal.from_float(1.5)", "Decimal.quantize",
    "Decimal.__new__(Decimal, '1')", "date.today()", "datetime.now()", "datetime.utcnow()", "when.now()",
    "datetime.fromtimestamp(0)", "date.fromtimestamp(0)", "datetime.combine(day, when.time())", "date.min",
    "timedelta.max", "timedelta(days=1).max", "date.replace", "date.replace.__self__", "day.replace.__self__",
    "when.replace.__self__.__class__", "date.fromisoformat.__self__", "date.fromisoformat.__self__.__subclasses__()",
    "date.fromisoformat('2025-01-02').__class__", "day.isocalendar().__class__", "day.isocalendar().__reduce__()",
    "day.isocalendar()._asdict()", "(1).real.__class__", "n.real.__class__", "n.numerator.__class__.__base__",
    "(1.5).is_integer.__self__", "price.quantize.__self__", "price.real.__class__", "price.as_integer_ratio.__self__",
    "Decimal('1').__class__", "day.timetuple()", "when.utctimetuple()", "n.to_bytes(2, 'big')", "(1.5).hex()",
    "int.from_bytes([1], 'big')", "float.fromhex('1')", "when.astimezone(zone).tzinfo", "zone.utcoffset(None)",
    "zone.__class__", "zone.__reduce__()", "[k for k in (Decimal, date)][0].__dict__", "isinstance.__self__",
    "f'{Decimal.__dict__}'", "sorted([day], key=date.fromisoformat.__self__)", "time.__init__",
    "list(map(date.__new__, [date], [2025], [1], [2]))", "True.real.__class__",
]


def escape_data(host):
    return host["check_data"]({"user": host["Item"](name="ada", tags=["a", "B"]), "xs": [1, 2], "d": {"k": "v"},
                               "s": "{0.__class__}", "n": 3, "m": host["Markup"]("<b>"),
                               "day": datetime.date(2025, 3, 14), "price": decimal.Decimal("4.50"),
                               "when": datetime.datetime(2025, 3, 14, 16, 5, tzinfo=datetime.timezone.utc),
                               "tags": {"tea", "Cake"}, "zone": datetime.timezone(datetime.timedelta(hours=2))})


@pytest.mark.parametrize("expression", ESCAPES)
def test_readme_hooks_refuse_escapes(host, expression):
    data = escape_data(host)  # data that the host takes, so that the refusal is the expression's
    with pytest.raises(host["Refused"]):
        host["evaluate"](expression, data)
    # The same expression in a template, as an interpolation, a condition, an attribute and a loop (where
    # Python itself refuses an assignment expression: it may not stand in a comprehension's iterable).
    for text in (f"{{{{ {expression} }}}}", f'<p n-if="{expression}">x</p>', f'<p n-title="{expression}">x</p>',
                 f'<p n-for="z in [{expression}]">x</p>'):
        with pytest.raises((host["Refused"], SyntaxError) if ":=" in expression else host["Refused"]):
            host["run"](text, data)


# Every attribute name below on every kind of value an expression can hold:
# none is in the README's tables, so each one is refused, whatever its name.
HOLDERS = {"generator": "(x for x in xs)", "lambda": "(lambda: 0)", "function": "len", "method": "s.upper",
           "class": "str", "record": "user", "list": "xs", "tuple": "(1, 2)", "dict": "d", "str": "s",
           "markup": "m", "int": "n", "enumerate": "enumerate(xs)", "keys": "d.keys()", "range": "range(2)",
           "zip": "zip(xs)", "reversed": "reversed(xs)", "slice": "xs[1:]", "map": "map(str, xs)",
           "filter": "filter(None, xs)", "set": "tags", "frozenset": "frozenset(xs)", "date": "day",
           "datetime": "when", "timedelta": "(when - when)", "decimal": "price", "unbound method": "str.upper",
           "bound method of a set": "tags.union", "float": "(1.5)", "bool": "True", "zone": "zone",
           "iso calendar date": "day.isocalendar()", "value class": "Decimal", "date class": "datetime",
           "class method": "date.fromisoformat", "time": "when.time()"}
NUMBERS = {"int", "decimal", "float", "bool"}  # whose real part is a plain value
DANGEROUS = sorted(set(dir(object)) | {
    "gi_frame", "gi_code", "gi_yieldfrom", "gi_running", "gi_suspended", "f_back", "f_builtins", "f_globals",
    "f_locals", "f_code", "co_code", "co_consts", "co_names", "__code__", "__globals__", "__closure__",
    "__func__", "__self__", "__wrapped__", "__dict__", "__mro__", "__subclasses__", "__base__", "__bases__",
    "__builtins__", "__call__", "format", "format_map", "mro", "fromkeys", "maketrans", "send", "throw",
    "close", "mapping", "encode", "start", "stop", "real", "__getitem__", "__iter__", "__next__",
    "today", "now", "utcnow", "fromtimestamp", "combine", "from_float", "to_bytes", "from_bytes", "hex",
    "fromhex", "as_tuple", "timetuple", "tzinfo", "min", "max", "resolution", "key", "fromutc", "_asdict",
    "_fields", "_replace", "__new__", "__init__"})


@pytest.mark.parametrize("holder", list(HOLDERS))
def test_readme_hooks_refuse_every_other_attribute(host, holder):
    data = escape_data(host)
    for name in sorted(set(DANGEROUS) - ({"real"} if holder in NUMBERS else set())):  # n.real is a number
        with pytest.raises(host["Refused"]):
            host["evaluate"](f"{HOLDERS[holder]}.{name}", data)


def test_readme_hooks_tables_hold_no_private_or_formatting_name(host):
    import builtins

    for methods in host["METHODS"].values():
        assert not {name for name in methods if name.startswith("_")} | (methods & {"format", "format_map"})
    # Every builtin the hooks do not list is unknown to an expression.
    for name in set(dir(builtins)) - set(host["FUNCTIONS"]) - {"True", "False", "None"}:
        with pytest.raises(host["Refused"]):
            host["evaluate"](name, {})


@pytest.mark.parametrize("expression", [
    "[attribute(0) for attribute in xs]", "lambda context: context", "lambda source: 0", "[0 for variable in xs]",
    "lambda call=len: 0", "[(format, x) for x in xs for format in xs]", "await x", "(yield)",
    "[x async for x in xs]"])
def test_readme_module_refuses_what_no_hook_can_stop(host, expression):
    with pytest.raises(SyntaxError):
        host["evaluate"](expression, escape_data(host))


class Zone(datetime.tzinfo):  # a time zone of the host's own: its methods would run unchecked
    def utcoffset(self, when):
        return datetime.timedelta(0)


def test_readme_check_data_refuses_all_but_data(host):
    import collections
    import zoneinfo

    Item, Markup = host["Item"], host["Markup"]
    loop = [1]
    loop.append(loop)
    assert host["check_data"]({"a": [Item(b=(1, 2.5, None, True, Markup("x"))), {"k": "v"}], "loop": loop})
    clock = [datetime.date(2025, 1, 2), datetime.datetime(2025, 1, 2, 3, 4), datetime.time(5, 6),
             datetime.timedelta(days=1), datetime.datetime(2025, 1, 2, tzinfo=datetime.timezone.utc),
             datetime.time(5, tzinfo=datetime.timezone(datetime.timedelta(hours=2)))]
    if "Europe/Berlin" in zoneinfo.available_timezones():
        clock.append(datetime.datetime(2025, 1, 2, tzinfo=zoneinfo.ZoneInfo("Europe/Berlin")))
    assert host["check_data"]({"clock": clock, "price": decimal.Decimal("1.50"), "tags": {"a", (1, 2)},
                               "fixed": frozenset({1}), "zones": [datetime.timezone.utc, zoneinfo.ZoneInfo("UTC")]})
    for bad in ([len], {"k": print}, {len: 1}, Item(f=lambda: 0), (1, (2, object())), collections.OrderedDict(),
                {"s": type("Text", (str,), {})("x")}, int, json, (x for x in ()), [Item(x=[{"y": Item(z=type)}])],
                {len}, frozenset({print}), datetime.datetime(2025, 1, 2, tzinfo=Zone()),
                datetime.time(1, tzinfo=Zone()),
                type("Day", (datetime.date,), {})(2025, 1, 2), type("Number", (decimal.Decimal,), {})(1),
                type("Tags", (set,), {})(), bytearray(b"x"), b"x", 1j):
        with pytest.raises(host["Refused"]):
            host["check_data"]({"data": bad})


@pytest.mark.parametrize("template", ["{0.__class__}", "{name}", "{[0]}", "{!r}", "{:>3}", "{.real}"])
def test_readme_format_hook_fills_only_plain_fields(host, template):
    with pytest.raises(host["Refused"]):
        host["HOOKS"]["format"]({}, "f", (0, 1), template, (1, None, ""))
    with pytest.raises(host["Refused"]):
        host["HOOKS"]["format"]({}, "f", (0, 1), "{}", (1, None, (template, 1)))


# Ordinary expressions give what CPython gives for them.
ORDINARY = [
    "n + 1", "n // 2 * 3 - -n", "n ** 2 % 5", "xs[0] + xs[-1]", "xs[::-1]", "xs[1:]", "s[1:3]", "d['k']",
    "d.get('z', 'none')", "sorted(d.items())", "list(d.keys())", "[x * 2 for x in xs if x > 1]",
    "{x: x for x in xs}", "{x % 2 for x in xs}", "sum(x for x in xs)", "any(x > 1 for x in xs)", "all([])",
    "len(s) if s else 0", "not n or n > 2", "1 < n < 5", "n in xs", "'k' in d", "user.name.upper()",
    "user.name.title() + '!'", "', '.join(user.tags)", "user.name.replace('a', 'o').split('o')",
    "max(xs, key=lambda x: -x)", "min(xs)", "sorted(xs, key=lambda x: (x % 2, x), reverse=True)",
    "f'{n:>4}|{user.name!r}|{n=}|{s!a}'", "f'{n:{n}}'", "f'{{literal}} {n}'", "f'{1.5:.2f}' f'{n:x}'",
    "'%s and %d' % (s, n)", "'%(k)s' % d", "{**d, 'x': 1}", "dict(d, y=2)", "[*xs, *'ab']",
    "str(n) + str(None)", "int('7') + round(2.5) + abs(-1)", "float('1.5')", "list(zip(xs, 'ab'))",
    "list(enumerate(xs, 1))", "list(reversed(xs))", "list(range(3))", "tuple(xs).count(1)", "xs.index(2)",
    "(n > 1) + (n < 1)", "s.startswith('{')", "m.upper()", "m + '!'", "[[y for y in range(x)] for x in xs]",
    "user.tags[0] if user.tags else None", "bool(d) and d['k'] or 'no'", "'-'.join(reversed(s))",
    # What a page asks of its values every day.
    "s.center(20, '*')", "str(n).zfill(4)", "s.ljust(16) + '|'", "s.rjust(16)", "s.expandtabs(4)", "s.index('_')",
    "s.swapcase()", "s.translate({ord('{'): '('})", "isinstance(n, int)", "isinstance(s, (int, str))",
    "divmod(n, 2)", "list(map(str, xs))", "list(map(lambda x: x * 2, xs))", "list(filter(None, [0, *xs]))",
    "list(filter(lambda x: x > 1, xs))", "chr(65) + chr(9731)", "hex(255) + oct(8) + bin(5)", "repr(s)",
    "repr(xs) + ascii('é')", "next(x for x in xs if x > 1)", "next((x for x in xs if x > 5), 'none')", "set(xs)",
    "sorted(set(xs) | {5})", "d.copy()", "xs.copy()", "ord('a') + pow(2, 10)", "sorted(user.tags, key=str.lower)",
    "list(map(str.upper, user.tags))", "sorted(tags)", "tags & {'tea'}", "sorted(tags.union(['x']))",
    "frozenset(xs).issubset({1, 2, 3})", "tags.isdisjoint(xs)", "day.year * 100 + day.month", "day.weekday()",
    "day.strftime('%Y-%m-%d')", "f'{day:%d.%m.%Y}'", "day.isoformat()", "str(day)", "when.hour", "when.isoformat()",
    "when.utcoffset()", "when.tzname()", "when.date() == day", "(when - when).total_seconds()", "price + 1",
    "price * 2", "round(price, 1)", "f'{price:.1f}'", "price.quantize(price)", "str(price.normalize())",
    "price.is_zero()", "sorted(d.items(), key=lambda kv: kv[0])", "dict.get(d, 'k')", "str.join('-', s)",
    # The value types' constructors and the methods of numbers, dates and times that give plain values.
    "price.quantize(Decimal('0.01'))", "price.quantize(Decimal('1'), rounding='ROUND_HALF_UP')",
    "Decimal('1.10') + price", "Decimal(3) / 4", "Decimal(n) * price", "Decimal('-0')", "str(Decimal('NaN'))",
    "isinstance(price, Decimal)", "isinstance(day, (date, datetime))", "isinstance(when, date)",
    "date(2025, 3, 14) == day", "datetime(2025, 3, 14, 16, 5, tzinfo=zone).isoformat()", "time(12, 30).isoformat()",
    "time(12, 30, tzinfo=zone).utcoffset()", "timedelta(days=1, hours=2).total_seconds()", "day + timedelta(days=1)",
    "(when - timedelta(weeks=1)).isoformat()", "timedelta(minutes=90) // timedelta(hours=1)", "when - when",
    "day.replace(year=2000)", "day.replace(month=2, day=28).isoformat()", "when.replace(year=2000, tzinfo=zone)",
    "when.replace(tzinfo=None)", "when.time().replace(hour=1)", "day.isocalendar()", "day.isocalendar().week",
    "day.isocalendar().year * 100 + day.isocalendar().weekday", "day.isocalendar()[1]", "list(day.isocalendar())",
    "day.isocalendar().count(11)", "tuple(day.isocalendar()) == day.isocalendar()", "when.astimezone(zone)",
    "when.astimezone(zone).hour", "when.astimezone(zone).isoformat()", "when.astimezone() == when",
    "(1.5).is_integer()", "(2.0).is_integer()", "n.real", "n.imag", "n.numerator", "n.denominator",
    "n.bit_length()", "n.bit_count()", "n.conjugate()", "n.as_integer_ratio()", "(2.5).as_integer_ratio()",
    "(2.5).real", "(2.5).imag", "True.real", "True.numerator", "price.real", "price.imag", "price.conjugate()",
    "price.as_integer_ratio()", "date.fromisoformat('2025-03-14')", "datetime.fromisoformat('2025-03-14T16:05+02:00')",
    "time.fromisoformat('16:05').minute", "sorted(map(date.fromisoformat, ['2025-03-14', '2024-01-02']))",
    "list(map(Decimal, ['1.5', '2']))", "max(xs, key=Decimal)", "sum(map(Decimal, ['0.1', '0.2']))",
    "f'{Decimal(\"1.005\"):.2f} {day.isocalendar().week:02d}'", "[d.day for d in map(day.replace, [2024, 2023])]",
    *(["n.is_integer()"] if hasattr(int, "is_integer") else []),  # new in Python 3.12
]


@pytest.mark.parametrize("expression", ORDINARY)
def test_readme_hooks_keep_ordinary_expressions(host, expression):
    data = escape_data(host)
    # strftime imports the time module through the builtins of the frame that calls it.
    builtins = dict(host["FUNCTIONS"], __import__=__import__)
    assert host["evaluate"](expression, data) == eval(expression, {"__builtins__": builtins}, dict(data))


# A zone of a class of its own would run its methods in every time made or
# converted with it: check_data refuses it in the data, and the call hook
# refuses it as an argument, before the zone's code runs.
class SpyZone(datetime.tzinfo):
    calls = []

    def utcoffset(self, when):
        SpyZone.calls.append("utcoffset")
        return datetime.timedelta(0)

    def fromutc(self, when):
        SpyZone.calls.append("fromutc")
        return when


@pytest.mark.parametrize("expression", [
    "datetime(2025, 1, 2, tzinfo=z)", "datetime(2025, 1, 2, 0, 0, 0, 0, z)", "time(1, tzinfo=z)",
    "when.replace(tzinfo=z)", "when.time().replace(tzinfo=z)", "when.astimezone(z)", "when.astimezone(tz=z)",
    "when.astimezone(z).utcoffset()"])
def test_readme_hooks_refuse_a_zone_of_another_class(host, expression):
    data = dict(escape_data(host), z=SpyZone())  # handed past check_data, which refuses it
    SpyZone.calls.clear()
    with pytest.raises(host["Refused"], match="^no time zone of SpyZone: "):
        host["evaluate"](expression, data)
    assert SpyZone.calls == []
    with pytest.raises(host["Refused"], match="^not data: SpyZone$"):
        host["check_data"]({"z": SpyZone()})
    with pytest.raises(host["Refused"], match="^not data: a time zone of SpyZone$"):
        host["check_data"]({"w": datetime.datetime(2025, 1, 2, tzinfo=SpyZone())})
    data["z"] = datetime.timezone.utc
    host["evaluate"](expression, data)


# The request's format profiles as the README's table gives them: each
# record's fields, which of them are required, the words each takes and the
# defaults, against what the compiler accepts and writes back.
PROFILES = re.compile(r"^#### Format profiles\n.*?\n\n(\|.*?)\n\n", re.S | re.M)
SMALLEST = {"number": {}, "percent": {"input": {"affix": "omit"}}, "currency": {}, "date": {"length": "short"},
            "time": {"length": "short"}, "datetime": {"length": "short", "time_zone_name": "none"},
            "relative_time": {"unit": "day"}, "list": {"kind": "and", "length": "wide"}, "unit": {"width": "long"}}
RECORDS = {f"`{kind}` profile": (kind, None, profile) for kind, profile in SMALLEST.items()}
RECORDS.update({"number input": ("number", "input", {}), "percent input": ("percent", "input", {"affix": "omit"}),
                "date input": ("date", "input", {"mode": "segments"}),
                "datetime input": ("datetime", "input", {"mode": "segments"}),
                "time input": ("time", "input", {"mode": "segments"})})


def profile_rows():
    table = PROFILES.search(README.read_text(encoding="utf-8"))
    assert table, "the format profiles table"
    fields, record = {}, None
    for line in table.group(1).splitlines()[2:]:
        label, field, values = (cell.strip() for cell in line.strip("|").split(" | "))
        record = label or record
        for name in record.split(", "):
            entries = fields.setdefault(name, [])
            if field.startswith("none"):
                continue
            words = re.findall(r'"([^"]+)"', re.sub(r"\([^)]*\)", "", values).split(";")[0])
            default = re.search(r'"([^"]+)" \(the default\)', values)
            entries.append((CELL_CODE.search(field).group(1), "(optional)" in field, words,
                            default.group(1) if default else None))
    return fields


def compile_formats(kind, inner, record):
    from nuvio_core._native import i18n

    profile = record if inner is None else dict(SMALLEST[kind], input=record)
    request = {"schema_version": 1, "active_locales": ["en"], "packages": [{"name": "app", "source_locale": "en"}],
               "catalogs": [{"path": "en.ftl", "package": "app", "layer": "base", "precedence": 0, "locale": "en",
                             "source": "m = x\n"}],
               "formats": {kind: {"p": profile}}}
    try:
        written = json.loads(i18n.CatalogCompiler().compile(json.dumps(request)).artifact_json())["formats"]
    except i18n.I18nCompileError as error:
        return str(error)
    return written[kind]["p"] if inner is None else written[kind]["p"][inner]


def test_readme_format_profiles_table_lists_every_record():
    assert set(profile_rows()) == set(RECORDS)


@pytest.mark.parametrize("record", list(RECORDS))
def test_readme_format_profiles_table_agrees_with_the_compiler(record):
    kind, inner, smallest = RECORDS[record]
    fields = profile_rows()[record]
    refused = compile_formats(kind, inner, dict(smallest, zz=1))
    expected = ", ".join(f"`{name}`" for name, *_ in fields)
    assert ("there are no fields" if not fields else f"expected {expected}") in refused.replace(" or ", ", ") \
        .replace("one of ", "")
    for name, optional, words, default in fields:
        without = {key: value for key, value in smallest.items() if key != name}
        left_out = compile_formats(kind, inner, without)
        if optional:
            assert isinstance(left_out, dict), left_out
            if default:
                assert left_out[name] == default
        else:
            assert f"missing field `{name}`" in left_out
        if words:
            listed = ", ".join(f"`{word}`" for word in words)
            refused = compile_formats(kind, inner, dict(smallest, **{name: "zz"}))
            assert f"unknown variant `zz`, expected {listed}" in refused.replace(" or ", ", ").replace("one of ", "")
            for word in words:
                assert compile_formats(kind, inner, dict(smallest, **{name: word}))[name] == word


# The README's test command runs every test: each third-party module that a
# test skips without is pinned in the development requirements.
def test_requirements_pin_every_module_a_test_skips_without():
    requirements = (ROOT / "requirements-dev.txt").read_text(encoding="utf-8").splitlines()
    pinned = {re.split(r"[=<>!~\[; ]", line, maxsplit=1)[0].lower() for line in requirements if line.strip()}
    skipped = set()
    for path in (ROOT / "tests").rglob("*.py"):
        for name in re.findall(r"importorskip\(\s*[\"']([\w.]+)[\"']", path.read_text(encoding="utf-8")):
            if not name.startswith("_") and name.split(".")[0] not in sys.stdlib_module_names:
                skipped.add(name.lower())
    assert skipped and skipped <= pinned, skipped - pinned


def nested_lists(n):
    return "[" * n + "x" + " for x in y]" * n


def loop_clauses(n):
    return "a in b" + "".join(f" for x{i} in y" for i in range(n - 1))


# What parse_template accepts renders through the host, or is refused when
# the template is parsed: the host's comprehension around a loop clause has
# its room, and no expression overflows CPython's parser (a MemoryError).
@pytest.mark.parametrize("text, parses", [
    ("<p>{{ " + "(a < " * 192 + "0" + ")" * 192 + " }}</p>", False),
    ("<p>{{ " + "(a < " * 191 + "0" + ")" * 191 + " }}</p>", True),
    ('<n-for each="a in b for c in ' + nested_lists(16) + '">{{ a }}</n-for>', False),
    ('<n-for each="a in b for c in ' + nested_lists(15) + '">{{ a }}</n-for>', True),
    ('<n-for each="a in b if ' + nested_lists(16) + '">{{ a }}</n-for>', False),
    ('<n-for each="a in b if ' + nested_lists(15) + '">{{ a }}</n-for>', True),
    ('<n-for each="a in ' + nested_lists(16) + '">{{ a }}</n-for>', True),
    ('<n-for each="' + loop_clauses(999) + '">{{ a }}</n-for>', False),
    ('<n-for each="' + loop_clauses(998) + '">{{ a }}</n-for>', True),
    ('<n-for each="a in b if ' + "(a < " * 190 + "0" + ")" * 190 + '">{{ a }}</n-for>', True),
    # The condition reads the loop variable, which the host's comprehension
    # binds: its name is no hook call there, so the condition nests two
    # comparisons deeper than one that reads only outside names.
    ('<n-for each="a in b if ' + "(a < " * 191 + "0" + ")" * 191 + '">{{ a }}</n-for>', True),
    ('<n-for each="a in b if ' + "(a < " * 192 + "0" + ")" * 192 + '">{{ a }}</n-for>', True),
    ('<n-for each="a in b if ' + "(a < " * 193 + "0" + ")" * 193 + '">{{ a }}</n-for>', False),
    ('<n-for each="a in b if ' + "(c < " * 190 + "0" + ")" * 190 + '">{{ a }}</n-for>', True),
    ('<n-for each="a in b if ' + "(c < " * 191 + "0" + ")" * 191 + '">{{ a }}</n-for>', False),
], ids=["192 comparisons", "191 comparisons", "16 in a later iterable", "15 in a later iterable",
        "16 in a condition", "15 in a condition", "16 in the first iterable", "999 clauses", "998 clauses",
        "190 comparisons in a condition", "191 comparisons in a condition", "192 comparisons in a condition",
        "193 comparisons in a condition", "190 comparisons of an outside name in a condition",
        "191 comparisons of an outside name in a condition"])
def test_readme_host_renders_what_parses_deep(host, text, parses):
    from nuvio_core._native import template_parser
    if not parses:
        with pytest.raises(SyntaxError):
            template_parser.parse_template(text)
        return
    template_parser.parse_template(text)
    host["run"](text, {"a": 1, "b": [1], "c": 1, "y": [[]]})


# A decimal literal past the interpreter's digit limit is refused when the
# template is parsed; one digit fewer renders.
def test_readme_host_integer_literals_at_the_digit_limit(host):
    from nuvio_core._native import template_parser
    limit = sys.get_int_max_str_digits()
    assert limit == 4300  # the interpreter's default, which the suite keeps
    assert host["run"]("<p>{{ " + "7" * limit + " }}</p>", {}) == "<p>" + "7" * limit + "</p>"
    too_long = "<p>{{ " + "7" * (limit + 1) + " }}</p>"
    with pytest.raises(SyntaxError, match=r"Exceeds the limit \(4300 digits\) for integer string conversion"):
        template_parser.parse_template(too_long)
    with pytest.raises(SyntaxError, match=r"Exceeds the limit \(4300 digits\)"):
        host["run"](too_long, {})
