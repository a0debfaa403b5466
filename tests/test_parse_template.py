"""parse_template: arguments, the element tree, tokens and positions,
attributes, slots, fills, tag rules and variable scopes."""
import pytest

from nuvio_core._native import template_parser as tp
from _parse_util import line_col, options, parse_error, walk_tokens

NodeEl = tp.TemplateElement.Node
TextEl = tp.TemplateElement.Text
ExprEl = tp.TemplateElement.Expr


def contents(tokens):
    return [t.content for t in tokens]


def only_node(template, i=0):
    el = template.elements[i]
    assert isinstance(el, NodeEl)
    return el._0


# ---------------------------------------------------------------- arguments

def test_signature_and_docstring():
    assert tp.parse_template.__text_signature__ == "(input, lang=None, user_rules=None, *, options=None)"
    doc = tp.parse_template.__doc__
    assert doc.splitlines()[0] == "Parse a Nuvio template string into a Template AST."
    assert doc.endswith("- ValueError: If an unknown language is specified or a semantic error occurs.")
    assert '- lang (str, optional): Expression language. One of "python" (default),\n  "js", "php", "go", "rust".' in doc
    assert tp.parse_template.__module__ == "template_parser"
    assert "parse_template" in tp.__all__


@pytest.mark.parametrize("call,msg", [
    (lambda: tp.parse_template(), "parse_template() missing 1 required positional argument: 'input'"),
    (lambda: tp.parse_template("", None, None, None),
     "parse_template() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda: tp.parse_template("", language="x"), "parse_template() got an unexpected keyword argument 'language'"),
    (lambda: tp.parse_template("", input=""), "parse_template() got multiple values for argument 'input'"),
])
def test_binding_errors(call, msg):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == msg


@pytest.mark.parametrize("kwargs,msg", [
    ({"input": 1}, "argument 'input': 'int' object cannot be cast as 'str'"),
    ({"input": "", "lang": b"py"}, "argument 'lang': 'bytes' object cannot be cast as 'str'"),
    ({"input": "", "user_rules": []}, "argument 'user_rules': 'list' object cannot be cast as 'dict'"),
    ({"input": "", "user_rules": {1: tp.TagRules()}}, "argument 'user_rules': 'int' object cannot be cast as 'str'"),
    ({"input": "", "user_rules": {"a": {}}}, "argument 'user_rules': 'dict' object cannot be cast as 'TagRules'"),
    ({"input": "", "options": {}}, "argument 'options': 'dict' object cannot be cast as 'ParseOptions'"),
    # Argument conversions come before the language is resolved.
    ({"input": "", "lang": "x", "options": 1}, "argument 'options': 'int' object cannot be cast as 'ParseOptions'"),
    ({"input": 1, "lang": "x"}, "argument 'input': 'int' object cannot be cast as 'str'"),
])
def test_argument_type_errors(kwargs, msg):
    with pytest.raises(TypeError) as info:
        tp.parse_template(**kwargs)
    assert type(info.value) is TypeError and str(info.value) == msg
    assert not hasattr(info.value, "diagnostic")


def test_lone_surrogate_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        tp.parse_template("a\ud800")
    with pytest.raises(UnicodeEncodeError):
        tp.parse_template("", user_rules={"\udc00": tp.TagRules()})


def test_subclasses_are_accepted():
    class S(str):
        pass

    class D(dict):
        pass

    t = tp.parse_template(S("<n-card></n-card>"), S("python"), D({S("n-card"): tp.TagRules()}))
    assert only_node(t).start_tag.name.content == "n-card"
    with pytest.raises(SyntaxError):
        tp.parse_template("<n-card></n-card>", user_rules=D({"n-card": tp.TagRules(required_attrs=[["x"]])}))


@pytest.mark.parametrize("lang", ["Python", "", "python ", "JS", "ts"])
def test_unknown_language(lang):
    with pytest.raises(ValueError) as info:
        tp.parse_template("{{ x }}", lang)
    assert type(info.value) is ValueError
    assert str(info.value) == f"Unknown language: '{lang}'. Supported: python, js, php, go, rust"
    assert not hasattr(info.value, "diagnostic")


@pytest.mark.parametrize("lang", [None, "python", "php", "js", "javascript", "go", "rust"])
def test_empty_input_and_plain_text_for_every_language(lang):
    t = tp.parse_template("", lang)
    assert (t.elements, t.comments, t.used_variables, t.slots) == ([], [], [], [])
    assert tp.parse_template("", lang, options=tp.ParseOptions()) == t
    t = tp.parse_template("plain <b>text</b>", lang)
    assert isinstance(t.elements[0], TextEl)
    # The checks of the options still run on an empty input.
    e = parse_error("", lang=lang, options=options(offset=1))
    assert str(e) == "Parse error: Projected template range 1..1 is invalid for 0 root-source bytes"


def test_js_and_javascript_select_the_same_provider():
    a = parse_error("{{ x }}", lang="js")
    b = parse_error("{{ x }}", lang="javascript")
    assert str(a) == str(b)


def test_user_rules_are_only_read():
    rules = tp.TagRules(required_attrs=[["id"]])
    d = {"div": rules}
    tp.parse_template('<div id="a"></div>', user_rules=d)
    assert d == {"div": rules} and rules.required_attrs == [["id"]]


# ---------------------------------------------------------------- elements and nesting

def test_void_elements_open_nothing():
    for src in ["<br>", "<BR>", "<Img src=x>"]:
        t = tp.parse_template(src + "<p>after</p>")
        n = only_node(t)
        assert isinstance(n, tp.Node.SelfClosing)
        assert n.start_tag.is_self_closing is False
        assert only_node(t, 1).start_tag.name.content == "p"


@pytest.mark.parametrize("name", ["br\0", "b\0r", "IMG\0\0", "w\0br"])
def test_a_name_that_holds_a_nul_is_no_void_element(name):
    # A browser reads the NUL as U+FFFD: another name, whose element holds
    # what follows up to its end tag.
    t = tp.parse_template(f"<{name}><p>in</p></{name}>")
    n = only_node(t)
    assert isinstance(n, tp.Node.WithBody) and n.start_tag.name.content == name
    assert only_node(n.body).start_tag.name.content == "p"
    with pytest.raises(SyntaxError, match="Unclosed tag"):
        tp.parse_template(f"<{name}>x")


def test_void_start_tag_gets_only_its_own_comments():
    src = '<img {# own #} n-alt="a # c\n">'
    n = only_node(tp.parse_template(src))
    assert [c.value.content for c in n.comments] == [" own "]
    assert [c.value.content for c in n.start_tag.attrs[0].comments] == [" c"]
    closed = only_node(tp.parse_template('<img {# own #} n-alt="a # c\n"/>'))
    assert [c.value.content for c in closed.comments] == [" own ", " c"]
    assert [c.value.content for c in closed.start_tag.comments] == [" own "]


# The template's list holds every comment at any depth: those of a void
# element's attributes too (the node keeps only its tag's own), the tags of
# a raw block, and every level of templates nested in attribute values.
TEMPLATE_COMMENTS = [
    ("<hr n-x='<>{# c #}</>'>", ["{# c #}"]),
    ("<HR n-x='<>{# c #}</>'>", ["{# c #}"]),
    ("<img {# own #} n-alt='<b>{# c #}</b>' n-src='a # py\n'>", ["{# own #}", "{# c #}", "# py"]),
    ("<hr n-x='<><!-- h --></>'>", ["<!-- h -->"]),
    ("<br n-x='<>{# c #}</>' />", ["{# c #}"]),
    ("<p n-x='<>{# c #}</>'></p>", ["{# c #}"]),
    ("<n-Card n-title='<>{# c #}</>'/>", ["{# c #}"]),
    ("<n-Card><n-fill name='a'><hr n-x='<>{# c #}</>'></n-fill></n-Card>", ["{# c #}"]),
    ("<n-if cond='a'><hr n-x='<>{# c #}</>'></n-if><n-else><input n-x='<>{# d #}</>'></n-else>",
     ["{# c #}", "{# d #}"]),
    ("<title n-x='<>{# c #}</>'>{# d #}</title>", ["{# d #}", "{# c #}"]),
    ("<n-raw {# c #}>{# text #}</n-raw {# d #}>", ["{# d #}", "{# c #}"]),
    ("<hr n-x='<><hr n-y=\"<>{# c #}</>\"></>'>", ["{# c #}"]),
    ("<p n-x='<><hr n-y=\"<b>{# c #}</b>\"></>'></p>", ["{# c #}"]),
]


@pytest.mark.parametrize("src,expected", TEMPLATE_COMMENTS)
def test_template_lists_comments_at_every_depth(src, expected):
    t = tp.parse_template(src)
    assert [c.token.content for c in t.comments] == expected
    for c in t.comments:
        assert src.encode()[c.token.start_index:c.token.end_index].decode() == c.token.content


def test_void_element_node_keeps_only_its_tags_comments():
    n = only_node(tp.parse_template("<hr {# own #} n-x='<>{# c #}</>'>"))
    assert [c.token.content for c in n.comments] == ["{# own #}"]
    assert [c.token.content for c in n.start_tag.attrs[0].comments] == ["{# c #}"]


def test_end_tags_match_case_insensitively():
    n = only_node(tp.parse_template("<DIV>x</div>"))
    assert (n.start_tag.name.content, n.end_tag.name.content) == ("DIV", "div")
    assert str(parse_error("<d\u00e9v></D\u00c9V>")).endswith(
        "Mismatched tags: expected closing tag '</d\u00e9v>', found '</D\u00c9V>'")


def test_template_comment_inside_element_goes_to_the_root():
    t = tp.parse_template("<p>{# c #}{{ x # y\n}}</p>")
    p = only_node(t)
    assert [c.value.content for c in p.body.comments] == [" y"]
    assert [c.value.content for c in t.comments] == [" c ", " y"]
    assert [c.value.content for c in p.comments] == [" y"]


def test_html_comment_is_text_and_a_comment():
    t = tp.parse_template("a<!-- hi -->b")
    assert [type(e) for e in t.elements] == [TextEl, TextEl, TextEl]
    assert t.elements[1]._0.token.content == "<!-- hi -->"
    (c,) = t.comments
    assert (c.token.content, c.value.content, c.value.start_index) == ("<!-- hi -->", " hi ", 5)


def test_expression_tokens():
    t = tp.parse_template("{{ a + b }}")
    e = t.elements[0]._0
    assert (e.token.content, e.value.content) == ("{{ a + b }}", "a + b ")
    assert [(v.content, v.start_index, v.end_index, v.line_col) for v in e.used_variables] == [
        ("a", 3, 4, (1, 4)), ("b", 7, 8, (1, 8))]
    e = tp.parse_template("x\n{{\ta\n  + bb }}").elements[1]._0
    assert e.value.content == "a\n  + bb "
    assert [(v.content, v.line_col) for v in e.used_variables] == [("a", (2, 4)), ("bb", (3, 5))]


def test_expression_tokens_follow_the_template_line_rule():
    # Python ends a line at a lone carriage return; the tree does not.
    src = "{{ [a,\rb] # c\r}}\n{{ d }}"
    t = tp.parse_template(src)
    e = t.elements[0]._0
    assert [(v.content, v.start_index, v.line_col) for v in e.used_variables] == [
        ("a", 4, (1, 5)), ("b", 7, (1, 8))]
    assert [(c.token.content, c.token.line_col) for c in e.comments] == [("# c", (1, 11))]
    assert [(v.content, v.line_col) for v in t.used_variables] == [("a", (1, 5)), ("b", (1, 8)), ("d", (2, 4))]


def test_expression_comments_follow_spacing():
    e = tp.parse_template("{{ a # one\n }}").elements[0]._0
    assert [(c.token.content, c.value.content, c.token.line_col) for c in e.comments] == [
        ("# one", " one", (1, 6))]


def test_text_containers_and_raw_blocks():
    t = tp.parse_template("<script>var a = 1 < 2; {{ x }}{# c #}</script>")
    s = only_node(t)
    assert [type(e) for e in s.body.elements] == [TextEl, ExprEl]
    assert contents(s.body.used_variables) == ["x"]
    assert [c.value.content for c in s.body.comments] == [" c "]
    raw = only_node(tp.parse_template('<n-raw>{{ x }}{# c #}<b></n-raw>'))
    assert [e._0.token.content for e in raw.body.elements] == ["{{ x }}{# c #}<b>"]
    assert raw.used_variables == [] and raw.comments == [] and raw.introduced_variables == []


def test_nesting_up_to_the_limit():
    depth = 256
    t = tp.parse_template("<i>" * depth + "x" + "</i>" * depth)
    n = only_node(t)
    for _ in range(depth - 1):
        n = only_node(n.body)
    assert n.body.elements[0]._0.token.content == "x"
    e = parse_error("<i>" * (depth + 1))
    assert (e.diagnostic.start_index, e.diagnostic.end_index) == (3 * depth, 3 * depth + 3)


# ---------------------------------------------------------------- tokens and positions

def check_tokens(template, root):
    raw = root.encode()
    tokens = list(walk_tokens(template))
    assert tokens
    for t in tokens:
        assert raw[t.start_index:t.end_index].decode() == t.content
        assert t.line_col == line_col(root, t.start_index), t
    return tokens


SAMPLE = ('<ul class="l\u00e9">\r\n  <n-for each="(a, *r\u00e9st) in items\r\n if a">\r\n'
          '    <li n-title="{{ a }}" data-x=\'\u4e2d\'>{{ a.b + r\u00e9st }}{# c\u00e9 #}</li>\r\n'
          '  </n-for>\r\n  <!-- \U0001F600 -->\r\n  <n-slot name="s\u00e9" required/>\r\n</ul>')


def test_tokens_across_crlf_and_multibyte_characters():
    t = tp.parse_template(SAMPLE)
    tokens = check_tokens(t, SAMPLE)
    by_content = {tok.content: tok for tok in tokens}
    assert by_content["r\u00e9st"].line_col == (2, 21)
    assert by_content["items"].start_index == SAMPLE.encode().index(b"items")
    assert t.slots[0].token.content == "s\u00e9"


def test_tokens_with_a_source_offset_and_a_root_source():
    prefix = "\u00e9\u00e9\r\nhead\n  "
    root = prefix + SAMPLE + "\ntail"
    offset = len(prefix.encode())
    t = tp.parse_template(SAMPLE, options=options(offset=offset, root=root))
    tokens = check_tokens(t, root)
    assert min(tok.start_index for tok in tokens) == offset
    assert only_node(t).start_tag.token.line_col == (3, 3)
    # Errors are placed in the root as well.
    e = parse_error("{{", options=options(offset=offset, root=prefix + "{{"))
    assert (e.diagnostic.start_index, e.diagnostic.start_line, e.diagnostic.start_column) == (
        offset + 2, 3, 5)
    assert e.diagnostic.message.startswith("Parse error:  --> 3:5\n")


def test_syntax_error_in_the_first_byte_at_a_source_offset():
    e = parse_error("{{", options=options(offset=10, root="0123456789{{"))
    d = e.diagnostic
    assert (d.start_index, d.start_line, d.start_column) == (12, 1, 13)
    e = parse_error("<a>", options=options(offset=10, root="01234\n6789<a>"))
    d = e.diagnostic
    assert (d.start_index, d.end_index, d.start_line, d.start_column) == (10, 13, 2, 5)


# ---------------------------------------------------------------- attributes

def attrs_of(src):
    return only_node(tp.parse_template(src)).start_tag.attrs


def test_attribute_values_and_kinds():
    a, b, c, d = attrs_of('<div class="a b" width=10 hidden n-if="x > 1"></div>')
    assert (a.kind, a.value.content, a.inner_value.content, a.quote_char) == (
        tp.HtmlAttrKind.Static, '"a b"', "a b", '"')
    assert (a.inner_value.start_index, a.inner_value.end_index) == (
        a.value.start_index + 1, a.value.end_index - 1)
    assert (b.quote_char, b.inner_value, b.value.content) == (None, b.value, "10")
    assert (c.value, c.inner_value, c.quote_char, c.kind) == (None, None, None, tp.HtmlAttrKind.Static)
    assert d.kind == tp.HtmlAttrKind.Expression and contents(d.used_variables) == ["x"]
    key, ign = attrs_of('<div #n-key="item.id" #n-ignore></div>')
    assert key.kind == ign.kind == tp.HtmlAttrKind.Meta
    assert contents(key.used_variables) == ["item"] and ign.value is None
    (s,) = attrs_of("<div a='x\ny'></div>")
    assert (s.quote_char, s.inner_value.line_col) == ("'", (1, 9))


def test_template_valued_attributes():
    (a,) = attrs_of('<div n-label="<>Hi {{ name }}</>"></div>')
    assert a.kind == tp.HtmlAttrKind.Template
    assert contents(a.used_variables) == ["name"]
    assert a.used_variables[0].start_index == len('<div n-label="<>Hi {{ ')
    (a,) = attrs_of('<div n-label="<></>"></div>')
    assert a.kind == tp.HtmlAttrKind.Template and a.used_variables == []
    # Markup: a last element that is an end tag, a self-closing or void tag.
    for value in ["<b>t</b>", "  <br>", "<i/>", "<title>x</title>"]:
        (a,) = attrs_of(f'<p n-label="{value}"></p>')
        assert a.kind == tp.HtmlAttrKind.Template, value
    # Anything else is an expression (an unclosed start tag last, "<" and a
    # space, no leading "<").
    for value in ["<div>", "< b"]:
        assert "Failed to parse expression" in str(parse_error(f'<p n-label="{value}"></p>'))
    (a,) = attrs_of('<p n-label="x < y"></p>')
    assert a.kind == tp.HtmlAttrKind.Expression and contents(a.used_variables) == ["x", "y"]


def test_nested_template_slots_come_after_earlier_attributes():
    t = tp.parse_template('<div n-a="<><n-slot name=\'a\'/></>" n-b="<><n-slot name=\'b\'/></>"></div>'
                          '<n-slot name="c"/>')
    assert contents(s.token for s in t.slots) == ["a", "b", "c"]


def test_n_if_condition_and_n_for_attribute():
    (c,) = attrs_of('<n-if cond="x.y">a</n-if>')
    assert c.kind == tp.HtmlAttrKind.Expression and contents(c.used_variables) == ["x"]
    (c,) = attrs_of('<n-if cond="  ">a</n-if>')
    assert c.kind == tp.HtmlAttrKind.Static and c.used_variables == []
    li = only_node(tp.parse_template('<li n-for="item in items">{{ item }}</li>'))
    assert contents(li.introduced_variables) == ["item"]
    assert li.start_tag.attrs[0].kind == tp.HtmlAttrKind.Expression
    assert contents(li.start_tag.attrs[0].used_variables) == ["items"]


# ---------------------------------------------------------------- fill-data bindings

def fill_attrs(binding_attrs):
    t = tp.parse_template(f'<n-component is="c"><n-fill name="s" {binding_attrs}></n-fill></n-component>')
    return only_node(only_node(t).body)


def test_fill_binding_forms():
    f = fill_attrs('data="data"')
    p = f.start_tag.attrs[1].fill_data_pattern
    assert (p.whole.content, p.fields, p.rest) == ("data", [], None)
    assert contents(f.introduced_variables) == ["data"]
    assert f.start_tag.attrs[1].kind == tp.HtmlAttrKind.Static
    f = fill_attrs('data="{ a, b as c, **rest }"')
    p = f.start_tag.attrs[1].fill_data_pattern
    assert [(x.source.content, x.target.content) for x in p.fields] == [("a", "a"), ("b", "c")]
    assert p.fields[0].source == p.fields[0].target
    assert (p.whole, p.rest.content, p.token.content) == (None, "rest", "{ a, b as c, **rest }")
    assert contents(f.introduced_variables) == ["a", "c", "rest"]
    assert fill_attrs('data="{a,}"').start_tag.attrs[1].fill_data_pattern.fields[0].source.content == "a"
    assert contents(fill_attrs('data="{ a as a }"').introduced_variables) == ["a"]


def test_fill_binding_positions_across_lines():
    src = '<n-component is="c">\n\n<n-fill name="s"   data="{ a,\n   b as c }"></n-fill></n-component>'
    t = tp.parse_template(src)
    f = [e._0 for e in only_node(t).body.elements if isinstance(e, NodeEl)][0]
    fields = f.start_tag.attrs[1].fill_data_pattern.fields
    raw = src.encode()
    for tok in [fields[0].source, fields[1].source, fields[1].target]:
        assert raw[tok.start_index:tok.end_index].decode() == tok.content
        assert tok.line_col == line_col(src, tok.start_index)
    assert fields[0].source.line_col == (3, 28) and fields[1].source.line_col == (4, 4)


@pytest.mark.parametrize("attrs,introduced", [
    ('fallback="fb" data="{ x }"', ["fb", "x"]),
    ('data="{ x }" fallback="fb"', ["x", "fb"]),
    ('data="{ x }" n-bind="more"', []),
    ('n-bind="more" data="{ x }"', ["x"]),
])
def test_fill_introduced_variables(attrs, introduced):
    assert contents(fill_attrs(attrs).introduced_variables) == introduced


def test_n_bind_passes_on_fill_and_slot():
    fill_attrs('n-bind="x"')
    tp.parse_template('<n-slot n-bind="x"></n-slot>')


# ---------------------------------------------------------------- slots and fills

def test_static_slots():
    t = tp.parse_template("<n-slot name=\"a\"><n-slot name='b'/></n-slot>")
    assert contents(s.token for s in t.slots) == ["a", "b"]
    assert contents(s.token for s in only_node(t).body.slots) == ["b"]
    (s,) = tp.parse_template("x<n-slot/>").slots
    assert (s.token.content, s.token.start_index, s.token.end_index, s.required) == ("default", 1, 10, False)
    assert tp.parse_template('<n-slot name="a" required/>').slots[0].required is True
    assert tp.parse_template('<n-slot name="a" n-bind="x"/>').slots == []
    (s,) = tp.parse_template('<n-slot n-bind="x" name="a"/>').slots
    assert (s.token.content, s.required) == ("a", None)
    assert tp.parse_template('<n-slot n-name="x"/>').slots == []


def test_contains_fills():
    t = tp.parse_template('<n-component is="c"><n-if cond="x"><n-fill name="a"></n-fill></n-if>'
                          '<n-else><n-for each="i in xs"><n-fill name="a"></n-fill></n-for></n-else>'
                          '</n-component><n-component is="d"><div></div></n-component>')
    assert only_node(t).contains_fills is True
    assert only_node(t, 1).contains_fills is False
    inner = only_node(only_node(t).body)
    assert inner.contains_fills is True


def test_fills_in_branches_and_loops():
    ok = [
        '<n-component is="c"><n-if cond="x"><n-fill name="a"></n-fill></n-if><n-else><n-fill name="a"></n-fill></n-else></n-component>',
        '<n-component is="c"><n-fill name="a"></n-fill><n-if cond="x"><n-fill name="a"></n-fill></n-if></n-component>',
        '<n-component is="c">\n  <n-fill name="a"></n-fill>\n  {# c #}\n  <n-fill name="b"></n-fill>\n</n-component>',
        '<n-element is="div">plain</n-element>',
        '<n-element IS="div"></n-element>',
        '<n-component n-bind="x"></n-component>',
    ]
    for src in ok:
        tp.parse_template(src)


def test_foreign_content_that_may_control_the_body():
    pre = '<n-component is="c"><n-fill name="a"></n-fill>'
    src = pre + "{x}</n-component>"
    span = tp.ForeignSpan(len(pre), len(pre) + 3, "p", 0, True)
    t = tp.parse_template(src, options=tp.ParseOptions([span]))
    assert only_node(t).contains_fills is True


def test_required_slots_with_static_and_dynamic_fills():
    rules = {"n-card": tp.TagRules(required_slots=["header", "footer"])}
    tp.parse_template('<n-card><n-fill name="header"></n-fill><n-fill n-name="x"></n-fill></n-card>',
                      user_rules=rules)
    e = parse_error('<n-card><n-fill n-name="x"></n-fill></n-card>', user_rules=rules)
    assert str(e).endswith("requires 2 slot(s), but only 1 <n-fill> tag(s) were provided.")
    # A dynamic fill inside a loop lifts the requirement.
    tp.parse_template('<n-card><n-for each="i in xs"><n-fill n-name="i"></n-fill></n-for></n-card>',
                      user_rules=rules)
    one = {"n-card": tp.TagRules(required_slots=["default"])}
    tp.parse_template("<n-card>plain</n-card>", user_rules=one)


def test_slot_data_fields():
    rules = {"n-table": tp.TagRules(slot_data_fields={"row": ["item", "index"]})}
    base = '<n-table><n-fill name="row" {}></n-fill></n-table>'
    tp.parse_template(base.format('data="{ item }"'), user_rules=rules)
    tp.parse_template(base.format('data="whole"'), user_rules=rules)
    tp.parse_template(base.format('data="{ value }" n-bind="x"'), user_rules=rules)
    e = parse_error(base.format('data="{ value }"'), user_rules=rules)
    assert str(e).endswith("does not expose a slot-data field named 'value'. Available fields: item, index.")


# ---------------------------------------------------------------- tag rules

def test_user_rule_keys():
    rules = tp.TagRules(allowed_attrs=[["id"]])
    for name in ["div", "DIV", "Div"]:
        e = parse_error(f'<{name} class="x"></{name}>', user_rules={"div": rules})
        assert str(e).endswith(f"Tag '<{name}>' can only have the following attributes: 'id'. "
                               "Found invalid attributes: class.")
    # A key with upper-case letters never applies; a built-in tag keeps its rules.
    tp.parse_template('<div class="x"></div>', user_rules={"Div": rules})
    tp.parse_template('<n-component is="c" class="x"></n-component>', user_rules={"n-component": rules})
    # Keys compare exactly with the rule names, also on HTML elements.
    e = parse_error('<div ID="x"></div>', user_rules={"div": rules})
    assert "Found invalid attributes: ID." in str(e)
    # A long list of allowed names (searched another way) gives the same
    # verdicts, in the same order.
    many = tp.TagRules(allowed_attrs=[[f"a{i}" for i in range(10)], [f"b{i}" for i in range(10)]])
    tp.parse_template('<div a3="1" b9="2"></div>', user_rules={"div": many})
    e = parse_error('<div z="1" a3="1" y="2"></div>', user_rules={"div": many})
    assert str(e).endswith("'a0', 'a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9', 'b0', 'b1', 'b2', "
                           "'b3', 'b4', 'b5', 'b6', 'b7', 'b8', 'b9'. Found invalid attributes: z, y.")


def test_event_keys_and_props_on_components():
    rules = {"n-card": tp.TagRules(allowed_attrs=[["title"]], required_attrs=[["title"]])}
    tp.parse_template('<n-card title="t" @click="f" n-@click="g" x-on:hover="h" $n-props="{a}"></n-card>',
                      user_rules=rules)
    e = parse_error('<div @click="f"></div>', user_rules={"div": tp.TagRules(allowed_attrs=[])})
    assert "Found invalid attributes: @click." in str(e)
    tp.parse_template('<n-card title="t" n-$n-props="p"></n-card>', user_rules=rules)
    # Bare, it is a dynamic attribute without a value.
    e = parse_error('<n-card title="t" n-$n-props></n-card>', user_rules=rules)
    assert "Dynamic attribute 'n-$n-props' must have a non-empty value." in str(e)


def test_logical_attribute_exemptions():
    tp.parse_template('<div class="a" n-class="b" style="c" n-style="d"></div>')
    e = parse_error('<n-card class="a" n-class="b"></n-card>')
    assert "provide the same logical attribute 'class'" in str(e)
    tp.parse_template('<n-card title="a" TITLE="b"></n-card>')
    tp.parse_template('<div n-bind="a" n-bind="b" n-bind="c"></div>')
    tp.parse_template('<div n-if="a" n-for="x in xs"></div>')


def test_directive_order():
    for src in ['<n-if cond="a">1</n-if>\n  <n-else>2</n-else>',
                '<n-if cond="a">1</n-if>{# c #} <n-elif cond="b">2</n-elif><n-else>3</n-else>',
                '<p n-if="a">1</p><p n-else>2</p>',
                '<n-for each="x in xs">1</n-for><n-empty>2</n-empty>']:
        tp.parse_template(src)


# ---------------------------------------------------------------- variable scopes

def test_used_variables_are_not_deduplicated():
    assert contents(tp.parse_template("{{ a }}{{ a }}").used_variables) == ["a", "a"]


def test_used_variables_of_a_loop():
    t = tp.parse_template('<n-for each="item in items">{{ item }}{{ title }}</n-for>')
    n = only_node(t)
    assert contents(n.body.used_variables) == ["item", "title"]
    assert contents(n.used_variables) == ["title", "items"]
    assert contents(t.used_variables) == ["title", "items"]


def test_used_variables_of_an_element_loop():
    t = tp.parse_template('<li n-for="x in xs" class="{{ x }}" n-class="x.c" n-if="ok">{{ x }}{{ y }}</li>')
    n = only_node(t)
    assert contents(n.used_variables) == ["y", "xs", "ok"]
    # A structural loop keeps its attributes' lists as they are.
    t = tp.parse_template('<n-for each="x in xs" >{{ x }}</n-for>')
    assert contents(only_node(t).used_variables) == ["xs"]


def test_scopes_do_not_leak_between_siblings():
    tp.parse_template('<n-for each="x in xs">{{ x }}</n-for><n-for each="x in ys">{{ x }}</n-for>')
    tp.parse_template('<div n-label="<><n-for each=\'x in xs\'>a</n-for></>"></div>'
                      '<n-for each="x in ys">{{ x }}</n-for>')


@pytest.mark.parametrize("wrap", ["{}", "<div><p>{}</p></div>", "<n-if cond='y'>{}</n-if>"])
def test_nested_template_bindings_are_checked_at_any_depth(wrap):
    for host in ["<b n-label=\"<><n-for each='x in xs'>a</n-for></>\"></b>",
                 "<br n-label=\"<><n-for each='x in xs'>a</n-for></>\">"]:
        e = parse_error("{{ x }}" + wrap.format(host))
        assert "Cannot define variable 'x' in nested template attribute" in str(e)
        tp.parse_template("{{ z }}" + wrap.format(host))
    e = parse_error("{{ x }}" + wrap.format('<n-for each="x in xs">a</n-for>'))
    assert "Cannot define variable 'x' in tag '<n-for>'" in str(e)


def test_fullwidth_names_normalise_alike():
    e = parse_error('<n-for each="\uff58 in xs">a</n-for>{{ x }}')
    assert "Cannot define variable '\uff58' in tag '<n-for>'" in str(e)
    t = tp.parse_template('<n-for each="\uff58 in xs">{{ x }}</n-for>')
    assert contents(t.used_variables) == ["xs"]
