"""Class objects of the syntax tree: names, signatures, docstrings, flags,
variant classes and class attributes."""
import gc
import weakref

import pytest

from nuvio_core._native import template_parser as tp
from _syntax_tree_util import tok, text_elem, self_closing, with_body, template

SIGNATURES = {
    "Token": "(content, start_index, end_index, line_col)",
    "Comment": "(token, value)",
    "Expr": "(token, value, used_variables, comments)",
    "Text": "(token)",
    "HtmlStartTag": "(token, name, attrs, is_self_closing, comments, foreign_parts=...)",
    "HtmlEndTag": "(token, name, comments)",
    "ForeignSourcePart": "(token, provider, ordinal=0, may_control_body=False)",
    "HtmlAttr": "(token, key, value, inner_value, quote_char, kind, comments, used_variables, "
    "fill_data_pattern=None, foreign_parts=...)",
    "FillDataPattern": "(token, whole, fields, rest)",
    "FillDataField": "(source, target)",
    "Template": "(elements, comments, used_variables, slots)",
    "StaticNamedSlot": "(token, required)",
    "TagRules": "(allowed_attrs=None, required_attrs=..., allowed_slots=None, "
    "required_slots=..., slot_data_fields=...)",
    "ParseOptions": "(foreign_spans=..., source_offset=0, root_source=None)",
    "ForeignSpan": "(start_byte, end_byte, provider, ordinal=0, may_control_body=False)",
}

VARIANT_SIGNATURES = {
    (tp.TemplateElement, "Node"): "(_0)",
    (tp.TemplateElement, "Expr"): "(_0)",
    (tp.TemplateElement, "Text"): "(_0)",
    (tp.TemplateElement, "Foreign"): "(_0)",
    (tp.Node, "WithBody"): "(start_tag, end_tag, body, used_variables, introduced_variables, "
    "comments, contains_fills)",
    (tp.Node, "SelfClosing"): "(start_tag, used_variables, introduced_variables, comments, "
    "contains_fills)",
}

ONE_LINE_DOCS = {
    "Template": "Represents a complete parsed template",
    "ParseOptions": "Optional parser inputs. The default is exactly the pre-interop parser.",
    "ForeignSourcePart": "Original source owned by an installed external template provider.",
    "Text": "Represents plain text in a template",
    "TemplateElement": "Represents a single element in a template",
    "FillDataPattern": "Parsed binding form for a `<n-fill>` `data` attribute.",
    "HtmlEndTag": "Represents an HTML end tag",
    "Expr": "Represents a template expression `{{ ... }}`",
    "HtmlStartTag": "Represents an HTML tag (start tag, or self-closing tag)",
    "HtmlAttrKind": "The kind of HTML attribute, determining how it should be processed",
    "FillDataField": 'One source-to-target field in a `<n-fill data="{ ... }">` binding.',
    "ForeignSpan": "One half-open UTF-8 byte range whose syntax belongs to an external\n"
    "template provider.",
    "Token": "Represents a section in the template string.\n\n"
    "The section may represent anything from variable references, Python expressions,\n"
    "entire components or tags, plain text, or even comments.",
    "Comment": "Represents a template comment like `{# ... #}` or `<!-- ... -->`\n\n"
    "- `{# ... #}` comments are NOT included in the output.\n"
    "- `<!-- ... -->` comments ARE included in the output, and treated as text.",
    "Node": "Represents a node in the template tree (AST version)\n\n"
    "A node can be:\n"
    "- An HTML element: `<div>...</div>`, `<img/>`\n"
    "- A component: `<n-MyComp>...</n-MyComp>`, `<n-img/>`",
    "HtmlAttr": "Represents an HTML attribute\n\n"
    "Attributes can be:\n"
    "- Key-value pairs: `key=\"value\"`, `key='value'`, `key=value`\n"
    "- Boolean attributes: `disabled` (no value)",
}

REGISTERED = [
    "ParseDiagnostic", "Token", "Comment", "HtmlAttrKind", "FillDataField", "FillDataPattern",
    "HtmlAttr", "HtmlStartTag", "HtmlEndTag", "Expr", "Text", "ForeignSourcePart", "Node",
    "TemplateElement", "StaticNamedSlot", "Template", "TagRules", "ForeignSpan", "ParseOptions",
]


def test_registration_order_and_names():
    classes = [n for n in tp.__all__ if isinstance(getattr(tp, n), type)]
    assert classes == REGISTERED
    for name in REGISTERED:
        cls = getattr(tp, name)
        assert cls.__module__ == "builtins"
        assert cls.__name__ == cls.__qualname__ == name
    for name in ("TemplateElement_Node", "Node_WithBody", "Node_SelfClosing"):
        assert name not in tp.__all__ and not hasattr(tp, name)


