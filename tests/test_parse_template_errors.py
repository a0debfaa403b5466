"""Every parse failure that template text can trigger: exception type,
diagnostic code, message and the six positions, one row per message.

Each row names the source, the keyword arguments of parse_template, the
exception type, the message (the cause for a syntax error, the whole text for
a value error) and where the error lies: a substring of the source (with its
occurrence), an explicit byte position or span, or None for value errors.
Positions are checked against an independent model of the line/column rules.
"""
import pytest

from nuvio_core._native import template_parser as tp
from _parse_util import end_line_col, line_col, options, span_of

S, V = SyntaxError, ValueError
FS = "FOREIGN_SPAN_UNSUPPORTED_POSITION: "
C = '<n-component is="c">'
EC = "</n-component>"


def fill(attrs="", body=""):
    return f"<n-fill {attrs}>{body}</n-fill>"


def rules(**kw):
    return {"user_rules": {"n-card": tp.TagRules(**kw)}}


def opt(*spans, offset=0, root=None):
    return {"options": options(spans, offset, root)}


ROWS = [
    # ---- driver
    ("grammar", "ab {{ x", {}, S,
     "Failed to parse template: expected python_comment, python_str_triple_double, "
     "python_str_triple_single, python_str_double, python_str_single, or python_other_char", 7),
    ("grammar-comment-open", "<!--", {}, S,
     "Failed to parse template: expected html_raw_tag_name, html_script_tag_name, "
     "html_style_tag_name, html_textarea_tag_name, html_title_tag_name, or html_tag_name", 1),
    ("expression-in-foreign", "a{{ x }}b", opt((4, 5, "p")), S,
     FS + "foreign source must own the complete template expression", "{{ x }}"),
    ("closing-without-opening", "<br></br>", {}, S,
     "Unexpected closing tag '</br>': no matching opening tag", "</br>"),
    ("mismatched", "<a><b></a>", {}, S,
     "Mismatched tags: expected closing tag '</b>', found '</a>'", "</a>"),
    ("unclosed", "<div>\n  <span>", {}, S,
     "Unclosed tag <span>: expected </span> before end of template", "<span>"),
    ("nesting-limit", "<i>" * 257, {}, S, "Elements are nested more than 256 levels deep",
     (256 * 3, 257 * 3)),
    ("unowned-span", "<div >x</div >", opt((12, 13, "p")), S,
     FS + 'provider "p" span 12..13 has no supported Nuvio source owner', (12, 13)),
    # ---- element bodies
    ("expression-in-foreign-title", "<title>{{ x }}</title>", opt((10, 11, "p")), S,
     FS + "foreign source must own the complete template expression", "{{ x }}"),
    # ---- tags
    ("reserved-self-closing", "<n-raw/>", {}, S,
     "Tag name 'n-raw' is reserved and cannot be used as a regular HTML tag. Use the special "
     "syntax instead.", "n-raw"),
    ("reserved-unclosed-raw", "<n-raw>x", {}, S,
     "Tag name 'n-raw' is reserved and cannot be used as a regular HTML tag. Use the special "
     "syntax instead.", "n-raw"),
    ("end-tag-attribute", '<div></div class="x">', {}, S,
     "html_end_tag must not contain any attributes", 'class="x"'),
    # ---- tag-level attribute rules and fill-data bindings
    ("n-bind-on-n-if", '<n-if n-bind="attrs" cond="x">a</n-if>', {}, S,
     "'n-bind' is not supported directly on '<n-if>'. Put the spread on an element or component "
     "inside it, or write control flow on the spread host (for example, '<div n-if=\"...\" "
     "n-bind=\"...\">').", 'n-bind="attrs"'),
    ("n-for-without-each", "<n-for>x</n-for>", {}, S,
     "Tag '<n-for>' must have an 'each' attribute.", "<n-for>"),
    ("n-for-bare-each", "<n-for each>x</n-for>", {}, S,
     "Tag '<n-for>' attribute 'each' must have a value.", "each"),
    ("binding-invalid", C + fill('name="a" data="a b"') + EC, {}, S,
     "Invalid <n-fill> data binding. Use a variable name or one-level destructuring such as "
     "'{ root_attrs, table_attrs as inner_table_attrs, **rest }'.", "a b"),
    ("binding-read-twice", C + fill('name="a" data="{ a, a as b }"') + EC, {}, S,
     "Cannot read slot-data field 'a' more than once in a <n-fill> data binding.", ("a as b", 0, 1)),
    ("binding-define-twice", C + fill('name="a" data="{ a as x, b as x }"') + EC, {}, S,
     "Cannot define variable 'x' more than once in a <n-fill> data binding.", ("x", 1)),
    ("binding-rest-defines-twice", C + fill('name="a" data="{ r, **r }"') + EC, {}, S,
     "Cannot define variable 'r' more than once in a <n-fill> data binding.", ("r", 1)),
    ("binding-rest-not-last", C + fill('name="a" data="{ **rest, a }"') + EC, {}, S,
     "The '**rest' binding must be the last item in a <n-fill> data binding.", "rest"),
    ("binding-identifier", C + fill('name="a" data="{ class }"') + EC, {}, S,
     "<n-fill> data bindings require valid Python identifiers, got class.", ("class", 0)),
    ("binding-constant", C + fill('name="a" data="None"') + EC, {}, S,
     "<n-fill> data bindings require valid Python identifiers, got None.", "None"),
    # ---- foreign spans: projection (value errors)
    ("projection-overflow", "abc", opt(offset=2**64 - 1), V,
     "Projected template source range overflows uint64_t", None),
    ("projection-range", "abc", opt(offset=1, root="\u00e9abc"), V,
     "Projected template range 1..4 is invalid for 5 root-source bytes", None),
    ("projection-range-no-root", "abc", opt(offset=1), V,
     "Projected template range 1..4 is invalid for 3 root-source bytes", None),
    ("projection-mismatch", "abc", opt(offset=1, root="xabd"), V,
     "Projected template input does not match root_source bytes 1..4", None),
    ("span-provider", "abc", opt((1, 9, "")), V,
     "Foreign span provider must be a non-empty string", None),
    ("span-order", "abc", opt((2, 2, "p")), V,
     'Foreign span for provider "p" must satisfy start_byte < end_byte, got 2..2', None),
    ("span-bounds", "abc", opt((2, 6, "p")), V,
     'Foreign span for provider "p" is out of bounds for 3 source bytes: 2..6', None),
    ("span-boundaries", "\u00e9a", opt((1, 3, "p")), V,
     'Foreign span for provider "p" must begin and end on UTF-8 boundaries: 1..3', None),
    ("span-outside", "abc", opt((0, 1, "p"), offset=1, root="xabc"), V,
     'Foreign span for provider "p" falls outside projected template bytes 1..4: 0..1', None),
    ("span-duplicate", "abcd", opt((0, 1, 'q"'), (2, 3, 'q"')), V,
     'Foreign span claim ID is duplicated for provider "q\\"", ordinal 0', None),
    ("span-overlap", "abcdefgh", opt((2, 6, "a"), (4, 8, "b")), V,
     'Foreign spans overlap: provider "a" owns 2..6, provider "b" owns 4..8', None),
    # ---- foreign spans: placement
    ("span-partial-attribute", '<div ab="1">x</div>', opt((6, 7, "p")), S,
     FS + "foreign source cannot own a tag name, attribute name, or partial attribute", (6, 7)),
    ("span-component-inputs", "<n-component is='c'  x='1'>y</n-component>", opt((20, 21, "p")),
     S, FS + "foreign source cannot create or remove component inputs between attributes",
     (20, 21)),
    ("span-raw-start-tag", "<div a='12' n-b='x'>x</div>", opt((9, 10, "p")), S,
     FS + "a foreign raw start tag cannot also use Nuvio dynamic or extension-owned attributes",
     (9, 10)),
    ("span-raw-start-tag-key", "<div a='1'  @n-click='x'>y</div>", opt((11, 12, "p")), S,
     FS + "a foreign raw start tag cannot also use Nuvio dynamic or extension-owned attributes",
     (11, 12)),
    ("span-self-closing", "<div a='1'  b='2'/>", opt((11, 12, "p")), S,
     FS + "foreign source on a non-void self-closing tag would bypass Nuvio's expansion "
     "semantics", (11, 12)),
    ("span-owns-tag-name", "<script><b{x}</script>", opt((10, 13, "p")), S,
     FS + 'provider "p" span 10..13 cannot own a tag name', (10, 13)),
    # ---- structural tags and directives
    ("prefix-case", "<N-Card></N-Card>", {}, S,
     "Nuvio component tag prefixes are lowercase. Write '<n-Card>' instead of '<N-Card>'.",
     "N-Card"),
    ("structural-case", '<n-IF cond="x">a</n-IF>', {}, S,
     "Reserved Nuvio structural tags are lowercase. Write '<n-if>' instead of '<n-IF>'.",
     "n-IF"),
    ("structural-case-end", '<n-if cond="x">a</n-IF>', {}, S,
     "Reserved Nuvio structural tags are lowercase. Write '</n-if>' instead of '</n-IF>'.",
     "n-IF"),
    ("fill-at-root", fill('name="a"'), {}, S,
     "Tag '<n-fill>' must be inside a component tag (e.g., '<n-component>' or '<n-MyComp>').",
     '<n-fill name="a">'),
    ("fill-in-div", "<div>" + fill('name="a"') + "</div>", {}, S,
     "Tag '<n-fill>' cannot be inside '<div>'. It must be inside a component tag (e.g., "
     "'<n-component>' or '<n-MyComp>').", '<n-fill name="a">'),
    ("props-case", '<n-card $N-props="x"></n-card>', {}, S,
     "Nuvio client directive names are lowercase. Write '$n-props' or 'n-$n-props' instead of "
     "'$N-props'.", '$N-props="x"'),
    ("props-empty", "<n-card $n-props></n-card>", {}, S,
     "'$n-props' must have a non-empty client expression value, e.g. "
     "$n-props=\"{ theme: currentTheme }\".", "$n-props"),
    ("props-on-div", '<p>\n <div $n-props="x"></div></p>', {}, S,
     "'$n-props' is not supported on '<div>' (line 2, column 7). It is a client props directive "
     "and belongs on a Nuvio component tag, including '<n-component>'.", '$n-props="x"'),
    ("props-on-element", '<n-element is="p" n-$n-props="x"></n-element>', {}, S,
     "'n-$n-props' is not supported on '<n-element>' (line 1, column 19). It is a client props "
     "directive and belongs on a Nuvio component tag, including '<n-component>'.",
     'n-$n-props="x"'),
    ("ignore-on-structural", '<n-if cond="x" #n-ignore>a</n-if>', {}, S,
     "'#n-ignore' is not supported on '<n-if>' (line 1, column 16). It belongs on a plain HTML "
     "element (the ignored subtree) or on a component tag (the ignored component range).",
     "#n-ignore"),
    ("key-on-structural", '<n-for each="x in xs" #n-key="x">a</n-for>', {}, S,
     "'#n-key' is not supported on '<n-for>' (line 1, column 23). It belongs on a plain HTML "
     "element (the morph pairing key) or on a component tag (the key of the child instance).",
     '#n-key="x"'),
    ("duplicate-attribute", '<div title="a" TITLE="b"></div>', {}, S,
     "Duplicate attribute 'TITLE' found. Each attribute name can only appear once (except "
     "'n-bind').", 'TITLE="b"'),
    ("logical-attribute", '<div title="a" n-title="b"></div>', {}, S,
     "Attributes 'title' and 'n-title' provide the same logical attribute 'title'. Choose one "
     "explicit spelling; use 'n-bind' for values supplied dynamically.", 'n-title="b"'),
    # Past sixteen names the checks keep their names in a hash map.
    ("duplicate-attribute-many", "<div " + " ".join(f"a{i}" for i in range(20)) + ' Title="a" TITLE="b"></div>',
     {}, S, "Duplicate attribute 'TITLE' found. Each attribute name can only appear once (except "
     "'n-bind').", 'TITLE="b"'),
    ("logical-attribute-many", "<div " + " ".join(f"a{i}" for i in range(20)) + ' Title="a" n-TITLE="b"></div>',
     {}, S, "Attributes 'Title' and 'n-TITLE' provide the same logical attribute 'title'. Choose one "
     "explicit spelling; use 'n-bind' for values supplied dynamically.", 'n-TITLE="b"'),
    ("logical-attribute-component", '<n-Card Title="a" n-Title="b"></n-Card>', {}, S,
     "Attributes 'Title' and 'n-Title' provide the same logical attribute 'Title'. Choose one "
     "explicit spelling; use 'n-bind' for values supplied dynamically.", 'n-Title="b"'),
    ("two-if-group", '<div n-if="a" n-else></div>', {}, S,
     "Cannot have both 'n-if' and 'n-else' attributes on the same tag. Only one control flow "
     "attribute from the group [n-if, n-elif, n-else] is allowed.", "n-else"),
    ("two-for-group", '<div n-for="x in xs" n-empty></div>', {}, S,
     "Cannot have both 'n-for' and 'n-empty' attributes on the same tag. Only one control flow "
     "attribute from the group [n-for, n-empty] is allowed.", "n-empty"),
    ("if-with-empty", '<div n-elif="a" n-empty></div>', {}, S,
     "Cannot have 'n-elif' together with 'n-empty'. 'n-elif' has higher priority and will wrap "
     "the content before 'n-empty'.", "n-empty"),
    ("static-is-empty", '<n-component is=" "></n-component>', {}, S,
     "Tag '<n-component>' static 'is' must have a non-empty value.", 'is=" "'),
    ("static-name-empty", '<n-slot name=""></n-slot>', {}, S,
     "Tag '<n-slot>' static 'name' must have a non-empty value.", 'name=""'),
    ("bind-template", '<div n-bind="<>x</>"></div>', {}, S,
     "'n-bind' must be an expression that resolves to a mapping; template values are not "
     "allowed.", 'n-bind="<>x</>"'),
    ("n-is-template", '<n-component n-is="<b>x</b>"></n-component>', {}, S,
     "'n-is' on '<n-component>' must be an expression; template values are not allowed.",
     'n-is="<b>x</b>"'),
    ("control-flow-empty-value", '<div n-if=" "></div>', {}, S,
     "'n-if' attribute must have a non-empty value.", 'n-if=" "'),
    ("dynamic-empty-value", "<input n-disabled>", {}, S,
     "Dynamic attribute 'n-disabled' must have a non-empty value. Write 'disabled' for a static "
     "boolean attribute, or give it an expression: n-disabled=\"...\".", "n-disabled"),
    ("else-first", "<n-else>a</n-else>", {}, S,
     "Tag '<n-else>' must follow one of: <n-if>, <n-elif>. No previous tag found.", "<n-else>"),
    ("else-after-text", '<n-if cond="x">a</n-if>text<n-else>b</n-else>', {}, S,
     "Tag '<n-else>' must follow one of: <n-if>, <n-elif>. Found other content in between.",
     "<n-else>"),
    ("else-after-comment", '<n-if cond="x">a</n-if><!-- c --><n-else>b</n-else>', {}, S,
     "Tag '<n-else>' must follow one of: <n-if>, <n-elif>. Found other content in between.",
     "<n-else>"),
    ("empty-after-if", '<n-if cond="x">a</n-if> <n-empty>b</n-empty>', {}, S,
     "Tag '<n-empty>' must follow one of: <n-for>. Found '<n-if>' instead.", "<n-empty>"),
    ("fill-then-tag", C + fill('name="a"') + "<p>x</p>" + EC, {}, S,
     "Tag '<p>' cannot follow '<n-fill>' here. '<n-fill>' (and control flow) tags must be "
     "grouped together, not mixed with other tags.", "<p>"),
    ("tag-then-fill", C + "<p>x</p>" + fill('name="a"') + EC, {}, S,
     "Tag '<n-fill>' cannot follow '<p>' here. '<n-fill>' (and control flow) tags must be "
     "grouped together, not mixed with other tags.", '<n-fill name="a">'),
    ("control-flow-sibling", C + fill('name="a"') + '<n-if cond="x"><p>y</p></n-if>' + EC, {}, S,
     "Control flow tag '<n-if>' is a sibling of '<n-fill>' but contains non-fill content. When "
     "mixed with '<n-fill>' tags, control flow tags must contain only '<n-fill>' or other "
     "control flow tags.", '<n-if cond="x">'),
    ("control-flow-sibling-prev", C + '<n-if cond="x"><p>y</p></n-if>' + fill('name="a"') + EC,
     {}, S,
     "Control flow tag '<n-if>' is a sibling of '<n-fill>' but contains non-fill content. When "
     "mixed with '<n-fill>' tags, control flow tags must contain only '<n-fill>' or other "
     "control flow tags.", '<n-if cond="x">'),
    # ---- components and tag rules
    ("rule-invalid-attributes", '<n-if cond="x" foo="y">a</n-if>', {}, S,
     "Tag '<n-if>' can only have the following attributes: 'cond'. Found invalid attributes: "
     "foo.", '<n-if cond="x" foo="y">'),
    ("rule-no-attributes", "<n-else x>a</n-else>", {}, S,
     "Tag '<n-else>' can only have the following attributes: ''. Found invalid attributes: x.",
     "<n-else x>"),
    ("rule-one-of-group", C + fill('name="a" n-name="b"') + EC, {}, S,
     "Tag '<n-fill>' must have only one of the attributes: name, n-name, but found multiple: "
     "name, n-name.", '<n-fill name="a" n-name="b">'),
    ("rule-fill-control-flow-attr", C + fill('name="a" n-if="x"') + EC, {}, S,
     "Tag '<n-fill>' can only have the following attributes: 'name', 'n-name', 'data', "
     "'fallback'. Found invalid attributes: n-if.", '<n-fill name="a" n-if="x">'),
    ("rule-required-one", "<n-if>a</n-if>", {}, S,
     "Tag '<n-if>' must have a 'cond' attribute.", "<n-if>"),
    ("rule-required-group", "<n-component></n-component>", {}, S,
     "Tag '<n-component>' must have one of the following attributes: 'is', 'n-is', 'n-bind'.",
     "<n-component>"),
    ("rule-user-required", "<DIV>x</DIV>", {"user_rules": {"div": tp.TagRules(
        required_attrs=[["id"]])}}, S, "Tag '<DIV>' must have a 'id' attribute.", "<DIV>"),
    ("fill-next-to-expression", C + fill('name="a"') + "{{ x }}" + EC, {}, S,
     "Expression cannot appear next to '<n-fill>' tags. When a component body contains "
     "'<n-fill>' tags, all other content must be inside the fills.", "{{ x }}"),
    ("fill-next-to-text", C + fill('name="a"') + " hi " + EC, {}, S,
     "Text cannot appear next to '<n-fill>' tags. When a component body contains '<n-fill>' "
     "tags, all other content must be inside the fills (whitespace-only text is allowed for "
     "formatting).", " hi "),
    ("fill-next-to-foreign", C + fill('name="a"') + "{x}" + EC,
     opt((len(C + fill('name="a"')), len(C + fill('name="a"')) + 3, "p")), S,
     "Non-controlling foreign content cannot appear next to '<n-fill>' tags. The provider must "
     "mark host control-flow claims and implement fill collection.", "{x}"),
    ("fill-next-to-raw", C + fill('name="a"') + "<n-raw>x</n-raw>" + EC, {}, S,
     "Tag '<n-raw>' cannot appear next to '<n-fill>' tags. When a component body contains "
     "'<n-fill>' tags, all other content must be inside the fills.", "<n-raw>"),
    ("slot-not-allowed", '<n-element is="p">' + fill('name="x"') + "</n-element>", {}, S,
     "Tag '<n-element>' does not allow a slot named 'x'.", '<n-fill name="x">'),
    ("slot-data-field", "<n-card>" + fill('name="row" data="{ value }"') + "</n-card>",
     rules(slot_data_fields={"row": ["item", "index"]}), S,
     "Slot 'row' on tag '<n-card>' does not expose a slot-data field named 'value'. Available "
     "fields: item, index.", "value"),
    ("slot-data-no-fields", "<n-card>" + fill('name="row" data="{ value }"') + "</n-card>",
     rules(slot_data_fields={"row": []}), S,
     "Slot 'row' on tag '<n-card>' does not expose a slot-data field named 'value'. This slot's "
     "declared data shape has no fields.", "value"),
    ("duplicate-fill", C + fill('name="a"') + fill('name="a"') + EC, {}, S,
     "Duplicate <n-fill> with name='a' found. Each fill name can only appear once.",
     ('<n-fill name="a">', 1)),
    ("slot-capacity", "<n-card>" + fill('name="a"') + fill('n-name="x"') + fill('n-name="y"')
     + "</n-card>", rules(allowed_slots=["a", "b"]), S,
     "Tag '<n-card>' allows 2 slot(s), but 1 are statically filled and there are 2 additional "
     "dynamic fill(s) outside control flow. The dynamic fill(s) will either duplicate an "
     "existing slot or use a non-allowed name.", "<n-card>"),
    ("slots-required-count", "<n-card>" + fill('n-name="x"') + "</n-card>",
     rules(required_slots=["header", "footer"]), S,
     "Tag '<n-card>' requires 2 slot(s), but only 1 <n-fill> tag(s) were provided.", "<n-card>"),
    ("slots-required-count-no-body", "<n-card/>", rules(required_slots=["default"]), S,
     "Tag '<n-card>' requires 1 slot(s), but only 0 <n-fill> tag(s) were provided.",
     "<n-card/>"),
    ("slot-required-name", "<n-card>" + fill('name="footer"') + "</n-card>",
     rules(required_slots=["header"]), S,
     "Tag '<n-card>' must have a slot named 'header'.", "<n-card>"),
    ("default-slot-not-allowed", "<n-card>hi</n-card>",
     rules(allowed_slots=["header", "footer"]), S,
     "Tag '<n-card>' does not allow a 'default' slot, but body content was provided.",
     "<n-card>"),
    # ---- providers and embedded expressions
    ("expression", "<p>{{ a + }}</p>", {}, S,
     "Failed to parse expression: Parse error: expected an expression, found end of expression "
     "at byte range 4..4", "a + "),
    ("expression-refused", "{{ await x }}", {}, S,
     "Failed to parse expression: Validation Error: Unsupported expression: Await { range: "
     "2..9, value: Name { range: 8..9, id: \"x\" } }", "await x "),
    ("php-expression", "{{ x }}", {"lang": "php"}, S,
     "Failed to parse expression: PHP expression parsing is not yet implemented", "x "),
    ("js-expression", '<div n-x="y"></div>', {"lang": "js"}, S,
     "Failed to parse expression: JavaScript/TypeScript expression parsing is not yet "
     "implemented", ("y", 0)),
    ("go-loop", '<n-for each="x in xs">a</n-for>', {"lang": "go"}, S,
     "Failed to parse 'each' attribute: Go for-loop variable extraction is not yet implemented. "
     "Go templates take expressions in the text/template pipeline syntax or in the Expr "
     "language syntax, not raw Go code.", "x in xs"),
    ("rust-loop", '<li n-for="x in xs"></li>', {"lang": "rust"}, S,
     "Failed to parse expression: Rust expression parsing is not yet implemented. Rust "
     "templates take expressions in the Tera, MiniJinja or Handlebars syntax, not raw Rust "
     "code.", "x in xs"),
    ("php-loop", '<n-for each="x in xs">a</n-for>', {"lang": "php"}, S,
     "Failed to parse 'each' attribute: PHP foreach loop variable extraction is not yet "
     "implemented", "x in xs"),
    ("js-loop", '<n-for each="x in xs">a</n-for>', {"lang": "javascript"}, S,
     "Failed to parse 'each' attribute: JavaScript for-loop variable extraction is not yet "
     "implemented", "x in xs"),
    ("each-parse", '<n-for each="x in">a</n-for>', {}, S,
     "Failed to parse 'each' attribute: Parse error: expected an expression, found end of "
     "expression at byte range 4..4", "x in"),
    ("each-not-comprehension", '<n-for each="x in xs) or (None for y in ys">a</n-for>', {}, S,
     "Failed to parse 'each' attribute: Tag '<n-for>' 'each' attribute must be a comprehension "
     "expression (e.g., 'target in iterable' or 'x in range(3) for y in range(2) if x > y').",
     "x in xs) or (None for y in ys"),
    ("each-no-variable", '<n-for each="() in xs">a</n-for>', {}, S,
     "Failed to parse 'each' attribute: Tag '<n-for>' 'each' attribute: each 'for ... in ...' "
     "clause must have at least one loop variable.", "() in xs"),
    ("each-bad-target", '<n-for each="a.b in xs">a</n-for>', {}, S,
     "Failed to parse 'each' attribute: Invalid expression type in loop variable: expected "
     "variable name, tuple, or starred expression, but found: 22 (Attribute)", "a.b in xs"),
    ("each-async", '<n-for each="x in xs async for y in x">a</n-for>', {}, S,
     "Failed to parse 'each' attribute: Validation Error: Async comprehensions are not allowed "
     "for security reasons", "x in xs async for y in x"),
    ("each-target-twice", '<n-for each="(x, x) in pairs">a</n-for>', {}, S,
     "Cannot define variable 'x' more than once in a '<n-for>' clause. Use a distinct name for "
     "each loop target.", ("x", 1)),
    ("each-target-twice-nfkc", '<n-for each="(x, \uff58) in pairs">a</n-for>', {}, S,
     "Cannot define variable '\uff58' more than once in a '<n-for>' clause. Use a distinct name "
     "for each loop target.", "\uff58"),
    # ---- variable scopes
    ("binding-twice-in-tag", C + fill('name="a" data="x" fallback="x"') + EC, {}, S,
     "Cannot define variable 'x' more than once in tag '<n-fill>'. Use a distinct name for each "
     "binding.", ("x", 1)),
    ("variable-taken", '{{ item }}<n-for each="item in items">{{ item }}</n-for>', {}, S,
     "Cannot define variable 'item' in tag '<n-for>' - variable name is already taken. Variable "
     "shadowing is not allowed, use a different name.", ("item", 1)),
    ("variable-taken-nested-loops",
     '<n-for each="x in xs"><n-for each="x in x.ys">{{ x }}</n-for></n-for>', {}, S,
     "Cannot define variable 'x' in tag '<n-for>' - variable name is already taken. Variable "
     "shadowing is not allowed, use a different name.", ("x", 2)),
    ("variable-taken-nfkc", '{{ \uff58 }}<n-for each="x in xs">a</n-for>', {}, S,
     "Cannot define variable 'x' in tag '<n-for>' - variable name is already taken. Variable "
     "shadowing is not allowed, use a different name.", ("x", 0)),
    ("variable-taken-nested-template",
     "{{ x }}<div n-label=\"<><n-for each='x in xs'>a</n-for></>\"></div>", {}, S,
     "Cannot define variable 'x' in nested template attribute - variable name is already taken. "
     "Variable shadowing is not allowed, use a different name.", ("x", 1)),
    # ---- attributes
    ("bare-marker", '<div n-if="a"></div><div n-else="x"></div>', {}, S,
     "'n-else' takes no value. Write it as a bare control-flow marker.", 'n-else="x"'),
    ("meta-foreign", '<div #n-key="ab"></div>', opt((13, 14, "p")), S,
     FS + "framework metadata attributes remain Nuvio-owned expressions", "ab"),
    ("meta-key-empty", '<div #n-key="  "></div>', {}, S,
     "'#n-key' must have an expression value whose result is the node's key, e.g. "
     "#n-key=\"item.id\".", '#n-key="  "'),
    ("meta-ignore-value", '<div #n-ignore="x"></div>', {}, S,
     "'#n-ignore' takes no value. Write the bare marker ('#n-ignore') to opt the element "
     "subtree or component range out of morphing.", '#n-ignore="x"'),
    ("meta-unknown", "<div #n-foo></div>", {}, S,
     "Unknown '#n-*' attribute '#n-foo'. The '#n-*' channel is reserved for framework metadata "
     "about the node, and has exactly two members: '#n-key' and '#n-ignore'.", "#n-foo"),
    ("condition-template", '<div n-if="<b>x</b>"></div>', {}, S,
     "'n-if' condition must be an expression; template values are not allowed.",
     'n-if="<b>x</b>"'),
    ("loop-template", '<div n-for="<>x</>"></div>', {}, S,
     "'n-for' must contain a for-loop clause expression; template values are not allowed.",
     'n-for="<>x</>"'),
    ("expression-attr-foreign", '<div n-x="ab"></div>', opt((11, 12, "p")), S,
     FS + "a Nuvio expression attribute cannot contain foreign source", "ab"),
]


