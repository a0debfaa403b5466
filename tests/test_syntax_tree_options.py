"""TagRules, ForeignSpan, ParseOptions and ParseDiagnostic, and the native
readers that parse_template, compile_template and the formatter use (driven
through the test probe)."""
import pytest

import _syntax_tree_probe as probe
from nuvio_core._native import template_parser as tp

U64_MAX = 2**64 - 1


def cast(param, typ, target):
    return f"argument '{param}': '{typ}' object cannot be cast as '{target}'"


# ---------------------------------------------------------------- TagRules

def test_tag_rules_defaults_and_round_trip():
    r = tp.TagRules()
    assert (r.allowed_attrs, r.required_attrs, r.allowed_slots, r.required_slots, r.slot_data_fields) == (
        None, [], None, [], {})
    r = tp.TagRules(allowed_attrs=[("id", "n-id")], required_attrs=(["id"],), allowed_slots=("a", "b"),
                    required_slots=["a", "a"], slot_data_fields={"b": ("x",), "a": []})
    assert r.allowed_attrs == [["id", "n-id"]] and r.required_attrs == [["id"]]
    assert r.allowed_slots == ["a", "b"] and r.required_slots == ["a", "a"]
    assert list(r.slot_data_fields.items()) == [("a", []), ("b", ["x"])]
    assert tp.TagRules(None, [], None).allowed_slots is None
    assert tp.TagRules(allowed_attrs=[]).allowed_attrs == []
    got = r.allowed_attrs
    got.append(["x"])
    got[0].append("y")
    r.slot_data_fields["c"] = []
    assert r.allowed_attrs == [["id", "n-id"]] and "c" not in r.slot_data_fields
    assert r == r and r != tp.TagRules() and tp.TagRules() != tp.TagRules()
    assert {r: 1}[r] == 1

    class D(dict):
        pass
    assert tp.TagRules(slot_data_fields=D(k=["v"])).slot_data_fields == {"k": ["v"]}


@pytest.mark.parametrize("kwargs,exc,msg", [
    (dict(allowed_attrs=["id"]), TypeError, "argument 'allowed_attrs': Can't extract `str` to `Vec`"),
    (dict(allowed_attrs="id"), TypeError, "argument 'allowed_attrs': Can't extract `str` to `Vec`"),
    (dict(allowed_attrs=[[1]]), TypeError, cast("allowed_attrs", "int", "str")),
    (dict(required_attrs=None), TypeError, cast("required_attrs", "NoneType", "Sequence")),
    (dict(required_slots=None), TypeError, cast("required_slots", "NoneType", "Sequence")),
    (dict(allowed_slots={"a"}), TypeError, cast("allowed_slots", "set", "Sequence")),
    (dict(allowed_slots=["\ud800"]), UnicodeEncodeError, None),
    (dict(slot_data_fields=None), TypeError, cast("slot_data_fields", "NoneType", "dict")),
    (dict(slot_data_fields=[("a", [])]), TypeError, cast("slot_data_fields", "list", "dict")),
    (dict(slot_data_fields={"a": "xy"}), TypeError, "argument 'slot_data_fields': Can't extract `str` to `Vec`"),
    (dict(slot_data_fields={1: []}), TypeError, cast("slot_data_fields", "int", "str")),
    # The first bad parameter in order is reported.
    (dict(required_attrs=[1], allowed_slots=1), TypeError, cast("required_attrs", "int", "Sequence")),
])
def test_tag_rules_errors(kwargs, exc, msg):
    with pytest.raises(exc) as info:
        tp.TagRules(**kwargs)
    assert type(info.value) is exc
    if msg:
        assert str(info.value) == msg


def test_tag_rules_binding_errors():
    with pytest.raises(TypeError, match=r"^TagRules.__new__\(\) got an unexpected keyword argument 'allowed'$"):
        tp.TagRules(allowed=[])
    with pytest.raises(TypeError, match=r"^TagRules.__new__\(\) takes from 0 to 5 positional arguments but 6 were given$"):
        tp.TagRules(None, [], None, [], {}, 1)


