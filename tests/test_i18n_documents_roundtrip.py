"""Property tests: documents with arbitrary texts and numbers are written as
json.dumps writes them, read back, and written again to the same bytes; the
revisions follow the parsed parts."""
import hashlib
import json

import pytest
from hypothesis import given, settings, strategies as st

probe = pytest.importorskip("_i18n_probe")

texts = st.text(alphabet=st.characters(codec="utf-8", exclude_categories=("Cs",)), max_size=12)
u64 = st.integers(min_value=0, max_value=2**64 - 1)


def dumps(v):
    return json.dumps(v, separators=(",", ":"), ensure_ascii=False)


def srt(text, start):
    return [text, start, start + len(text.encode())]


@st.composite
def messages(draw):
    out = {}
    for key in draw(st.lists(texts, max_size=4)):
        start = draw(st.integers(min_value=0, max_value=2**40))
        value = {"elements": [{"type": "TextElement", "value": srt(draw(texts), start)}
                              for _ in range(draw(st.integers(0, 3)))]}
        out[key] = {"id": {"name": srt(key, start)},
                    "value": draw(st.sampled_from([None, value])),
                    "attributes": [{"id": {"name": srt(draw(texts), 0)}, "value": value}
                                   for _ in range(draw(st.integers(0, 2)))],
                    "comment": draw(st.sampled_from([None, {"content": [srt(draw(texts), 1)]}]))}
    return dict(sorted(out.items(), key=lambda kv: kv[0].encode()))


@settings(max_examples=150, deadline=None)
@given(messages(), st.lists(st.tuples(texts, texts, st.lists(texts, max_size=3)), max_size=3),
       st.sampled_from(["ignore", "warning", "error"]), texts)
def test_link_unit_round_trip_and_revision(msgs, packages, mpt, layout):
    pkgs = [{"name": a, "source_locale": b, "exports": c} for a, b, c in packages]
    cat = {"path": layout, "package": "p", "locale": "en", "source_digest": "d", "diagnostic_layout": layout,
           "missing_param_type": mpt, "parsed": {"digest": "d", "messages": msgs, "terms": {}}}
    unit = {"schema_version": 1, "compiler_version": "0.1.0", "revision": "r", "packages": pkgs, "catalogs": [cat]}
    text = dumps(unit)
    assert probe.roundtrip("link_unit", text) == ("ok", text)
    assert probe.link_unit_revision(text) == hashlib.sha256(dumps(["0.1.0", pkgs, [cat]]).encode()).hexdigest()


@settings(max_examples=150, deadline=None)
@given(st.dictionaries(texts, texts, max_size=4), texts, u64, st.one_of(st.none(), texts), st.booleans())
def test_result_round_trip(artifacts, t, n, detail, flag):
    decl = {"path": t, "start": n, "end": n, "line": 0, "column": n, "description": detail, "annotated": flag}
    entry = {"owner": t, "owner_source_locale": t, "definition_path": t, "definition_start": n, "definition_end": 0,
             "definition_line": n, "definition_column": 1, "bundle_locale": t, "internal_id": t,
             "contract": dict(sorted({t: t, "a": t}.items(), key=lambda kv: kv[0].encode())),
             "interface": {t: {"type_name": t, "direct": flag, "declarations": [decl, decl]}},
             "selected_layer": t, "selected_path": t}
    smap = {"output": t, "internal_id": t, "authored_path": t, "authored_start": n, "authored_end": n,
            "authored_line": n, "authored_column": n, "generated_locale": t, "generated_start": n, "generated_end": n,
            "generated_line": n, "generated_column": n, "kind": t, "detail": detail}
    diag = {"code": t, "severity": t, "message": t, "path": t, "start": n, "end": n, "line": n, "column": n,
            "message_id": t}
    formats = {"number": {}, "percent": {}, "currency": {}, "date": {}, "time": {}, "datetime": {},
               "relative_time": {}, "list": {}, "unit": {}}
    if t:
        formats["currency"] = {t: {}}
    doc = {"schema_version": 1, "compiler_version": "0.1.0", "revision": t,
           "artifacts": dict(sorted(artifacts.items(), key=lambda kv: kv[0].encode())),
           "manifest": {t: {t: entry}}, "source_maps": [smap],
           "stats": {"parsed_catalogs": n, "reused_catalogs": 0, "invalidated_catalogs": 0, "evicted_catalogs": 0,
                     "linked_outputs": 0},
           "formats": formats, "formats_revision": t, "diagnostics": [diag]}
    text = dumps(doc)
    assert probe.roundtrip("result", text) == ("ok", text)
    rev_input, rev = probe.result_revision(text)
    assert rev_input == dumps(["0.1.0", doc["artifacts"], doc["manifest"], doc["source_maps"], doc["diagnostics"],
                               formats, t])
    assert rev == hashlib.sha256(rev_input.encode()).hexdigest()
