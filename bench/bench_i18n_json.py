"""Reading and writing translation documents: a generated ~5 MB link unit
and ~5 MB compile result, against msgspec's typed decode (msgspec.Struct
models of the same records), pydantic's TypeAdapter.validate_json and
json.loads for reading, and json.dumps(separators=(",", ":"),
ensure_ascii=False) and orjson.dumps of equal dicts for writing.

Our side is timed inside the test-only probe _i18n_probe (built with
-DNUVIO_BUILD_TESTS=ON): the document's bytes read and checked into native
records, and the written text produced from them.  The peers build or read
Python objects, so every figure is an engine figure (the nearest peer
first: msgspec's typed decode for reading, orjson for writing), timed in
interleaved rounds with ours; the peers run with the cyclic collector
paused (as timeit runs them), their best case.  Targets: reading at least msgspec's
throughput and 3 times pydantic's; writing 3 times json.dumps and at least
0.8 times orjson.

Usage: python3 bench/bench_i18n_json.py [--build-dir DIR] [--min-seconds S] [--mb MB]
"""
from __future__ import annotations

import argparse
import gc
import hashlib
import json
import os
import sys
from typing import Any, Dict, List, Literal, Optional, Tuple, Union

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import import_probe, interleaved, record, size_label, use_build  # noqa: E402

try:
    import msgspec
    import orjson
    import pydantic
except ImportError as e:
    sys.exit(f"{e.name} is not installed (pip install -r requirements-bench.txt)")


def dumps(v):
    return json.dumps(v, separators=(",", ":"), ensure_ascii=False)


# Documents -------------------------------------------------------------------------

def srt(text, start):
    return [text, start, start + len(text.encode())]


def ident(name, at):
    return {"name": srt(name, at)}


def make_message(i, at):
    name = f"message-{i}"
    var = {"type": "VariableReference", "id": ident("count", at + 30)}
    elements = [
        {"type": "TextElement", "value": srt(f"Bonjour à tous, numéro {i} ", at + 10)},
        {"type": "Placeable", "expression": {
            "selector": var,
            "variants": [
                {"type": "Variant", "key": {"type": "Identifier", "name": srt("one", at + 40)},
                 "value": {"elements": [{"type": "TextElement", "value": srt("un élément", at + 46)}]}, "default": False},
                {"type": "Variant", "key": {"type": "Identifier", "name": srt("other", at + 60)},
                 "value": {"elements": [{"type": "Placeable", "expression": {
                     "type": "FunctionReference", "id": ident("NUMBER", at + 70),
                     "arguments": {"type": "CallArguments", "positional": [var],
                                   "named": [{"type": "NamedArgument", "name": ident("style", at + 90),
                                              "value": {"type": "StringLiteral", "value": srt("decimal", at + 97)}}]}}},
                     {"type": "TextElement", "value": srt(" éléments\n", at + 110)}]}, "default": True},
            ]}},
        {"type": "Placeable", "expression": {"type": "TermReference", "id": ident("brand", at + 130),
                                             "attribute": None, "arguments": None}},
    ]
    return name, {"id": ident(name, at), "value": {"elements": elements},
                  "attributes": [{"id": ident("title", at + 150),
                                  "value": {"elements": [{"type": "TextElement", "value": srt("Titre", at + 158)}]}}],
                  "comment": {"content": [srt("@param {int} $count - how many", at - 40)]}}


def make_link_unit(target_bytes):
    catalogs = []
    size = 0
    c = 0
    while size < target_bytes:
        messages = {}
        at = 50
        for i in range(200):
            name, m = make_message(c * 1000 + i, at)
            messages[name] = m
            at += 220
        digest = hashlib.sha256(str(c).encode()).hexdigest()
        cat = {"path": f"pkg/locales/fr/catalog-{c}.ftl", "package": "pkg", "locale": "fr", "source_digest": digest,
               "diagnostic_layout": (" " * 60 + "\n") * 40, "missing_param_type": "warning",
               "parsed": {"digest": digest, "messages": dict(sorted(messages.items())), "terms": {}}}
        catalogs.append(cat)
        size += len(dumps(cat))
        c += 1
    packages = [{"name": "pkg", "source_locale": "fr", "exports": [f"message-{i}" for i in range(50)]}]
    rev = hashlib.sha256(dumps(["0.1.0", packages, catalogs]).encode()).hexdigest()
    return {"schema_version": 1, "compiler_version": "0.1.0", "revision": rev, "packages": packages,
            "catalogs": catalogs}