class Mutating:
    """A value whose iteration changes the dictionary being read."""

    def __init__(self, target, action):
        self.target, self.action = target, action

    def __len__(self):
        return 0

    def __getitem__(self, i):
        self.action(self.target)
        raise IndexError


@pytest.mark.parametrize("action,msg", [
    (lambda d: d.__setitem__("zz", []), "dictionary changed size during iteration"),
    (lambda d: (d.pop("a"), d.__setitem__("c", [])), "dictionary keys changed during iteration"),
])
def test_slot_data_fields_changed_while_read(action, msg):
    d = {"a": None, "b": []}
    d["a"] = Mutating(d, action)
    with pytest.raises(RuntimeError) as info:
        tp.TagRules(slot_data_fields=d)
    assert type(info.value) is RuntimeError and str(info.value) == msg


# ---------------------------------------------------------------- ForeignSpan

def test_foreign_span():
    s = tp.ForeignSpan(1, 4, "js")
    assert (s.start_byte, s.end_byte, s.provider, s.ordinal, s.may_control_body) == (1, 4, "js", 0, False)
    s = tp.ForeignSpan(5, 4, "", True, True)
    assert (s.start_byte, s.end_byte, s.provider, s.ordinal, s.may_control_body) == (5, 4, "", 1, True)
    assert tp.ForeignSpan(U64_MAX, 0, "x").start_byte == U64_MAX
    assert tp.ForeignSpan(end_byte=2, provider="p", start_byte=1).end_byte == 2
    assert tp.ForeignSpan(1, 4, "js") != tp.ForeignSpan(1, 4, "js")


@pytest.mark.parametrize("args,exc,msg", [
    ((True, 4, "js"), TypeError, "start_byte must be an integer, not bool"),
    ((1, False, "js"), TypeError, "end_byte must be an integer, not bool"),
    ((-1, 4, "js"), TypeError, "start_byte must be a non-negative integer"),
    ((2**64, 4, "js"), TypeError, "start_byte must be a non-negative integer"),
    ((1.5, 4, "js"), TypeError, "start_byte must be a non-negative integer"),
    ((1, None, "js"), TypeError, "end_byte must be a non-negative integer"),
    ((1, -4, "js"), TypeError, "end_byte must be a non-negative integer"),
    ((-1, 4, 5), TypeError, cast("provider", "int", "str")),
    ((1, 4, "js", -1), OverflowError, "can't convert negative int to unsigned"),
    ((1, 4, "js", "1"), TypeError, "argument 'ordinal': 'str' object cannot be interpreted as an integer"),
    ((1, 4, "js", None), TypeError, "argument 'ordinal': 'NoneType' object cannot be interpreted as an integer"),
    ((1, 4, "js", 0, 1), TypeError, cast("may_control_body", "int", "bool")),
    ((1, 4, "js", 0, None), TypeError, cast("may_control_body", "NoneType", "bool")),
    # start_byte and end_byte are converted last.
    ((-1, 4, "js", 0, 1), TypeError, cast("may_control_body", "int", "bool")),
])
def test_foreign_span_errors(args, exc, msg):
    with pytest.raises(exc) as info:
        tp.ForeignSpan(*args)
    assert type(info.value) is exc and str(info.value) == msg
    assert info.value.__cause__ is None


# ---------------------------------------------------------------- ParseOptions

def test_parse_options():
    o = tp.ParseOptions()
    assert (o.foreign_spans, o.source_offset, o.root_source) == ([], 0, None)
    span = tp.ForeignSpan(1, 4, "js", 2, True)
    o = tp.ParseOptions((span,), True, "root")
    assert (o.source_offset, o.root_source) == (1, "root")
    a, b = o.foreign_spans, o.foreign_spans
    assert a[0] is not span and a[0] is not b[0]
    assert [(s.start_byte, s.end_byte, s.provider, s.ordinal, s.may_control_body) for s in a] == [
        (1, 4, "js", 2, True)]
    assert tp.ParseOptions(root_source=None).root_source is None
    assert tp.ParseOptions() != tp.ParseOptions()