@pytest.mark.parametrize("name,sig", sorted(SIGNATURES.items()))
def test_text_signatures(name, sig):
    assert getattr(tp, name).__text_signature__ == sig


@pytest.mark.parametrize("key,sig", list(VARIANT_SIGNATURES.items()), ids=lambda k: str(k))
def test_variant_classes(key, sig):
    base, variant = key
    cls = getattr(base, variant)
    assert cls.__name__ == f"{base.__name__}_{variant}"
    assert cls.__module__ == "builtins"
    assert issubclass(cls, base) and cls.__bases__ == (base,)
    assert cls.__text_signature__ == sig
    assert cls.__doc__ == ""


@pytest.mark.parametrize("name,doc", sorted(ONE_LINE_DOCS.items()))
def test_class_docstrings(name, doc):
    assert getattr(tp, name).__doc__ == doc


def test_long_docstrings_content():
    slot_doc = tp.StaticNamedSlot.__doc__
    assert slot_doc.startswith(
        "Represents a slot WITH KNOWN NAME, defined by a `<n-slot>` tag\n\n"
        "At runtime, this will be used to validate whether the slots defined in the template\n"
        "match the slots defined on the component.\n\n")
    for word in ("class Table", "foo", "bar", "n-table", "fee"):
        assert word in slot_doc
    rules_doc = tp.TagRules.__doc__
    assert rules_doc.startswith(
        "Attribute validation rules for special tags\n\n"
        "Used to define custom attribute validation rules for user-defined tags.\n\n"
        "# Examples\n")
    for word in ("my-tag", '"id", "n-id"', '"default"', "parse_template"):
        assert word in rules_doc
    diag_doc = tp.ParseDiagnostic.__doc__
    assert diag_doc.startswith(
        "Machine-readable details for one template parse failure.\n\n"
        "Indices are half-open UTF-8 byte offsets in the complete template source.\n")
    assert "empty range" in diag_doc and "1-based" in diag_doc
    assert tp.ParseDiagnostic.__text_signature__ is None


GETTER_DOCS = [
    (tp.Token, "content", "String content of the token"),
    (tp.Token, "start_index", "Start index in the original input string"),
    (tp.Token, "end_index", "End index in the original input string"),
    (tp.Token, "line_col", "Line and column number"),
    (tp.Comment, "token",
     "Token containing the entire comment span including `{# #}` or `<!-- ... -->` delimiters"),
    (tp.Comment, "value", "Token for the comment text (without the delimiters)"),
    (tp.Expr, "token", "Token containing the entire expression span including `{{ }}` delimiters"),
    (tp.Expr, "value", "A single value inside the expression with optional filters"),
    (tp.Expr, "used_variables", "Variables that are used from the outside context"),
    (tp.Expr, "comments", "Comments found in the original source"),
    (tp.Text, "token", "Token containing the text content and position information"),
    (tp.HtmlStartTag, "token",
     "Token containing the entire tag span including `<`, `>`, and `/` delimiters"),
    (tp.HtmlStartTag, "foreign_parts",
     "Foreign source ranges between attributes. Foreign ranges inside\n"
     "attribute values live on the corresponding `HtmlAttr`."),
    (tp.HtmlEndTag, "comments", "All comments found in the tag"),
    (tp.HtmlAttr, "quote_char", "Whether the value is quoted, e.g. `key=\"value\"` or `key='value'`"),
    (tp.HtmlAttr, "fill_data_pattern", 'Parsed binding for a direct `<n-fill data="...">` attribute.'),
    (tp.HtmlAttr, "foreign_parts", "Foreign source ranges wholly contained in this attribute's value.\n"
     "Empty attributes retain the legacy representation."),
    (tp.FillDataPattern, "whole", 'Variable receiving the whole slot-data record, for `data="data"`.'),
    (tp.FillDataPattern, "rest", "Variable receiving unselected fields after `**`, when present."),
    (tp.FillDataField, "target", "Template variable introduced for the field value."),
    (tp.Node, "name", "Get the name of the node"),
    (tp.Template, "comments", "All comments found in the template at any nesting level."),
    (tp.Template, "slots",
     "All slots defined by `<n-slot>` tags (with static names) found in the template "
     "(at any nesting level)"),
    (tp.StaticNamedSlot, "token",
     "Token containing the slot name (from the `name` attribute's inner value)"),
    (tp.ParseOptions, "source_offset", "Absolute byte origin of `input` inside `root_source`."),
    (tp.ParseOptions, "root_source", "Original outer source for a projected nested parse."),
    (tp.ParseDiagnostic, "code", "Stable identifier for the broad failure category."),
    (tp.ParseDiagnostic, "end_column", "1-based end column, when the parser has a source position."),
]


