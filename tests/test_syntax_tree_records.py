"""Constructors, conversions, getters and value equality of the record
classes, and the enumeration classes TemplateElement and Node."""
import pytest

from nuvio_core._native import template_parser as tp
from _syntax_tree_util import (attr, comment, end_tag, self_closing, start_tag, template,
                               text_elem, tok, with_body)

U64_MAX = 2**64 - 1
NEG = "can't convert negative int to unsigned"
BIG = "int too big to convert"


def cast(param, typ, target):
    return f"argument '{param}': '{typ}' object cannot be cast as '{target}'"


def not_int(param, typ):
    return f"argument '{param}': '{typ}' object cannot be interpreted as an integer"


class RaisingSeq:
    """A sequence whose iteration fails with the given exception."""

    def __init__(self, exc):
        self.exc = exc

    def __len__(self):
        raise TypeError("no length, so no hint")

    def __getitem__(self, i):
        raise self.exc


# ---------------------------------------------------------------- Token

def test_token_round_trip_and_keywords():
    t = tp.Token("ab", 3, 5, (1, 4))
    assert (t.content, t.start_index, t.end_index, t.line_col) == ("ab", 3, 5, (1, 4))
    assert tp.Token(line_col=(1, 4), end_index=5, content="ab", start_index=3) == t
    big = tp.Token("é", U64_MAX, True, (U64_MAX, 0))
    assert (big.start_index, big.end_index, big.line_col) == (U64_MAX, 1, (U64_MAX, 0))
    # Nothing is validated: reversed range, column 0, empty content.
    assert tp.Token("", 9, 2, (0, 0)).end_index == 2


class IndexLike:
    def __index__(self):
        return 7