@pytest.mark.parametrize("kwargs,exc,msg", [
    (dict(foreign_spans=None), TypeError, cast("foreign_spans", "NoneType", "Sequence")),
    (dict(foreign_spans="ab"), TypeError, "argument 'foreign_spans': Can't extract `str` to `Vec`"),
    (dict(foreign_spans=[(1, 4, "js")]), TypeError, cast("foreign_spans", "tuple", "ForeignSpan")),
    (dict(source_offset=-1), OverflowError, "can't convert negative int to unsigned"),
    (dict(source_offset=None), TypeError,
     "argument 'source_offset': 'NoneType' object cannot be interpreted as an integer"),
    (dict(root_source=b"x"), TypeError, cast("root_source", "bytes", "str")),
])
def test_parse_options_errors(kwargs, exc, msg):
    with pytest.raises(exc) as info:
        tp.ParseOptions(**kwargs)
    assert type(info.value) is exc and str(info.value) == msg


def test_extract_parse_options():
    assert probe.read_options() is None
    assert probe.read_options(options=None) is None
    o = probe.ParseOptions([probe.ForeignSpan(0, 1, "js")], 3, "abcd")
    assert probe.read_options(options=o) == repr(o)
    with pytest.raises(TypeError) as info:
        probe.read_options(options={})
    assert str(info.value) == cast("options", "dict", "ParseOptions")
    # Objects of another module's class are not accepted.
    with pytest.raises(TypeError):
        probe.read_options(options=tp.ParseOptions())


# ---------------------------------------------------------------- user tag rules

def test_extract_user_tag_rules():
    assert probe.read_user_rules() == [] and probe.read_user_rules(None) == []
    r = probe.TagRules(required_slots=["default"])
    assert probe.read_user_rules({"b": r, "a": probe.TagRules()}) == [
        ("a", repr(probe.TagRules())), ("b", repr(r))]
    for bad, msg in [([], cast("user_rules", "list", "dict")),
                     ({1: r}, cast("user_rules", "int", "str")),
                     ({"a": {}}, cast("user_rules", "dict", "TagRules"))]:
        with pytest.raises(TypeError) as info:
            probe.read_user_rules(bad)
        assert str(info.value) == msg


# ---------------------------------------------------------------- ParseDiagnostic

def test_parse_diagnostic():
    d = probe.make_diagnostic("nuvio.parse.syntax", "Expected tag", 3, 3, 1, 4, 1, 4)
    assert (d.code, d.message, d.start_index, d.end_index, d.start_line, d.start_column, d.end_line,
            d.end_column) == ("nuvio.parse.syntax", "Expected tag", 3, 3, 1, 4, 1, 4)
    assert repr(d) == str(d) == (
        'ParseDiagnostic(code="nuvio.parse.syntax", start_index=Some(3), end_index=Some(3), '
        "start_line=Some(1), start_column=Some(4), end_line=Some(1), end_column=Some(4))")
    v = probe.make_diagnostic("nuvio.parse.value", "bad value")
    assert [v.start_index, v.end_index, v.start_line, v.start_column, v.end_line, v.end_column] == [None] * 6
    assert repr(v) == ('ParseDiagnostic(code="nuvio.parse.value", start_index=None, end_index=None, '
                       "start_line=None, start_column=None, end_line=None, end_column=None)")
    assert d != probe.make_diagnostic("nuvio.parse.syntax", "Expected tag", 3, 3, 1, 4, 1, 4)
    assert {d: 1}[d] == 1
    with pytest.raises(AttributeError):
        d.code = "x"
    with pytest.raises(TypeError):
        type(d)()
    assert type(d).__name__ == "ParseDiagnostic"
