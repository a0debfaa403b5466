"""A short tour of nuvio_core._native: every submodule, from template text to
compiled translation catalogs and their locale formatting.

Run it with `bash scripts/demo.sh` (which builds the extension first), or
with NUVIO_BUILD_DIR naming a build.  Each section prints a heading and one
line per result.  Resolved messages wrap every placeable in the Unicode
isolation marks U+2068 and U+2069; most terminals show them as nothing.
"""
import datetime
import json
import os
import pathlib
import re
import secrets
import sys

root = pathlib.Path(__file__).resolve().parent.parent
build = pathlib.Path(os.environ.get("NUVIO_BUILD_DIR", root / "build" / sys.implementation.cache_tag))
if not build.is_absolute():
    build = root / build
sys.path.insert(0, str(build / "python"))

import nuvio_core._native as native  # noqa: E402

tp = native.template_parser
tf = native.template_formatter
i18n = native.i18n


def heading(title):
    print(f"\n== {title} ==")


def show(label, value):
    print(f"{label}: {value}")


print("submodules:", ", ".join(native.__all__))

# ---------------------------------------------------------------------------
heading("template parser")
source = """<ul n-for="item in items">
  <li class="row">{{ item.name }} {# shown per item #}</li>
</ul>
<n-Card title="Hello" />"""
template = tp.parse_template(source)
show("parsed", f"{len(template.elements)} top-level elements; reads {[t.content for t in template.used_variables]}")
try:
    tp.parse_template("<div>{{ x }</div>")
except SyntaxError as exc:
    print("a broken template:\n" + str(exc))
    print(exc.diagnostic)

# ---------------------------------------------------------------------------
heading("template compiler")
print(tp.compile_template(template))

# ---------------------------------------------------------------------------
heading("template formatter")
# `n-title` is dynamic: its value is a Python expression, formatted like one.
# `class` is static text, as is every attribute without the `n-` prefix
# (`title="{{ x }}"` would be the characters `{{ x }}`, not an interpolation).
messy = """<ul
  class="items"    n-for="item   in   cart.items"
      >
<li   class="row"
   n-title="item . name">{{ item.name.title( )+" x"+str( item.qty ) }}</li>
</ul>
"""
print("input:\n" + messy.rstrip())
formatted = tf.format_template(messy)
print("formatted:\n" + formatted.rstrip())
show("formatting it again changes nothing", tf.format_template(formatted) == formatted)
show("built-in Python formatter", tf.python_expression_provider())
for refused in ("{# fmt: on #}\n<p>x</p>\n", "<div>\n  </span>\n</div>\n"):
    try:
        tf.format_template(refused)
    except tf.TemplateFormatError as exc:
        show(f"refused {refused!r}", f"{exc.code} at bytes {exc.range}: {exc.message.splitlines()[-1].strip()}")

# ---------------------------------------------------------------------------
heading("embedded script and style formatting")


def tiny_css(text):
    """One declaration per line: `a{b:c;d:e}` becomes a block of lines."""
    out = []
    for selector, body in re.findall(r"([^{}]+)\{([^{}]*)\}", text):
        out.append(selector.strip() + " {")
        for decl in filter(None, (d.strip() for d in body.split(";"))):
            name, _, value = decl.partition(":")
            out.append(f"  {name.strip()}: {value.strip()};")
        out.append("}")
    return "\n".join(out) + "\n"


def tiny_js(text):
    """One statement per line: splits at `;` outside brackets and quotes and
    drops the spaces just inside parentheses."""
    statements, depth, quote, current = [], 0, None, ""
    for ch in text:
        current += ch
        if quote:
            quote = None if ch == quote else quote
        elif ch in "'\"`":
            quote = ch
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == ";" and depth == 0:
            statements.append(current.strip())
            current = ""
    if current.strip():
        statements.append(current.strip())
    return "\n".join(re.sub(r"\(\s+|\s+\)", lambda m: m.group().strip(), s) for s in statements) + "\n"