TOKEN_ERRORS = [
    ((5, 0, 1, (1, 1)), TypeError, cast("content", "int", "str")),
    (("\ud800", 0, 1, (1, 1)), UnicodeEncodeError, None),
    (("a", 1.0, 1, (1, 1)), TypeError, not_int("start_index", "float")),
    (("a", None, 1, (1, 1)), TypeError, not_int("start_index", "NoneType")),
    (("a", -1, 1, (1, 1)), OverflowError, NEG),
    (("a", 0, 2**64, (1, 1)), OverflowError, BIG),
    (("a", 0, "1", (1, 1)), TypeError, not_int("end_index", "str")),
    (("a", 0, 1, [1, 1]), TypeError, cast("line_col", "list", "tuple")),
    (("a", 0, 1, None), TypeError, cast("line_col", "NoneType", "tuple")),
    (("a", 0, 1, (1, 2, 3)), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (("a", 0, 1, ()), ValueError, "expected tuple of length 2, but got tuple of length 0"),
    (("a", 0, 1, ("1", 1)), TypeError, not_int("line_col", "str")),
    (("a", 0, 1, (1, -1)), OverflowError, NEG),
    # The first bad argument in parameter order is reported.
    ((5, -1, None, None), TypeError, cast("content", "int", "str")),
]


@pytest.mark.parametrize("args,exc,msg", TOKEN_ERRORS)
def test_token_conversion_errors(args, exc, msg):
    with pytest.raises(exc) as info:
        tp.Token(*args)
    assert type(info.value) is exc
    if msg is not None:
        assert str(info.value) == msg


def test_index_protocol_and_cause_kept():
    assert tp.Token("a", IndexLike(), 0, (IndexLike(), 1)).start_index == 7
    with pytest.raises(TypeError) as info:
        tp.Token("a", 0, 1, [1, 1])
    assert info.value.__cause__ is None


BINDING_ERRORS = [
    (lambda: tp.Token(), "Token.__new__() missing 4 required positional arguments: "
     "'content', 'start_index', 'end_index', and 'line_col'"),
    (lambda: tp.Token("a", 0, 1, (1, 1), 5), "Token.__new__() takes 4 positional arguments but 5 were given"),
    (lambda: tp.Token("a", 0, 1, (1, 1), x=1), "Token.__new__() got an unexpected keyword argument 'x'"),
    (lambda: tp.Token("a", 0, 1, (1, 1), content="b"), "Token.__new__() got multiple values for argument 'content'"),
    (lambda: tp.HtmlAttr(), "HtmlAttr.__new__() missing 8 required positional arguments: 'token', 'key', "
     "'value', 'inner_value', 'quote_char', 'kind', 'comments', and 'used_variables'"),
    (lambda: tp.TemplateElement.Node(), "TemplateElement_Node.__new__() missing 1 required positional argument: '_0'"),
    (lambda: tp.Node.SelfClosing(1, 2, 3, 4, 5, 6),
     "Node_SelfClosing.__new__() takes 5 positional arguments but 6 were given"),
    (lambda: tp.FillDataPattern(tok(), None, []),
     "FillDataPattern.__new__() missing 1 required positional argument: 'rest'"),
    (lambda: tp.ForeignSourcePart(tok(), "js", 0, False, 1),
     "ForeignSourcePart.__new__() takes from 2 to 4 positional arguments but 5 were given"),
]


@pytest.mark.parametrize("make,msg", BINDING_ERRORS)
def test_binding_errors(make, msg):
    with pytest.raises(TypeError) as info:
        make()
    assert str(info.value) == msg


def test_binding_errors_match_cpython_wording():
    # The runtime's texts follow CPython's own for Python functions.
    def f(content, start_index, end_index, line_col):
        pass
    with pytest.raises(TypeError) as info:
        f()
    assert str(info.value).split(" missing ")[1] == str(
        pytest.raises(TypeError, tp.Token).value).split(" missing ")[1]


# ---------------------------------------------------------------- list arguments

LIST_ERRORS = [
    ("abc", TypeError, "argument 'used_variables': Can't extract `str` to `Vec`"),
    (None, TypeError, cast("used_variables", "NoneType", "Sequence")),
    ({"a": 1}, TypeError, cast("used_variables", "dict", "Sequence")),
    ({1}, TypeError, cast("used_variables", "set", "Sequence")),
    ((x for x in []), TypeError, cast("used_variables", "generator", "Sequence")),
    ([tok(), "x"], TypeError, cast("used_variables", "str", "Token")),
    ([tp.Text(tok())], TypeError, cast("used_variables", "Text", "Token")),
    (RaisingSeq(TypeError("boom")), TypeError, "argument 'used_variables': boom"),
    (RaisingSeq(ValueError("boom")), ValueError, "boom"),
]


@pytest.mark.parametrize("value,exc,msg", LIST_ERRORS)
def test_list_argument_errors(value, exc, msg):
    with pytest.raises(exc) as info:
        tp.Expr(tok(), tok(), value, [])
    assert type(info.value) is exc and str(info.value) == msg


def test_list_argument_cause_kept_and_comment_items():
    err = TypeError("inner")
    err.__cause__ = KeyError("k")
    with pytest.raises(TypeError) as info:
        tp.Expr(tok(), tok(), RaisingSeq(err), [])
    assert isinstance(info.value.__cause__, KeyError)
    with pytest.raises(TypeError, match=r"^argument 'comments': 'Token' object cannot be cast as 'Comment'$"):
        tp.Expr(tok(), tok(), [], [tok()])


def test_sequences_accepted_and_copied():
    a, b = tok("a"), tok("b", 2)
    e = tp.Expr(tok(), tok(), (a, b), ())
    assert e.used_variables == [a, b] and e.comments == []
    assert type(e.used_variables) is list

    class Custom:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i:
                raise IndexError
            return a
    assert tp.Expr(tok(), tok(), Custom(), []).used_variables == [a]


# ---------------------------------------------------------------- getters

def test_getters_return_fresh_copies():
    c = comment()
    e = tp.Expr(tok("{{ x }}"), tok(" x ", 2), [tok("x", 3)], [c])
    assert e.token is not e.token and e.token == e.token
    lst = e.used_variables
    lst.append(tok("y"))
    lst[0] = tok("z")
    assert e.used_variables == [tok("x", 3)]
    cs = e.comments
    cs.clear()
    assert e.comments == [c] and e.comments[0] is not c


def test_comment_and_text():
    t = tok("{# a #}")
    c = tp.Comment(t, t)
    assert c.token == c.value == t
    with pytest.raises(TypeError, match=r"^argument 'value': 'str' object cannot be cast as 'Token'$"):
        tp.Comment(t, "x")
    assert tp.Text(token=t).token == t
    with pytest.raises(TypeError, match=r"^argument 'token': 'NoneType' object cannot be cast as 'Token'$"):
        tp.Text(None)


# ---------------------------------------------------------------- equality

def test_value_equality():
    t = tok("hi")
    assert t == tok("hi") and not (t != tok("hi"))
    for other in [tok("hi", 1), tok("hi", line=2), tok("hi", col=2), tok("ho"),
                  tp.Token("hi", 0, 3, (1, 1))]:
        assert t != other and not (t == other)
    assert t != "hi" and not (t == "hi")
    assert t.__eq__("hi") is NotImplemented and t.__ne__ is not None
    assert t.__lt__(t) is NotImplemented
    for op in ("<", "<=", ">", ">="):
        with pytest.raises(TypeError):
            eval(f"t {op} t")
    assert tp.Text(t) != tp.Comment(t, t)
    assert tp.Text(t).__eq__(tp.Comment(t, t)) is NotImplemented
    assert tp.HtmlEndTag(t, t, []) != tp.HtmlStartTag(t, t, [], False, [])
    assert tp.Expr(t, t, [t], []) == tp.Expr(t, t, [t], [])
    assert tp.Expr(t, t, [t, tok("x")], []) != tp.Expr(t, t, [tok("x"), t], [])


def test_ne_propagates_errors_of_reflected_eq():
    class Bad:
        def __eq__(self, other):
            raise ZeroDivisionError
    with pytest.raises(ZeroDivisionError):
        tok() != Bad()

    class NoTruth:
        def __eq__(self, other):
            return self

        def __bool__(self):
            raise ValueError("no truth")
    with pytest.raises(ValueError):
        tok() != NoTruth()


# ---------------------------------------------------------------- ForeignSourcePart

def test_foreign_source_part():
    p = tp.ForeignSourcePart(tok(), "")
    assert (p.provider, p.ordinal, p.may_control_body) == ("", 0, False)
    q = tp.ForeignSourcePart(tok(), "js", U64_MAX, True)
    assert (q.ordinal, q.may_control_body) == (U64_MAX, True)
    assert tp.ForeignSourcePart(tok(), "js", True).ordinal == 1
    assert tp.ForeignSourcePart(tok(), "js", 1) != tp.ForeignSourcePart(tok(), "js", 1, True)
    assert tp.ForeignSourcePart(tok(), "js", 1) == tp.ForeignSourcePart(token=tok(), provider="js", ordinal=1)
    assert tp.ForeignSourcePart(tok(), "js") != tp.ForeignSpan(0, 2, "js")


@pytest.mark.parametrize("args,exc,msg", [
    (("x", "js"), TypeError, cast("token", "str", "Token")),
    ((tok(), 5), TypeError, cast("provider", "int", "str")),
    ((tok(), "\udc80"), UnicodeEncodeError, None),
    ((tok(), "js", 1.0), TypeError, not_int("ordinal", "float")),
    ((tok(), "js", None), TypeError, not_int("ordinal", "NoneType")),
    ((tok(), "js", -1), OverflowError, NEG),
    ((tok(), "js", 2**64), OverflowError, BIG),
    ((tok(), "js", 0, 1), TypeError, cast("may_control_body", "int", "bool")),
])
def test_foreign_source_part_errors(args, exc, msg):
    with pytest.raises(exc) as info:
        tp.ForeignSourcePart(*args)
    assert type(info.value) is exc
    if msg:
        assert str(info.value) == msg


# ---------------------------------------------------------------- HtmlAttrKind and HtmlAttr

def test_html_attr_kind():
    K = tp.HtmlAttrKind
    assert [repr(K.Static), str(K.Expression), repr(K.Template), repr(K.Meta)] == [
        "HtmlAttrKind::Static", "HtmlAttrKind::Expression", "HtmlAttrKind::Template",
        "HtmlAttrKind::Meta"]
    assert int(K.Meta) == 3 and K.Static == K.Static and K.Static != K.Meta
    assert K.Static != 0 and not (K.Static == 0) and K.Static.__eq__(0) is NotImplemented
    with pytest.raises(TypeError):
        K.Static < K.Meta
    with pytest.raises(TypeError):
        hash(K.Static)
    with pytest.raises(TypeError):
        [0, 1][K.Expression]  # no index conversion
    assert K.Static is K.Static
    a = attr(kind=K.Template)
    assert a.kind == K.Template and a.kind is not K.Template


def test_html_attr_defaults_and_round_trip():
    a = attr("id", "x")
    assert a.fill_data_pattern is None and a.foreign_parts == []
    assert (a.value.content, a.inner_value.content, a.quote_char) == ('"x"', "x", '"')
    b = attr("disabled")
    assert (b.value, b.inner_value, b.quote_char) == (None, None, None)
    pat = tp.FillDataPattern(tok("d"), tok("d"), [], None)
    part = tp.ForeignSourcePart(tok(), "js")
    c = attr("data", "d", fill_data_pattern=pat, foreign_parts=(part,))
    assert c.fill_data_pattern == pat and c.foreign_parts == [part]
    assert attr("data", "d", fill_data_pattern=None).fill_data_pattern is None
    # Unusual combinations are stored as given.
    odd = tp.HtmlAttr(tok(), tok(), tok(), None, "'", tp.HtmlAttrKind.Meta, (), (), None)
    assert odd.inner_value is None and odd.quote_char == "'"
    for ch in ["é", "😀", "'"]:
        assert tp.HtmlAttr(tok(), tok(), None, None, ch, tp.HtmlAttrKind.Static, [], []).quote_char == ch


def attr_args(**over):
    args = dict(token=tok(), key=tok(), value=None, inner_value=None, quote_char=None,
                kind=tp.HtmlAttrKind.Static, comments=[], used_variables=[])
    args.update(over)
    return args


@pytest.mark.parametrize("over,exc,msg", [
    (dict(token=1), TypeError, cast("token", "int", "Token")),
    (dict(key="k"), TypeError, cast("key", "str", "Token")),
    (dict(value="v"), TypeError, cast("value", "str", "Token")),
    (dict(inner_value=1), TypeError, cast("inner_value", "int", "Token")),
    (dict(quote_char=34), TypeError, cast("quote_char", "int", "str")),
    (dict(quote_char=""), ValueError, "expected a string of length 1"),
    (dict(quote_char="ab"), ValueError, "expected a string of length 1"),
    (dict(quote_char="e\u0301"), ValueError, "expected a string of length 1"),
    (dict(quote_char="\ud800"), UnicodeEncodeError, None),
    (dict(kind=1), TypeError, cast("kind", "int", "HtmlAttrKind")),
    (dict(comments="c"), TypeError, "argument 'comments': Can't extract `str` to `Vec`"),
    (dict(used_variables=None), TypeError, cast("used_variables", "NoneType", "Sequence")),
    (dict(used_variables=[comment()]), TypeError, cast("used_variables", "Comment", "Token")),
    (dict(fill_data_pattern=tok()), TypeError, cast("fill_data_pattern", "Token", "FillDataPattern")),
    (dict(foreign_parts=None), TypeError, cast("foreign_parts", "NoneType", "Sequence")),
    (dict(foreign_parts="x"), TypeError, "argument 'foreign_parts': Can't extract `str` to `Vec`"),
    (dict(foreign_parts=[tok()]), TypeError, cast("foreign_parts", "Token", "ForeignSourcePart")),
    (dict(token=1, kind=1), TypeError, cast("token", "int", "Token")),
])
def test_html_attr_errors(over, exc, msg):
    with pytest.raises(exc) as info:
        tp.HtmlAttr(**attr_args(**over))
    assert type(info.value) is exc
    if msg:
        assert str(info.value) == msg


def test_html_attr_equality():
    assert attr("id", "x") == attr("id", "x")
    assert attr("id", "x") != tp.HtmlAttr(**attr_args(token=tok("id", 1), key=tok("id"),
                                                       value=tok('"x"'), inner_value=tok("x"),
                                                       quote_char='"'))
    assert attr("id", "x") != attr("id", "x", foreign_parts=[tp.ForeignSourcePart(tok(), "js")])
    assert attr() != None and not (attr() == None)


# ---------------------------------------------------------------- FillDataPattern

def test_fill_data_pattern_and_field():
    f = tp.FillDataField(tok("a"), tok("a"))
    assert f.source == f.target
    p = tp.FillDataPattern(tok(), None, [], None)
    assert (p.whole, p.fields, p.rest) == (None, [], None)
    q = tp.FillDataPattern(tok(), tok("w"), (f,), rest=tok("r"))
    assert q.fields == [f] and q.whole == tok("w") and q.rest == tok("r")
    g = tp.FillDataField(tok("b"), tok("c"))
    assert tp.FillDataPattern(tok(), None, [f, g], None) != tp.FillDataPattern(tok(), None, [g, f], None)
    fields = q.fields
    fields.append(g)
    assert q.fields == [f]
    for bad, msg in [("ab", "argument 'fields': Can't extract `str` to `Vec`"),
                     (None, cast("fields", "NoneType", "Sequence")),
                     ([tok()], cast("fields", "Token", "FillDataField"))]:
        with pytest.raises(TypeError) as info:
            tp.FillDataPattern(tok(), None, bad, None)
        assert str(info.value) == msg
    with pytest.raises(TypeError, match=r"^argument 'whole': 'str' object cannot be cast as 'Token'$"):
        tp.FillDataPattern(tok(), "w", [], None)
    with pytest.raises(TypeError, match=r"^argument 'target': 'int' object cannot be cast as 'Token'$"):
        tp.FillDataField(tok(), 1)


# ---------------------------------------------------------------- tags

def test_start_and_end_tags():
    s = start_tag("div", [attr("a"), attr("b")])
    assert s.foreign_parts == [] and s.is_self_closing is False
    assert [a.key.content for a in s.attrs] == ["a", "b"]
    assert s != start_tag("div", [attr("b"), attr("a")])
    assert s == start_tag("div", (attr("a"), attr("b")))
    attrs = s.attrs
    attrs.pop()
    assert len(s.attrs) == 2
    assert end_tag() == end_tag() and end_tag().comments == []
    with pytest.raises(TypeError, match=r"^argument 'is_self_closing': 'int' object cannot be cast as 'bool'$"):
        tp.HtmlStartTag(tok(), tok(), [], 1, [])
    with pytest.raises(TypeError, match=r"^argument 'attrs': Can't extract `str` to `Vec`$"):
        tp.HtmlStartTag(tok(), tok(), "attrs", False, [])
    with pytest.raises(TypeError, match=r"^argument 'attrs': 'Token' object cannot be cast as 'HtmlAttr'$"):
        tp.HtmlStartTag(tok(), tok(), [tok()], False, [])
    with pytest.raises(TypeError, match=r"^argument 'token': "):
        tp.HtmlStartTag(None, tok(), "bad", False, [])
    with pytest.raises(TypeError, match=r"^argument 'foreign_parts': 'NoneType' object cannot be cast as 'Sequence'$"):
        tp.HtmlStartTag(tok(), tok(), [], False, [], None)
    with pytest.raises(TypeError, match=r"^argument 'name': "):
        tp.HtmlEndTag(tok(), 1, [])


# ---------------------------------------------------------------- TemplateElement

def payloads():
    return [
        (tp.TemplateElement.Node, self_closing()),
        (tp.TemplateElement.Node, with_body()),
        (tp.TemplateElement.Expr, tp.Expr(tok(), tok(), [], [])),
        (tp.TemplateElement.Text, tp.Text(tok())),
        (tp.TemplateElement.Foreign, tp.ForeignSourcePart(tok(), "js")),
    ]


def test_template_element_variants():
    for cls, payload in payloads():
        e = cls(payload)
        assert isinstance(e, tp.TemplateElement) and type(e) is cls
        got = e._0
        assert type(got) is type(payload) and got is not payload
        assert len(e) == 1
        assert type(e[0]) is type(payload) and e[0] is not e._0
        assert e[False] is not None
        with pytest.raises(IndexError, match="^tuple index out of range$"):
            e[1]
        with pytest.raises(OverflowError):
            e[-1]
        with pytest.raises(OverflowError):
            e[2**64]
        with pytest.raises(TypeError, match=r"^argument 'idx': 'str' object cannot be interpreted as an integer$"):
            e["0"]
        assert e == e and e != cls(payload) and {e: 1}[e] == 1
        assert cls(_0=payload).__class__ is cls
        assert list(e) == [e[0]] or isinstance(payload, tp.Node)  # nodes compare by identity
        assert repr(e) == repr(cls(payload))
        if not isinstance(payload, tp.Node):
            assert got == payload and e[0] == payload and list(e) == [payload]


def test_template_element_wrong_payload():
    with pytest.raises(TypeError, match=r"^argument '_0': 'Text' object cannot be cast as 'Expr'$"):
        tp.TemplateElement.Expr(tp.Text(tok()))
    with pytest.raises(TypeError, match=r"^argument '_0': 'Template' object cannot be cast as 'Node'$"):
        tp.TemplateElement.Node(template())
    with pytest.raises(TypeError, match=r"^argument '_0': 'ForeignSpan' object cannot be cast as 'ForeignSourcePart'$"):
        tp.TemplateElement.Foreign(tp.ForeignSpan(0, 1, "js"))


def test_match_statements():
    t = tp.Text(tok("x"))
    match tp.TemplateElement.Text(t):
        case tp.TemplateElement.Expr(_):
            pytest.fail("wrong variant")
        case tp.TemplateElement.Text(inner):
            assert inner == t
    match with_body("section", fills=True):
        case tp.Node.SelfClosing():
            pytest.fail("wrong variant")
        case tp.Node.WithBody(st, et, body, used, intro, comments, fills):
            assert (st.name.content, et.name.content, body, used, intro, comments, fills) == (
                "section", "section", template(), [], [], [], True)
    match self_closing("img"):
        case tp.Node.SelfClosing(st, used, intro, comments, fills):
            assert (st.name.content, used, intro, comments, fills) == ("img", [], [], [], False)
    match tp.TemplateElement.Node(self_closing("br")):
        case tp.TemplateElement.Node(tp.Node.SelfClosing(start_tag=st)):
            assert st.is_self_closing


# ---------------------------------------------------------------- Node

def test_nodes():
    b = with_body("n-if", body=template([text_elem("x")]))
    assert b.name == "n-if" and self_closing("img").name == "img"
    assert b.body is not b.body and b.body == b.body == template([text_elem("x")])
    assert b == b and b != with_body("n-if", body=template([text_elem("x")]))
    assert isinstance(b, tp.Node) and {b: 1}[b] == 1
    used = [tok("x"), tok("y")]
    n = tp.Node.SelfClosing(start_tag("img", self_closing=True), tuple(used), [tok("i")], [comment()], True)
    assert n.used_variables == used and n.introduced_variables == [tok("i")]
    got = n.used_variables
    got.clear()
    assert n.used_variables == used
    k = tp.Node.WithBody(contains_fills=False, comments=[], introduced_variables=[], used_variables=[],
                         body=template(), end_tag=end_tag(), start_tag=start_tag())
    assert k.end_tag == end_tag() and k.start_tag == start_tag()
    assert type(tp.TemplateElement.Node(n)._0) is tp.Node.SelfClosing
    assert type(tp.TemplateElement.Node(k)._0) is tp.Node.WithBody


@pytest.mark.parametrize("make,msg", [
    (lambda: tp.Node.WithBody(start_tag(), end_tag(), self_closing(), [], [], [], False),
     cast("body", "Node_SelfClosing", "Template")),
    (lambda: tp.Node.WithBody(start_tag(), start_tag(), template(), [], [], [], False),
     cast("end_tag", "HtmlStartTag", "HtmlEndTag")),
    (lambda: tp.Node.WithBody(start_tag(), end_tag(), template(), "xy", [], [], False),
     "argument 'used_variables': Can't extract `str` to `Vec`"),
    (lambda: tp.Node.SelfClosing(start_tag(), [], None, [], False),
     cast("introduced_variables", "NoneType", "Sequence")),
    (lambda: tp.Node.SelfClosing(start_tag(), [], [], [], 1), cast("contains_fills", "int", "bool")),
    (lambda: tp.Node.SelfClosing(end_tag(), [], [], [], False), cast("start_tag", "HtmlEndTag", "HtmlStartTag")),
])
def test_node_errors(make, msg):
    with pytest.raises(TypeError) as info:
        make()
    assert str(info.value) == msg


# ---------------------------------------------------------------- Template and StaticNamedSlot

def test_templates():
    empty = template()
    assert (empty.elements, empty.comments, empty.used_variables, empty.slots) == ([], [], [], [])
    assert empty == template() and not (empty != template())
    slot = tp.StaticNamedSlot(tok("foo"), True)
    full = tp.Template((text_elem(), tp.TemplateElement.Node(with_body())), [comment()], [tok("x")], [slot])
    assert tp.Template(slots=[slot], used_variables=[tok("x")], comments=[comment()],
                       elements=[text_elem(), tp.TemplateElement.Node(with_body())]) == full
    els = full.elements
    assert [type(e) for e in els] == [tp.TemplateElement.Text, tp.TemplateElement.Node]
    assert els[0] is not full.elements[0]
    els.clear()
    assert len(full.elements) == 2
    assert full != template([text_elem()])
    # Deep difference inside a node's body is seen.
    a = template([tp.TemplateElement.Node(with_body(body=template([text_elem("a")])))])
    b = template([tp.TemplateElement.Node(with_body(body=template([text_elem("b")])))])
    assert a != b and a == template([tp.TemplateElement.Node(with_body(body=template([text_elem("a")])))])
    assert template() != "x" and template() == template()
    with pytest.raises(TypeError):
        template() < template()


@pytest.mark.parametrize("kwargs,msg", [
    (dict(elements=[self_closing()]), cast("elements", "Node_SelfClosing", "TemplateElement")),
    (dict(elements="ab"), "argument 'elements': Can't extract `str` to `Vec`"),
    (dict(elements=1), cast("elements", "int", "Sequence")),
    (dict(comments=None), cast("comments", "NoneType", "Sequence")),
    (dict(used_variables=[1]), cast("used_variables", "int", "Token")),
    (dict(slots=[tok()]), cast("slots", "Token", "StaticNamedSlot")),
])
def test_template_errors(kwargs, msg):
    args = dict(elements=[], comments=[], used_variables=[], slots=[])
    args.update(kwargs)
    with pytest.raises(TypeError) as info:
        tp.Template(**args)
    assert str(info.value) == msg


def test_static_named_slot():
    t = tok("foo")
    assert [tp.StaticNamedSlot(t, r).required for r in (None, True, False)] == [None, True, False]
    assert tp.StaticNamedSlot(t, None) != tp.StaticNamedSlot(t, False)
    assert tp.StaticNamedSlot(t, True) == tp.StaticNamedSlot(token=t, required=True)
    with pytest.raises(TypeError, match=r"^argument 'required': 'int' object cannot be cast as 'bool'$"):
        tp.StaticNamedSlot(t, 1)
    with pytest.raises(TypeError, match=r"^argument 'token': 'NoneType' object cannot be cast as 'Token'$"):
        tp.StaticNamedSlot(None, None)