@pytest.mark.parametrize("cls,name,doc", GETTER_DOCS, ids=lambda v: getattr(v, "__name__", str(v)))
def test_getter_docstrings(cls, name, doc):
    assert cls.__dict__[name].__doc__ == doc


def test_getters_without_docstrings():
    for cls, names in [
        (tp.ForeignSourcePart, ["token", "provider", "ordinal", "may_control_body"]),
        (tp.ForeignSpan, ["start_byte", "end_byte", "provider", "ordinal", "may_control_body"]),
        (tp.ParseOptions, ["foreign_spans"]),
        (tp.TemplateElement.Text, ["_0"]),
        (tp.Node.WithBody, ["start_tag", "body", "contains_fills"]),
    ]:
        for name in names:
            assert cls.__dict__[name].__doc__ is None
    assert tp.StaticNamedSlot.required.__doc__.startswith("Whether this slot is required\n")
    assert tp.TagRules.slot_data_fields.__doc__.startswith(
        "Statically known slot-data fields, keyed by slot name.")


def test_getter_order():
    def props(cls):
        return [k for k, v in cls.__dict__.items() if type(v).__name__ == "getset_descriptor"]
    assert props(tp.HtmlAttr) == ["token", "key", "value", "inner_value", "quote_char", "kind",
                                  "comments", "used_variables", "fill_data_pattern", "foreign_parts"]
    assert props(tp.Node.WithBody) == list(tp.Node.WithBody.__match_args__)
    assert props(tp.Node.SelfClosing) == list(tp.Node.SelfClosing.__match_args__)
    assert props(tp.ParseDiagnostic) == ["code", "message", "start_index", "end_index",
                                         "start_line", "start_column", "end_line", "end_column"]


def test_class_attributes():
    assert list(k for k in tp.TemplateElement.__dict__ if k in ("Node", "Expr", "Text", "Foreign")) \
        == ["Node", "Expr", "Text", "Foreign"]
    for v in ("Node", "Expr", "Text", "Foreign"):
        assert getattr(tp.TemplateElement, v).__match_args__ == ("_0",)
    assert tp.Node.WithBody.__match_args__ == (
        "start_tag", "end_tag", "body", "used_variables", "introduced_variables", "comments",
        "contains_fills")
    assert tp.Node.SelfClosing.__match_args__ == (
        "start_tag", "used_variables", "introduced_variables", "comments", "contains_fills")
    assert [int(getattr(tp.HtmlAttrKind, n)) for n in ("Static", "Expression", "Template", "Meta")] \
        == [0, 1, 2, 3]


@pytest.mark.parametrize("cls", [tp.TemplateElement, tp.Node, tp.HtmlAttrKind, tp.ParseDiagnostic])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls(1, x=2)


def test_subclassing():
    for name in REGISTERED:
        cls = getattr(tp, name)
        if cls in (tp.TemplateElement, tp.Node):
            class Sub(cls):
                pass
            assert issubclass(Sub, cls)
            with pytest.raises(TypeError):
                Sub()
            with pytest.raises(TypeError):
                object.__new__(Sub)
        else:
            with pytest.raises(TypeError, match="not an acceptable base type"):
                type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        type("Sub", (tp.Node.WithBody,), {})


def sample_objects():
    t = tok()
    return [
        t, tp.Text(t), text_elem(), self_closing(), with_body(), template(),
        tp.HtmlAttrKind.Static, tp.TagRules(), tp.ParseOptions(), tp.ForeignSpan(0, 1, "js"),
        tp.StaticNamedSlot(t, None),
    ]


def test_no_dict_no_weakref_not_tracked():
    for obj in sample_objects():
        with pytest.raises(AttributeError):
            obj.some_attribute = 1
        with pytest.raises(TypeError):
            weakref.ref(obj)
        assert not gc.is_tracked(obj)


def test_hashing():
    t = tok()
    for obj in [t, tp.Text(t), template(), tp.HtmlAttrKind.Static, tp.StaticNamedSlot(t, None),
                tp.Comment(t, t), tp.FillDataField(t, t)]:
        with pytest.raises(TypeError):
            hash(obj)
        assert type(obj).__hash__ is None
    for obj in [text_elem(), self_closing(), tp.TagRules(), tp.ParseOptions(),
                tp.ForeignSpan(0, 1, "js")]:
        assert {obj: 1}[obj] == 1