def make_result(target_bytes):
    decl = {"path": "pkg/locales/en/main.ftl", "start": 120, "end": 160, "line": 7, "column": 1,
            "description": "how many", "annotated": True}
    entries = {}
    maps = []
    diags = []
    i = 0
    size = 0
    while size < target_bytes:
        out = f"output-{i:06d}"
        e = {"owner": "pkg", "owner_source_locale": "en", "definition_path": "pkg/locales/en/main.ftl",
             "definition_start": i * 40, "definition_end": i * 40 + 30, "definition_line": i + 1,
             "definition_column": 1, "bundle_locale": "en", "internal_id": "nuvio-" + hashlib.sha256(out.encode()).hexdigest()[:20],
             "contract": {"count": "int", "name": "str"},
             "interface": {"count": {"type_name": "int", "direct": True, "declarations": [decl]},
                           "name": {"type_name": "str", "direct": False, "declarations": [dict(decl, description=None)]}},
             "selected_layer": "base", "selected_path": "pkg/locales/en/main.ftl"}
        entries[out] = e
        m = {"output": out, "internal_id": e["internal_id"], "authored_path": "pkg/locales/en/main.ftl",
             "authored_start": i, "authored_end": i + 5, "authored_line": 3, "authored_column": 4,
             "generated_locale": "en", "generated_start": i * 2, "generated_end": i * 2 + 9, "generated_line": 9,
             "generated_column": 2, "kind": "scalar", "detail": "NUVIO_TEXT($name)"}
        maps.append(m)
        if i % 10 == 0:
            diags.append({"code": "nuvio.i18n.missing-param-type", "severity": "warning",
                          "message": f"Message {out} uses $name without an @param type declaration.",
                          "path": "pkg/locales/en/main.ftl", "start": i, "end": i + 4, "line": 2, "column": 3,
                          "message_id": out})
        size += len(dumps(e)) + len(dumps(m)) + 60
        i += 1
    formats = {"number": {"plain": {"input": {"notation": "decimal"}}}, "percent": {}, "currency": {"EUR": {}},
               "date": {"short": {"fields": "year_month_day", "length": "short", "input": {"mode": "segments", "two_digit_year_start": 1950}}},
               "time": {}, "datetime": {}, "relative_time": {}, "list": {"compact": {"kind": "or", "length": "short"}},
               "unit": {}}
    artifacts = {"en": "".join(f"nuvio-{k} = text {k}\n" for k in range(2000)), "fr": "x = y\n"}
    return {"schema_version": 1, "compiler_version": "0.1.0", "revision": "0" * 64, "artifacts": artifacts,
            "manifest": {"en": entries}, "source_maps": maps,
            "stats": {"parsed_catalogs": 1, "reused_catalogs": 0, "invalidated_catalogs": 0, "evicted_catalogs": 0,
                      "linked_outputs": len(entries)},
            "formats": formats, "formats_revision": "1" * 64, "diagnostics": diags}


# msgspec models --------------------------------------------------------------------

Text = Tuple[str, int, int]


class MIdent(msgspec.Struct):
    name: Text


class MTextElement(msgspec.Struct, tag_field="type", tag="TextElement"):
    value: Text


class MPlaceable(msgspec.Struct, tag_field="type", tag="Placeable"):
    # msgspec has no untagged unions of objects: the select-or-inline
    # expression stays an untyped value.
    expression: Any


class MPattern(msgspec.Struct):
    elements: List[Union[MTextElement, MPlaceable]]


class MAttribute(msgspec.Struct):
    id: MIdent
    value: MPattern


class MComment(msgspec.Struct):
    content: List[Text]


class MMessage(msgspec.Struct):
    id: MIdent
    attributes: List[MAttribute]
    value: Optional[MPattern] = None
    comment: Optional[MComment] = None


class MTerm(msgspec.Struct):
    id: MIdent
    value: MPattern
    attributes: List[MAttribute]
    comment: Optional[MComment] = None


class MParsed(msgspec.Struct):
    digest: str
    messages: Dict[str, MMessage]
    terms: Dict[str, MTerm]


class MCatalog(msgspec.Struct, forbid_unknown_fields=True):
    path: str
    package: str
    locale: str
    source_digest: str
    diagnostic_layout: str
    missing_param_type: Literal["ignore", "warning", "error"]
    parsed: MParsed


class MPackage(msgspec.Struct, forbid_unknown_fields=True):
    name: str
    source_locale: str
    exports: List[str] = []


class MLinkUnit(msgspec.Struct, forbid_unknown_fields=True):
    schema_version: int
    compiler_version: str
    revision: str
    packages: List[MPackage]
    catalogs: List[MCatalog]


class MDecl(msgspec.Struct):
    path: str
    start: int
    end: int
    line: int
    column: int
    annotated: bool
    description: Optional[str] = None