page = """<main>
<style>
.cart{color:#333;margin:0 auto}
</style>
<script>
const total=items.reduce((s,i)=>s+i.qty,0);  render( total );
</script>
<script>let label = "{{ total }}";</script>
</main>
"""
plan = tf.prepare_embedded_format(page)
show("plan", f"{plan.id[:23]}... with {len(plan.requests)} requests and {len(plan.notices)} notice")
for region_id, language, _kind, _text, normalized, byte_range, indent, _newline in plan.requests:
    show(f"request {region_id}", f"{language} at bytes {byte_range}, indent {indent}: {normalized!r}")
for code, message, region_id, _language in plan.notices:
    show(f"notice {region_id}", f"{code}: {message}")
replies = [("formatted", plan.id, request[0], (tiny_css if request[1] == "css" else tiny_js)(request[4]),
            "demo-formatter@1", None) for request in plan.requests]
text, notices, identities = tf.finish_embedded_format(plan, replies)
print("finished:\n" + text.rstrip())
show("providers", identities)

# ---------------------------------------------------------------------------
heading("Python expression sandbox")
show("sandboxed", native.safe_eval.safe_eval("user.name.upper()"))
try:
    native.safe_eval.safe_eval("import os")
except SyntaxError as exc:
    show("refused 'import os'", str(exc).splitlines()[-1].strip())

# ---------------------------------------------------------------------------
heading("HTML marking and browser scripts")
segments, placeholders = native.html_transform.mark_html('<div id="a">x</div>', ["data-root"], "data-slot")
show("marked", f"{segments} {placeholders}")
segments, placeholders = native.html_transform.mark_html(
    '<div><template data-slot="child-1"></template></div><p>x</p>', ["data-root"], "data-slot")
show("cut around a placeholder", f"{segments} {placeholders}")
show("free identifiers", tp.analyze_browser_source("open = !open && count > limit", "expression"))

# ---------------------------------------------------------------------------
heading("canonical JSON")
show("canonical JSON and revision", native.client_graph.canonical_json_and_revision({"b": [1, 2, None], "a": "é"}))

# ---------------------------------------------------------------------------
heading("record table")
journal_rows = native.ownership.RecordTable(lambda *fields: fields, 2)
journal_rows.append(("id-1", "owner"))
show("record table", f"{len(journal_rows)} record: {journal_rows[0]}")

# ---------------------------------------------------------------------------
heading("catalog compile")


def catalog(path, package, locale, source):
    return {"path": path, "package": package, "layer": "base", "precedence": 0, "locale": locale,
            "source": source, "missing_param_type": "warning"}


APP_EN = """\
# @param {str} $name
welcome = Welcome, { $name }!
# @param {int} $count
cart = { $count ->
    [0] Your cart is empty
    [one] { NUMBER($count, profile: "plain") } item in your cart
   *[other] { NUMBER($count, profile: "plain") } items in your cart
}
# @param {Slot} $link
terms = Please read { $link } before you pay.
# @param {str} $name
# @param {Decimal} $total
receipt = { $name } paid { NUMBER($total, profile: "plain") }.
footer = { shop-signature }
"""
APP_DE = """\
welcome = Willkommen, { $name }!
cart = { $count ->
    [0] Ihr Warenkorb ist leer
    [one] { NUMBER($count, profile: "plain") } Artikel im Warenkorb
   *[other] { NUMBER($count, profile: "plain") } Artikel im Warenkorb
}
"""
APP_AR = """\
welcome = أهلًا، { $name }!
cart = { $count ->
    [zero] لا منتجات
    [one] منتج واحد
    [two] منتجان
    [few] { NUMBER($count, profile: "plain") } منتجات
    [many] { NUMBER($count, profile: "plain") } منتجًا
   *[other] { NUMBER($count, profile: "plain") } منتج
}
"""
APP_PL = """\
cart = { $count ->
    [one] { NUMBER($count, profile: "plain") } produkt
    [few] { NUMBER($count, profile: "plain") } produkty
    [many] { NUMBER($count, profile: "plain") } produktów
   *[other] { NUMBER($count, profile: "plain") } produktu
}
terms = Przeczytaj { $link } przed zapłatą.
"""
SHOP_EN = "shop-signature = Sent by the shop\nshop-internal = Kept inside the shop package\n"
SHOP_DE = "shop-signature = Vom Shop gesendet\n"
SHOP_AR = "shop-signature = أرسله المتجر\n"

