"""A short tour of nuvio_core._native."""
import os
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parent.parent
build = pathlib.Path(os.environ.get("NUVIO_BUILD_DIR", root / "build" / sys.implementation.cache_tag))
if not build.is_absolute():
    build = root / build
sys.path.insert(0, str(build / "python"))

import nuvio_core._native as native  # noqa: E402

tp = native.template_parser
print("submodules:", ", ".join(native.__all__))

source = """<ul n-for="item in items">
  <li class="row">{{ item.name }} {# shown per item #}</li>
</ul>
<n-Card title="Hello" />"""
template = tp.parse_template(source)
print("\nparsed:", len(template.elements), "top-level elements; reads", [t.content for t in template.used_variables])
print("\ncompiled:\n" + tp.compile_template(template))

try:
    tp.parse_template("<div>{{ x }</div>")
except SyntaxError as exc:
    print("a broken template:\n" + str(exc))
    print(exc.diagnostic)

print("\nsandboxed:", native.safe_eval.safe_eval("user.name.upper()"))
print("free identifiers:", tp.analyze_browser_source("open = !open && count > limit", "expression"))

segments, placeholders = native.html_transform.mark_html('<div id="a">x</div>', ["data-root"], "data-slot")
print("\nmarked:", segments, placeholders)
print("canonical JSON:", native.client_graph.canonical_json_and_revision({"b": [1, 2, None], "a": "é"}))

journal_rows = native.ownership.RecordTable(lambda *fields: fields, 2)
journal_rows.append(("id-1", "owner"))
print("record table:", len(journal_rows), journal_rows[0])
