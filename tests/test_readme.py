"""The README's examples: every ```pycon block runs as a doctest against
the built extension, so the documented calls and their results stay true.
The ```js sketch of a page's message functions must parse, and its
functions must give what the module's own give in a compiled catalog."""
import doctest
import json
import re
import shutil
import subprocess

import pytest

from conftest import ROOT

README = ROOT / "README.md"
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


@pytest.mark.parametrize("heading", list(sections()))
def test_readme_examples(heading):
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