FORMATS = {
    "number": {"plain": {"input": {"notation": "decimal"}}},
    "percent": {"pct": {"input": {"affix": "required"}}},
    "currency": {"money": {}},
    "date": {"medium": {"fields": "year_month_day", "length": "medium",
                        "input": {"mode": "strict_text", "two_digit_year_start": 1950}},
             "long": {"fields": "year_month_day_weekday", "length": "long"}},
    "time": {"short": {"length": "short"}},
    "datetime": {"plain": {"length": "medium", "time_zone_name": "none"}},
    "relative_time": {"days": {"unit": "day"}},
    "list": {"and": {"kind": "and", "length": "wide"}},
    "unit": {"long": {"width": "long"}},
}
project = {
    "schema_version": 1,
    "active_locales": ["en", "de", "ar", "pl"],
    "fallbacks": {"de": ["en"], "ar": ["en"], "pl": ["en"]},
    "packages": [{"name": "app", "source_locale": "en", "exports": []},
                 {"name": "shop", "source_locale": "en", "exports": ["shop-signature"]}],
    "catalogs": [catalog("app/en.ftl", "app", "en", APP_EN), catalog("app/de.ftl", "app", "de", APP_DE),
                 catalog("app/ar.ftl", "app", "ar", APP_AR), catalog("app/pl.ftl", "app", "pl", APP_PL),
                 catalog("shop/en.ftl", "shop", "en", SHOP_EN), catalog("shop/de.ftl", "shop", "de", SHOP_DE),
                 catalog("shop/ar.ftl", "shop", "ar", SHOP_AR)],
    "link_units": [],
    "formats": FORMATS,
}
compiler = i18n.CatalogCompiler()
compiled = compiler.compile(json.dumps(project))
result = json.loads(compiled.artifact_json())
show("revision", compiled.revision)
show("statistics", result["stats"])
show("warnings", len(result["diagnostics"]))
for locale, outputs in result["manifest"].items():
    show(f"outputs of {locale}", ", ".join(f"{output} ({entry['owner']}, from {entry['bundle_locale']})"
                                          for output, entry in outputs.items()))
again = json.loads(compiler.compile(json.dumps(project)).artifact_json())
show("statistics of a second compile", again["stats"])

broken = dict(project, active_locales=["en"], fallbacks={}, packages=project["packages"][:1],
              catalogs=[catalog("app/en.ftl", "app", "en", "hello = Hi\n# @param {int} $count\n"
                                                           "cart = { $count } items\n")])
try:
    compiler.compile(json.dumps(broken))
except i18n.I18nCompileError as exc:
    d = json.loads(exc.diagnostic_json)
    show("broken catalog", f"{exc.code}: {exc} ({d['path']}, line {d['line']}, column {d['column']})")

# ---------------------------------------------------------------------------
heading("message resolution")


def args(**values):
    return json.dumps({name: list(tagged) for name, tagged in values.items()})


for locale in ("en", "de", "ar"):
    show(f"welcome in {locale}", compiled.format(locale, "welcome", args(name=("str", "Ada"))))
show("the isolation marks", repr(compiled.format("en", "welcome", args(name=("str", "Ada")))))
counts = (0, 1, 2, 3, 5, 11, 22, 100)
for locale in ("en", "ar", "pl"):
    show(f"cart in {locale} for {counts}", " | ".join(
        compiled.format(locale, "cart", args(count=("int", str(n)))) for n in counts))
receipt = args(name=("str", "Ada"), total=("decimal", "1234.50"))
show("receipt in de", compiled.format("de", "receipt", receipt))
resolution = json.loads(compiled.resolve_json("de", "receipt", receipt))
show("resolved from", f"{resolution['selected_path']} (fallback: {resolution['used_fallback']})")
show("footer in ar (falls back to en, quoting shop's exported shop-signature)", compiled.format("ar", "footer"))
show("shop-signature in ar", compiled.format("ar", "shop-signature"))
rich = json.loads(compiled.resolve_rich_json("pl", "terms", "{}", '["link"]'))
show("rich message in pl", rich["segments"])