def expected_span(source, where):
    if isinstance(where, int):
        return where, where
    if isinstance(where, tuple) and isinstance(where[0], int):
        return where
    if isinstance(where, tuple) and len(where) == 3:
        start = span_of(source, where[0], where[1])[0]
        return start, start + where[2]
    if isinstance(where, tuple):
        return span_of(source, where[0], where[1])
    return span_of(source, where)


@pytest.mark.parametrize("name,source,kwargs,exc,message,where", ROWS, ids=[r[0] for r in ROWS])
def test_parse_failure(name, source, kwargs, exc, message, where):
    with pytest.raises((SyntaxError, ValueError)) as info:
        tp.parse_template(source, **kwargs)
    e = info.value
    assert type(e) is exc
    d = e.diagnostic
    assert isinstance(d, tp.ParseDiagnostic)
    assert str(e) == d.message
    assert e.args == (d.message,)
    if exc is SyntaxError:
        # Only `diagnostic` is set: the location attributes stay unset.
        assert (e.msg, e.lineno, e.offset, e.filename, e.text) == (d.message, None, None, None, None)
    assert d.message.startswith("Parse error: ")
    if exc is ValueError:
        assert d.code == "nuvio.parse.value"
        assert d.message == "Parse error: " + message
        assert (d.start_index, d.end_index, d.start_line, d.start_column, d.end_line,
                d.end_column) == (None,) * 6
        return
    assert d.code == "nuvio.parse.syntax"
    assert d.message.endswith(" = " + message), d.message
    root = kwargs["options"].root_source if "options" in kwargs and kwargs["options"].root_source \
        else source
    start, end = expected_span(root, where)
    if isinstance(where, int):
        end_lc = line_col(root, end)
    else:
        end_lc = end_line_col(root, end)
    assert (d.start_index, d.end_index) == (start, end)
    assert (d.start_line, d.start_column) == line_col(root, start)
    assert (d.end_line, d.end_column) == end_lc