class MParam(msgspec.Struct):
    type_name: str
    direct: bool
    declarations: List[MDecl]


class MEntry(msgspec.Struct):
    owner: str
    owner_source_locale: str
    definition_path: str
    definition_start: int
    definition_end: int
    definition_line: int
    definition_column: int
    bundle_locale: str
    internal_id: str
    contract: Dict[str, str]
    interface: Dict[str, MParam]
    selected_layer: str
    selected_path: str


class MSourceMap(msgspec.Struct):
    output: str
    internal_id: str
    authored_path: str
    authored_start: int
    authored_end: int
    authored_line: int
    authored_column: int
    generated_locale: str
    generated_start: int
    generated_end: int
    generated_line: int
    generated_column: int
    kind: str
    detail: Optional[str] = None


class MStats(msgspec.Struct):
    parsed_catalogs: int
    reused_catalogs: int
    invalidated_catalogs: int
    evicted_catalogs: int
    linked_outputs: int


class MDiag(msgspec.Struct):
    code: str
    severity: str
    message: str
    path: str
    start: int
    end: int
    line: int
    column: int
    message_id: str


class MResult(msgspec.Struct):
    schema_version: int
    compiler_version: str
    revision: str
    artifacts: Dict[str, str]
    manifest: Dict[str, Dict[str, MEntry]]
    source_maps: List[MSourceMap]
    stats: MStats
    formats: Dict[str, Dict[str, Any]]
    formats_revision: str
    diagnostics: List[MDiag]


# pydantic models -------------------------------------------------------------------

class P(pydantic.BaseModel):
    model_config = pydantic.ConfigDict(extra="ignore")


class PIdent(P):
    name: Text


class PTextElement(P):
    type: Literal["TextElement"]
    value: Text


class PStringLiteral(P):
    type: Literal["StringLiteral"]
    value: Text


class PNumberLiteral(P):
    type: Literal["NumberLiteral"]
    value: Text


class PVariableReference(P):
    type: Literal["VariableReference"]
    id: PIdent


class PMessageReference(P):
    type: Literal["MessageReference"]
    id: PIdent
    attribute: Optional[PIdent] = None


class PNamedArgument(P):
    name: PIdent
    value: "PInline"


class PCallArguments(P):
    positional: List["PInline"]
    named: List[PNamedArgument]


class PFunctionReference(P):
    type: Literal["FunctionReference"]
    id: PIdent
    arguments: PCallArguments


class PTermReference(P):
    type: Literal["TermReference"]
    id: PIdent
    attribute: Optional[PIdent] = None
    arguments: Optional[PCallArguments] = None


class PInlinePlaceable(P):
    type: Literal["Placeable"]
    expression: "PExpression"




class PKeyIdentifier(P):
    type: Literal["Identifier"]
    name: Text


class PKeyNumber(P):
    type: Literal["NumberLiteral"]
    value: Text


class PVariant(P):
    key: Union[PKeyIdentifier, PKeyNumber] = pydantic.Field(discriminator="type")
    value: "PPattern"
    default: bool


class PSelect(P):
    selector: "PInline"
    variants: List[PVariant]


class PElementPlaceable(P):
    type: Literal["Placeable"]
    expression: "PExpression"


class PPattern(P):
    elements: List[Union[PTextElement, PElementPlaceable]] = pydantic.Field()


class PAttribute(P):
    id: PIdent
    value: PPattern


class PComment(P):
    content: Union[List[Text], Text]


class PMessage(P):
    id: PIdent
    value: Optional[PPattern] = None
    attributes: List[PAttribute]
    comment: Optional[PComment] = None


class PTerm(P):
    id: PIdent
    value: PPattern
    attributes: List[PAttribute]
    comment: Optional[PComment] = None


class PParsed(P):
    digest: str
    messages: Dict[str, PMessage]
    terms: Dict[str, PTerm]


class PCatalog(P):
    model_config = pydantic.ConfigDict(extra="forbid")
    path: str
    package: str
    locale: str
    source_digest: str
    diagnostic_layout: str
    missing_param_type: Literal["ignore", "warning", "error"]
    parsed: PParsed


class PPackage(P):
    model_config = pydantic.ConfigDict(extra="forbid")
    name: str
    source_locale: str
    exports: List[str] = []


class PLinkUnit(P):
    model_config = pydantic.ConfigDict(extra="forbid")
    schema_version: int
    compiler_version: str
    revision: str
    packages: List[PPackage]
    catalogs: List[PCatalog]


PInline = Union[PStringLiteral, PNumberLiteral, PFunctionReference, PMessageReference, PTermReference,
                PVariableReference, PInlinePlaceable]