def slot_marker(arguments):
    """A fresh random slot marker that occurs in no argument value, as
    resolve_rich_json makes its own.  Never a fixed marker: a user's text
    equal to it would be taken for the slot."""
    while True:
        marker = f"__NUVIO_SLOT_{secrets.token_hex(16)}__"
        if not any(marker in value for _, value in arguments.values()):
            return marker


marker = slot_marker({})
before, after = compiled.format("pl", "terms", args(link=("slot", marker))).split(marker)
show("the same with a fresh slot marker, cut at it", [before, "<link>", after])
try:
    compiled.format("en", "cart", args(count=("int", "007")))
except i18n.I18nCompileError as exc:
    show("refused argument", f"{exc.code}: {exc}")

texts = i18n.TextCatalog("en", "title = Shop\nmenu =\n    .home = Home\n    .cart = Cart\n", "ui/en.ftl")
show("TextCatalog entries", texts.entries())
show("TextCatalog title, menu.cart", f"{texts.format('title')}, {texts.format('menu', 'cart')}")
try:
    texts.format("menu")
except ValueError as exc:
    show("TextCatalog refusal", exc)
show("canonical locale of 'iw-il'", i18n.canonicalize_locale("iw-il"))
show("writing direction of ar, pl", f"{i18n.locale_direction('ar')}, {i18n.locale_direction('pl')}")

# ---------------------------------------------------------------------------
heading("locale formatting")
LOCALES = ("en-US", "de-DE", "ar-EG")
berlin = datetime.datetime(2025, 3, 14, 16, 5, 9, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))
rows = [
    ("number", lambda loc: compiled.format_number(loc, "plain", "1234567.891")),
    ("percent", lambda loc: compiled.format_percent(loc, "pct", "0.256")),
    ("currency", lambda loc: compiled.format_currency(loc, "money", "1234.5", "EUR")),
    ("unit", lambda loc: compiled.format_unit(loc, "long", "12.5", "kilometer")),
    ("list", lambda loc: compiled.format_list(loc, "and", ["tea", "coffee", "cocoa"])),
    ("relative time", lambda loc: compiled.format_relative_time(loc, "days", "-1", "day") + " / "
     + compiled.format_relative_time(loc, "days", "3", "day")),
    ("date", lambda loc: compiled.format_date(loc, "medium", 2025, 3, 14)),
    ("long date", lambda loc: compiled.format_date(loc, "long", 2025, 3, 14)),
    ("Buddhist date", lambda loc: compiled.format_date(loc + "-u-ca-buddhist", "medium", 2025, 3, 14)),
    ("time", lambda loc: compiled.format_time(loc, "short", 16, 5, 0, 0)),
    ("date-time", lambda loc: compiled.format_datetime(loc, "plain", 2025, 3, 14, 16, 5, 9, 0, "Europe/Berlin",
                                                       3600, int(berlin.timestamp()))),
]
show("locales", " | ".join(LOCALES))
for label, call in rows:
    show(label, " | ".join(call(loc) for loc in LOCALES))
show("read back '14.03.2025' in de-DE", json.loads(compiled.parse_date_json("de-DE", "medium", "14.03.2025")))
show("read back '1.234,5' in de-DE", json.loads(compiled.parse_number_json("de-DE", "plain", "1.234,5")))
show("read back '30.02.2025' in de-DE", json.loads(compiled.parse_date_json("de-DE", "medium", "30.02.2025")))

# ---------------------------------------------------------------------------
heading("browser artifacts")
artifact = compiled.browser_artifact_json("pl", json.dumps({"messages": ["cart", "terms"]}))
parsed = json.loads(artifact)
show("message artifact for pl", f"{len(artifact.encode())} bytes, revision {parsed['revision']}, "
     f"messages {sorted(parsed['messages'])}, runtime {parsed['runtime']}")
parser_artifact = compiled.browser_parser_artifact_json("de-DE")
show("parser artifact for de-DE", f"{len(parser_artifact.encode())} bytes, "
     f"revision {json.loads(parser_artifact)['revision']}")
