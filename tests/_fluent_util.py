"""Shared helpers of the Fluent tests: the probe, the fixture directory and
the normaliser that brings our tree and the reference tree into one shape
(adjacent text merged, comment lines joined, no spans)."""
import json
import pathlib

from conftest import SHARED_DATA

try:
    import _fluent_probe as probe
except ModuleNotFoundError:  # pragma: no cover - the probe is built with the tests
    probe = None

FIXTURES = SHARED_DATA / "fluent-syntax" / "fixtures"


def parse(source, max_nesting=None):
    if max_nesting is None:
        return json.loads(probe.parse(source))
    return json.loads(probe.parse(source, max_nesting))


def _text(v):
    return v[0] if isinstance(v, list) else v


def _comment(c):
    if c is None:
        return None
    content = c["content"]
    if isinstance(content, list):
        content = "\n".join(_text(x) for x in content)
    return {"type": c["type"], "content": content}


def _pattern(p):
    if p is None:
        return None
    out = []
    for el in p["elements"]:
        if el["type"] == "TextElement":
            value = _text(el["value"])
            if out and out[-1]["type"] == "TextElement":
                out[-1]["value"] += value
            else:
                out.append({"type": "TextElement", "value": value})
        else:
            out.append({"type": "Placeable", "expression": _expr(el["expression"])})
    return {"type": "Pattern", "elements": out}


def _ident(i):
    return None if i is None else {"type": "Identifier", "name": _text(i["name"])}


def _args(a):
    if a is None:
        return None
    return {
        "type": "CallArguments",
        "positional": [_expr(x) for x in a["positional"]],
        "named": [{"type": "NamedArgument", "name": _ident(n["name"]), "value": _expr(n["value"])}
                  for n in a["named"]],
    }


def _expr(e):
    t = e["type"]
    if t == "SelectExpression":
        return {
            "type": t,
            "selector": _expr(e["selector"]),
            "variants": [
                {"type": "Variant", "key": _key(v["key"]), "value": _pattern(v["value"]),
                 "default": v["default"]}
                for v in e["variants"]
            ],
        }
    if t in ("StringLiteral", "NumberLiteral"):
        return {"type": t, "value": _text(e["value"])}
    if t == "FunctionReference":
        return {"type": t, "id": _ident(e["id"]), "arguments": _args(e["arguments"])}
    if t == "MessageReference":
        return {"type": t, "id": _ident(e["id"]), "attribute": _ident(e.get("attribute"))}
    if t == "TermReference":
        return {"type": t, "id": _ident(e["id"]), "attribute": _ident(e.get("attribute")),
                "arguments": _args(e.get("arguments"))}
    if t == "VariableReference":
        return {"type": t, "id": _ident(e["id"])}
    if t == "Placeable":
        return {"type": t, "expression": _expr(e["expression"])}
    raise AssertionError(t)


def _key(k):
    if k["type"] == "Identifier":
        return {"type": "Identifier", "name": _text(k["name"])}
    return {"type": "NumberLiteral", "value": _text(k["value"])}


def _attrs(attrs):
    return [{"type": "Attribute", "id": _ident(a["id"]), "value": _pattern(a["value"])} for a in attrs]


def normalise(resource):
    """The body of a resource (ours or the reference's) in the common shape."""
    body = []
    for e in resource["body"]:
        t = e["type"]
        if t in ("Message", "Term"):
            body.append({"type": t, "id": _ident(e["id"]), "value": _pattern(e["value"]),
                         "attributes": _attrs(e["attributes"]), "comment": _comment(e["comment"])})
        elif t in ("Comment", "GroupComment", "ResourceComment"):
            body.append(_comment(e))
        elif t == "Junk":
            body.append({"type": "Junk", "content": _text(e["content"])})
        else:
            raise AssertionError(t)
    return body


def fixture_names():
    if not FIXTURES.is_dir():
        return []
    return sorted(p.stem for p in FIXTURES.glob("*.ftl"))


def read_fixture(name):
    source = (FIXTURES / f"{name}.ftl").read_bytes().decode("utf-8")
    expected = json.loads((FIXTURES / f"{name}.json").read_text(encoding="utf-8"))
    return source, expected


def walk_texts(node):
    """Every [text, start, end] triple of our dump."""
    if isinstance(node, list):
        if len(node) == 3 and isinstance(node[0], str) and isinstance(node[1], int):
            yield node
            return
        for x in node:
            yield from walk_texts(x)
    elif isinstance(node, dict):
        for v in node.values():
            yield from walk_texts(v)