PExpression = Union[PSelect, PInline]
for model in (PNamedArgument, PCallArguments, PInlinePlaceable, PVariant, PSelect, PElementPlaceable, PPattern):
    model.model_rebuild()
PLinkUnit.model_rebuild()


def pydantic_of(mcls):
    """A pydantic model with the fields and types of a msgspec Struct."""
    import typing
    fields = {}
    hints = typing.get_type_hints(mcls)
    for name in mcls.__struct_fields__:
        t = hints[name]
        fields[name] = (_convert(t), ...)
    idx = len(mcls.__struct_fields__) - len(mcls.__struct_defaults__)
    for k, name in enumerate(mcls.__struct_fields__[idx:]):
        fields[name] = (fields[name][0], mcls.__struct_defaults__[k])
    return pydantic.create_model("P" + mcls.__name__, **fields)


_CONVERTED = {}


def _convert(t):
    import typing
    if isinstance(t, type) and issubclass(t, msgspec.Struct):
        if t not in _CONVERTED:
            _CONVERTED[t] = pydantic_of(t)
        return _CONVERTED[t]
    origin = typing.get_origin(t)
    if origin is None:
        return t
    args = tuple(_convert(a) for a in typing.get_args(t))
    if origin is list:
        return List[args[0]]
    if origin is dict:
        return Dict[args[0], args[1]]
    if origin is Union:
        return Union[args]
    if origin is tuple:
        return Tuple[args]
    return t


PResult = pydantic_of(MResult)


# Run -------------------------------------------------------------------------------

def no_gc(fn):
    """`fn` with the cyclic collector paused, as timeit runs it: the peers'
    figure at its best (with the collector on, the millions of containers a
    reader builds here make it several times slower; ours builds none)."""
    def run():
        gc.disable()
        try:
            fn()
        finally:
            gc.enable()
    return run


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=None)
    ap.add_argument("--min-seconds", type=float, default=1.0)
    ap.add_argument("--mb", type=float, default=5.0, help="size of each document")
    ap.add_argument("legacy_mb", nargs="?", type=float, help=argparse.SUPPRESS)
    args = ap.parse_args()
    mb = args.legacy_mb or args.mb
    use_build(args.build_dir)
    probe = import_probe("_i18n_probe")
    docs = {"link unit": ("link_unit", make_link_unit(int(mb * 1e6)), MLinkUnit, PLinkUnit),
            "compile result": ("result", make_result(int(mb * 1e6)), MResult, PResult)}
    for label, (kind, doc, mcls, pcls) in docs.items():
        text = dumps(doc)
        assert probe.roundtrip(kind, text) == ("ok", text)
        data = text.encode()
        dec = msgspec.json.Decoder(mcls)
        adapter = pydantic.TypeAdapter(pcls)
        ours = {"read": float("inf"), "write": float("inf")}

        def ours_both():
            r, w = probe.bench(kind, text, 1)
            ours["read"] = min(ours["read"], r)
            ours["write"] = min(ours["write"], w)

        t = interleaved({"ours": ours_both,
                         "msgspec": no_gc(lambda: dec.decode(data)),
                         "pydantic": no_gc(lambda: adapter.validate_json(data)),
                         "json.loads": no_gc(lambda: json.loads(data)),
                         "orjson": no_gc(lambda: orjson.dumps(doc)), "json.dumps": no_gc(lambda: dumps(doc))},
                        args.min_seconds, min_rounds=3)
        mbs = len(data) / 1e6
        size = size_label(len(data))
        print(f"{label}: {mbs:.1f} MB")
        print(f"  read   nuvio {ours['read'] * 1e3:8.1f} ms  ({mbs / ours['read']:6.0f} MB/s)")
        for name in ("msgspec", "pydantic", "json.loads"):
            print(f"         {name:10s} {t[name] * 1e3:8.1f} ms  ratio {t[name] / ours['read']:5.2f}x")
        print(f"  write  nuvio {ours['write'] * 1e3:8.1f} ms  ({mbs / ours['write']:6.0f} MB/s)")
        for name in ("orjson", "json.dumps"):
            print(f"         {name:10s} {t[name] * 1e3:8.1f} ms  ratio {t[name] / ours['write']:5.2f}x")
        for name, what in (("msgspec", "typed decode to Structs"), ("pydantic", "validate_json to models")):
            record(f"{label} read", size, ours["read"], t[name],
                   f"JSON bytes -> checked native records; peer: {name} {what}", section="engine",
                   peer_name=name)
        for name in ("orjson", "json.dumps"):
            record(f"{label} write", size, ours["write"], t[name],
                   f"native records -> JSON text; peer: {name} of equal dicts", section="engine",
                   peer_name=name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
