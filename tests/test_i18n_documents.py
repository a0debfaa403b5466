"""Translation documents: per-record choices (refused or skipped keys,
array lengths, defaults, null), byte-exact writing, and revisions
recomputed with Python's json and hashlib."""
import copy
import hashlib
import json

import pytest

probe = pytest.importorskip("_i18n_probe")


def dumps(v):
    return json.dumps(v, separators=(",", ":"), ensure_ascii=False)


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def rt(kind, text):
    status, out = probe.roundtrip(kind, text)
    assert status == "ok", out
    # What is written is compact JSON in written order; reading it and
    # writing it again gives the same bytes.
    assert out == dumps(json.loads(out))
    assert probe.roundtrip(kind, out) == ("ok", out)
    return out


def refused(kind, text):
    status, out = probe.roundtrip(kind, text)
    assert status == "err", out
    return out


def at(marked, message):
    """The text without its marker, and the message with the position of
    the marker (where the reader is expected to stop) appended."""
    before, _, _ = marked.partition("\u00a7")
    line = before.count("\n") + 1
    col = len(before.rpartition("\n")[2].encode())
    return marked.replace("\u00a7", ""), f"{message} at line {line} column {col}"


EMPTY_REG = ('{"number":{},"percent":{},"currency":{},"date":{},"time":{},"datetime":{},'
             '"relative_time":{},"list":{},"unit":{}}')
NINE = "one of `number`, `percent`, `currency`, `date`, `time`, `datetime`, `relative_time`, `list`, `unit`"


# Registry and profiles -------------------------------------------------------------

@pytest.mark.parametrize("text,expected", [
    ("{}", EMPTY_REG),
    ("[]", EMPTY_REG),
    ('[{"a":{}}]', EMPTY_REG.replace('"number":{}', '"number":{"a":{"input":{"notation":"decimal"}}}')),
    ('{"relative_time":{"r":["day"]}}', EMPTY_REG.replace('"relative_time":{}', '"relative_time":{"r":{"unit":"day"}}')),
    ('{"number":{"a":[],"b":{"input":{}},"c":{"input":[]},"d":{"input":{"notation":"decimal_or_scientific"}}}}',
     EMPTY_REG.replace('"number":{}', '"number":{"a":{"input":{"notation":"decimal"}},"b":{"input":{"notation":"decimal"}},'
                       '"c":{"input":{"notation":"decimal"}},"d":{"input":{"notation":"decimal_or_scientific"}}}')),
    ('{"percent":{"p":{"input":{"affix":{"omit":null}}}}}',
     EMPTY_REG.replace('"percent":{}', '"percent":{"p":{"input":{"affix":"omit"}}}')),
    ('{"currency":{"c":{},"d":[]}}', EMPTY_REG.replace('"currency":{}', '"currency":{"c":{},"d":{}}')),
    ('{"date":{"d":{"length":"long"}}}',
     EMPTY_REG.replace('"date":{}', '"date":{"d":{"fields":"year_month_day","length":"long","input":null}}')),
    ('{"date":{"d":["year","long"]}}',
     EMPTY_REG.replace('"date":{}', '"date":{"d":{"fields":"year","length":"long","input":null}}')),
    ('{"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":1950}}}}',
     EMPTY_REG.replace('"date":{}', '"date":{"d":{"fields":"year_month_day","length":"short","input":'
                       '{"mode":"segments","two_digit_year_start":1950}}}')),
    ('{"date":{"d":{"length":"short","input":["strict_text"]}}}',
     EMPTY_REG.replace('"date":{}', '"date":{"d":{"fields":"year_month_day","length":"short","input":'
                       '{"mode":"strict_text","two_digit_year_start":null}}}')),
    ('{"time":{"t":{"length":"medium","input":{"mode":"segments"}}}}',
     EMPTY_REG.replace('"time":{}', '"time":{"t":{"length":"medium","input":{"mode":"segments"}}}')),
    ('{"datetime":{"t":{"time_zone_name":"long","length":"medium","input":null}}}',
     EMPTY_REG.replace('"datetime":{}', '"datetime":{"t":{"length":"medium","time_zone_name":"long","input":null}}')),
    ('{"list":{"b":["or","narrow"],"a":{"length":"wide","kind":"and"},"b":{"kind":"\\u0061nd","length":"short"}}}',
     EMPTY_REG.replace('"list":{}', '"list":{"a":{"kind":"and","length":"wide"},"b":{"kind":"and","length":"short"}}')),
    ('{"unit":{"u":{"width":"narrow"},"U":["long"],"u-":{"width":"short"}}}',
     EMPTY_REG.replace('"unit":{}', '"unit":{"U":{"width":"long"},"u":{"width":"narrow"},"u-":{"width":"short"}}')),
])
def test_registry_reads_and_writes(text, expected):
    assert rt("registry", text) == expected


@pytest.mark.parametrize("text,expected", [
    ('{"x"§:{}}', f"unknown field `x`, expected {NINE}"),
    ('{"number":{},"number"§:{}}', "duplicate field `number`"),
    ('{"number":null}', "invalid type: null, expected a map at line 1 column 14"),
    ('{"number":[]}', "invalid type: sequence, expected a map at line 1 column 11"),
    ("null", "invalid type: null, expected struct FormatRegistrySpec at line 1 column 4"),
    ("[{},{},{},{},{},{},{},{},{},{}]", "trailing characters at line 1 column 29"),
    ('{"number":{"a":null}}', "invalid type: null, expected struct NumberProfile at line 1 column 19"),
    ('{"number":{"a":{"input":null}}}', "invalid type: null, expected struct NumberInputProfile at line 1 column 28"),
    ('{"number":{"a":{"input":{},"x" §:1}}}', "unknown field `x`, expected `input`"),
    ('{"number":{"a":{"input":{"notation":"Decimal"}}}}',
     "unknown variant `Decimal`, expected `decimal` or `decimal_or_scientific` at line 1 column 45"),
    ('{"number":{"a":{"input":{"notation":3}}}}', "expected value at line 1 column 37"),
    ('{"percent":{"p":{}}}', "missing field `input` at line 1 column 18"),
    ('{"percent":{"p":{"input":{}}}}', "missing field `affix` at line 1 column 27"),
    ('{"percent":{"p":[]}}', "invalid length 0, expected struct PercentProfile with 1 element at line 1 column 18"),
    ('{"percent":{"p":{"input":[]}}}', "invalid length 0, expected struct PercentInputProfile with 1 element at line 1 column 27"),
    ('{"percent":{"p":{"input":{"affix":{"omit":true}}}}}', "invalid type: boolean `true`, expected unit at line 1 column 46"),
    ('{"currency":{"c":{"a"§:1}}}', "unknown field `a`, there are no fields"),
    ('{"currency":{"c":[1]}}', "trailing characters at line 1 column 19"),
    ('{"date":{"d":[]}}', "invalid length 1, expected struct DateProfile with 3 elements at line 1 column 15"),
    ('{"date":{"d":["year"]}}', "invalid length 1, expected struct DateProfile with 3 elements at line 1 column 21"),
    ('{"date":{"d":["long"]}}',
     "unknown variant `long`, expected one of `year`, `month`, `day`, `weekday`, `year_month`, `month_day`, "
     "`day_weekday`, `month_day_weekday`, `year_month_day`, `year_month_day_weekday` at line 1 column 20"),
    ('{"date":{"d":{"length":"short","fields":null}}}', "expected value at line 1 column 41"),
    ('{"date":{"d":{"length":"short","time_zone_name":"none"}}}',
     "unknown field `time_zone_name`, expected one of `fields`, `length`, `input` at line 1 column 47"),
    ('{"date":{"d":{"length":"short","input":null,"input":{"mode":"segments"}}}}',
     "duplicate field `input` at line 1 column 51"),
    ('{"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":1950.0}}}}',
     "invalid type: floating point `1950.0`, expected i32 at line 1 column 87"),
    ('{"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":"1950"}}}}',
     'invalid type: string "1950", expected i32 at line 1 column 87'),
    ('{"time":{"t":{"length":"short","input":{"mode":"segments","two_digit_year_start"§:1}}}}',
     "unknown field `two_digit_year_start`, expected `mode`"),
    ('{"datetime":{"t":{"input":null}§}}', "missing field `length`"),
    ('{"datetime":{"t":{"length":"short","input":null}§}}', "missing field `time_zone_name`"),
    ('{"datetime":{"t":[]}}', "invalid length 0, expected struct DateTimeProfile with 3 elements at line 1 column 19"),
    ('{"datetime":{"t":["short"]}}', "invalid length 1, expected struct DateTimeProfile with 3 elements at line 1 column 26"),
    ('{"list":{"l":{}}}', "missing field `kind` at line 1 column 15"),
    ('{"list":{"l":["or"]}}', "invalid length 1, expected struct ListProfile with 2 elements at line 1 column 19"),
    ('{"list":{"l":{"kind":"or","length":"long"}}}',
     "unknown variant `long`, expected one of `wide`, `short`, `narrow` at line 1 column 41"),
    ('{"list":{"l":{"kind":"or","length":"wide","x"§:1}}}',
     "unknown field `x`, expected `kind` or `length`"),
    ('{"unit":{"u":{"width":"wide"}}}', "unknown variant `wide`, expected one of `long`, `short`, `narrow` at line 1 column 28"),
    ('{"unit":{"u":[]}}', "invalid length 0, expected struct UnitProfile with 1 element at line 1 column 15"),
    ('{"relative_time":{"r":["day","day"]}}', "trailing characters at line 1 column 30"),
    ('{"relative_time":{"r":{"unit":"week"}}}', "unknown variant `week`, expected `day` at line 1 column 36"),
])
def test_registry_refusals(text, expected):
    if "\u00a7" in text:
        text, expected = at(text, expected)
    assert refused("registry", text) == expected


def test_registry_revision_and_canonical_text():
    status, rev, canonical = probe.compile_registry("{}")
    assert (status, canonical) == ("ok", EMPTY_REG)
    assert rev == "76fea0a6e5ec9b50e86e2442808194247ae49094aaefa7e3233336b1e69ee57b" == sha(EMPTY_REG)
    status, rev, canonical = probe.compile_registry('{"list":{"compact":{"kind":"or","length":"short"}}}')
    assert canonical == ('{"number":{},"percent":{},"currency":{},"date":{},"time":{},"datetime":{},'
                         '"relative_time":{},"list":{"compact":{"kind":"or","length":"short"}},"unit":{}}')
    assert rev == sha(canonical)
    # Member order, whitespace and array forms leave the revision unchanged.
    assert probe.compile_registry('[{}, {}, {}, {}, {}, {}, {}, {"compact": ["or", "short"]}]')[1] == rev
    assert probe.compile_registry('{"list":{"compact":{"kind":"or","length":"wide"}}}')[1] != rev


def name_message(kind, shown):
    return f"{kind} format profile name {shown} must use only ASCII letters, digits, '-' and '_'"


@pytest.mark.parametrize("text,code,message", [
    ('{"list":{"":["and","wide"]}}', "I18N_FORMAT_PROFILE_NAME", name_message("list", '""')),
    ('{"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":0}}},"list":{"a b":["and","wide"]}}',
     "I18N_FORMAT_PROFILE_NAME", name_message("list", '"a b"')),
    ('{"percent":{"p.q":{"input":["omit"]}},"number":{"n\\"":{}}}', "I18N_FORMAT_PROFILE_NAME", name_message("number", '"n\\""')),
    ('{"unit":{"é":["long"]}}', "I18N_FORMAT_PROFILE_NAME", name_message("unit", '"é"')),
    ('{"relative_time":{"a\\tb":["day"]}}', "I18N_FORMAT_PROFILE_NAME", name_message("relative_time", '"a\\tb"')),
    ('{"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":0}}}}',
     "I18N_FORMAT_PROFILE", 'date format profile "d" has two_digit_year_start outside 1 through 9900'),
    ('{"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":-5}}}}',
     "I18N_FORMAT_PROFILE", 'date format profile "d" has two_digit_year_start outside 1 through 9900'),
    ('{"datetime":{"t":{"length":"short","time_zone_name":"none","input":{"mode":"segments","two_digit_year_start":9901}}},'
     '"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":9901}}}}',
     "I18N_FORMAT_PROFILE", 'date format profile "d" has two_digit_year_start outside 1 through 9900'),
])
def test_registry_compile_refusals(text, code, message):
    assert probe.compile_registry(text) == ("err", code, message)


@pytest.mark.parametrize("start", ["1", "9900", "null"])
def test_registry_windows_accepted(start):
    text = ('{"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":%s}},"e":{"length":"long"}},'
            '"datetime":{"t":["short","none",["segments",%s]]},"number":{"Aa-_9":{}, "-":{}}}' % (start, start))
    assert probe.compile_registry(text)[0] == "ok"


# Compile request -------------------------------------------------------------------

CATALOG = '{"path":"p.ftl","package":"app","layer":"base","precedence":-3,"locale":"en","source":"a = b\\n"}'


def request(**members):
    base = {"schema_version": "1", "active_locales": '["en"]', "packages": "[]", "catalogs": "[]"}
    base.update(members)
    return "{" + ",".join(f'"{k}":{v}' for k, v in base.items() if v is not None) + "}"


def test_request_defaults_and_forms():
    out = json.loads(rt("request", request(catalogs="[" + CATALOG + "]")))
    assert out["fallbacks"] == {} and out["link_units"] == [] and out["formats"] == json.loads(EMPTY_REG)
    assert out["catalogs"][0]["missing_param_type"] == "warning"
    assert out["catalogs"][0]["precedence"] == -3
    six = '["p.ftl","app","base",1,"en","src"]'
    assert json.loads(rt("request", request(catalogs="[" + six + "]")))["catalogs"][0]["missing_param_type"] == "warning"
    seven = '["p.ftl","app","base",1,"en","src",{"error":null}]'
    assert json.loads(rt("request", request(catalogs="[" + seven + "]")))["catalogs"][0]["missing_param_type"] == "error"
    assert json.loads(rt("request", "[1,[],{},[],[]]"))["schema_version"] == 1
    out = json.loads(rt("request", request(packages='[["app","en"],{"exports":["a"],"source_locale":"de","name":"lib"}]')))
    assert out["packages"] == [{"name": "app", "source_locale": "en", "exports": []},
                               {"name": "lib", "source_locale": "de", "exports": ["a"]}]
    out = json.loads(rt("request", request(fallbacks='{"fr":["en"],"de":["x"],"fr":["de","en"]}', active_locales='["en","en"]')))
    assert out["fallbacks"] == {"de": ["x"], "fr": ["de", "en"]} and out["active_locales"] == ["en", "en"]
    assert json.loads(rt("request", request(link_units='[["{}","l",2]]')))["link_units"] == [
        {"artifact_json": "{}", "layer": "l", "precedence": 2}]
    rt("request", request() + " \n\t ")


@pytest.mark.parametrize("members,expected", [
    (dict(catalogs='[["p","a","b",1,"en","s",n§ull]]'), "expected value"),
    (dict(catalogs='[["p","a","b",1,"en"]§]'), "invalid length 5, expected struct CatalogSpec with 7 elements"),
    (dict(catalogs='[null§]'), "invalid type: null, expected struct CatalogSpec"),
    (dict(catalogs='[{"path":"p","zz"§:1}]'),
     "unknown field `zz`, expected one of `path`, `package`, `layer`, `precedence`, `locale`, `source`, "
     "`missing_param_type`"),
    (dict(catalogs='[{"path":"p","package":"a","layer":"b","precedence":1,"locale":"en","source":"","missing_param_type":"Error"§}]'),
     "unknown variant `Error`, expected one of `ignore`, `warning`, `error`"),
    (dict(catalogs='[{"path":"p","package":"a","layer":"b","precedence":2147483648§,"locale":"en","source":""}]'),
     "invalid value: integer `2147483648`, expected i32"),
    (dict(link_units='[{"artifact_json":"{}","layer":"l"}§]'), "missing field `precedence`"),
    (dict(packages='[["app"]§]'), "invalid length 1, expected struct PackageSpec with 3 elements"),
    (dict(packages='[{"name":"a","source_locale":"en","exports":null§}]'), "invalid type: null, expected a sequence"),
    (dict(link_units="null§"), "invalid type: null, expected a sequence"),
    (dict(formats="null§"), "invalid type: null, expected struct FormatRegistrySpec"),
    (dict(active_locales=None), "missing field `active_locales`"),
])
def test_request_refusals(members, expected):
    text = request(**members)
    if "\u00a7" not in text:
        text += "\u00a7"  # refused at the closing brace
    text, expected = at(text, expected)
    assert refused("request", text) == expected


# Fluent tree and link units --------------------------------------------------------

def srt(text, start):
    return [text, start, start + len(text.encode())]


def ident(name, start=0):
    return {"name": srt(name, start)}


def text_el(t, start=0):
    return {"type": "TextElement", "value": srt(t, start)}


def pattern(*els):
    return {"elements": list(els)}


def message(name, value=None, attributes=(), comment=None):
    return {"id": ident(name), "value": value, "attributes": list(attributes), "comment": comment}


def var(name):
    return {"type": "VariableReference", "id": ident(name)}


def select(selector, *variants):
    return {"selector": selector, "variants": list(variants)}


def variant(key, value, default=False):
    return {"type": "Variant", "key": {"type": "Identifier", "name": srt(key, 0)}, "value": value, "default": default}


def placeable(expr):
    return {"type": "Placeable", "expression": expr}


FULL_MESSAGE = message(
    "hello",
    pattern(text_el("Hi "), placeable(select(var("n"), variant("one", pattern(text_el("é", 10))),
                                             variant("other", pattern(placeable({"type": "NumberLiteral", "value": srt("1.5", 3)})), True))),
            placeable({"type": "FunctionReference", "id": ident("NUMBER"),
                       "arguments": {"type": "CallArguments", "positional": [var("x")],
                                     "named": [{"type": "NamedArgument", "name": ident("style"),
                                                "value": {"type": "StringLiteral", "value": srt("percent", 1)}}]}}),
            placeable({"type": "MessageReference", "id": ident("other"), "attribute": ident("title")}),
            placeable({"type": "TermReference", "id": ident("brand"), "attribute": None, "arguments": None}),
            placeable(placeable(var("deep")))),
    [{"id": ident("title"), "value": pattern(text_el(""))}],
    {"content": [srt("@param {int} $n - count", 0), srt("", 30)]})


def test_fluent_tree_written_in_order_and_read_back():
    text = dumps({"hello": FULL_MESSAGE})
    assert rt("messages", text) == text


def msg_with(value_json):
    return '{"m":{"id":{"name":["m",0,1]},"attributes":[],"value":%s}}' % value_json


@pytest.mark.parametrize("value,expected", [
    # records: undeclared keys skipped, the "type" of a Variant ignored
    ('{"elements":[],"junk":[[{}]]}', {"elements": []}),
    ('{"elements":[{"type":"Placeable","expression":{"selector":%s,"variants":[{"key":{"type":"Identifier","name":["a",0,1]},'
     '"value":{"elements":[]},"default":true,"type":"Whatever"}],"type":"StringLiteral"}}]}' % dumps(var("v")), None),
    # tags by index, and array forms
    ('{"elements":[{"type":0,"value":["x",1,2]}]}', {"elements": [text_el("x", 1)]}),
    ('{"elements":[["TextElement",["x",1,2]]]}', {"elements": [text_el("x", 1)]}),
    ('{"elements":[[1,[5,{"name":["v",0,1]}]]]}', {"elements": [placeable(var("v"))]}),
    ('[[[0,["x",1,2]]]]', {"elements": [text_el("x", 1)]}),
])
def test_fluent_tree_read_forms(value, expected):
    out = json.loads(rt("messages", msg_with(value)))
    if expected is not None:
        assert out["m"]["value"] == expected


def test_fluent_message_defaults_and_comments():
    out = json.loads(rt("messages", '{"m":{"id":{"name":["m",0,1]},"attributes":[]}}'))
    assert out == {"m": message("m")}
    single = '{"m":{"id":{"name":["m",0,1]},"attributes":[],"comment":{"content":["c",5,6]}}}'
    assert json.loads(rt("messages", single))["m"]["comment"] == {"content": [srt("c", 5)]}
    multi = '{"m":{"id":{"name":["m",0,1]},"attributes":[],"comment":{"content":[["c",5,6],["d",7,8]]}}}'
    assert len(json.loads(rt("messages", multi))["m"]["comment"]["content"]) == 2
    empty = '{"m":{"id":{"name":["m",0,1]},"attributes":[],"comment":{"content":[]}}}'
    assert json.loads(rt("messages", empty))["m"]["comment"] == {"content": []}
    twice = '{"m":{"id":{"name":["m",0,1]},"attributes":[]},"m":{"id":{"name":["n",0,1]},"attributes":[]}}'
    assert json.loads(rt("messages", twice))["m"]["id"]["name"][0] == "n"


@pytest.mark.parametrize("text,expected", [
    ('["é",10,12]', '["é",10,12]'),
    ('["",7,7]', '["",7,7]'),
    ('["ab",3,4]', "invalid compiled Fluent source range"),
    ('["ab",4,3]', "invalid compiled Fluent source range"),
    ('["a",-1,0]', "invalid value: integer `-1`, expected usize at line 1 column 7"),
    ('["a",0]', "invalid length 2, expected a tuple of size 3 at line 1 column 7"),
    ('["a",0,1,2]', "trailing characters at line 1 column 10"),
    ('{"a":1}', "invalid type: map, expected a tuple of size 3 at line 1 column 1"),
    ('["a",0.5,1]', "invalid type: floating point `0.5`, expected usize at line 1 column 8"),
])
def test_source_range_text(text, expected):
    status, out = probe.roundtrip("source_range", text)
    assert out == expected


NOID = '{"m":{"id":{"name":["m",0,1]},"attributes":[],"value":{"elements":[%s]}}}'
AFTER = NOID.replace("[%s]", "[%s]\u00a7")


@pytest.mark.parametrize("text,expected", [
    ('{"m":{"id":{"name":["m",0,1]}}§}', "missing field `attributes`"),
    ('{"m":{"id":{"name":["m",0,1]},"attributes":[],"id"§:1}}', "duplicate field `id`"),
    ('{"m":{"id":{"name":["ab",0,1]}§,"attributes":[]}}', "invalid compiled Fluent source range"),
    ('{"m":[{"name":["m",0,1]},null,[]]§}', "invalid length 3, expected struct Message with 4 elements"),
    ('{"m":null§}', "invalid type: null, expected struct Message"),
    ('[§]', "invalid type: sequence, expected a map"),
    (NOID % '{"value":["x",0,1]}§', "missing field `type`"),
    (NOID % '{"type":"TextElement","type"§:"TextElement"}', "duplicate field `type`"),
    (NOID % '{"type":"Text"§,"value":["x",0,1]}', "unknown variant `Text`, expected `TextElement` or `Placeable`"),
    (NOID % '{"type":2§,"value":["x",0,1]}', "invalid value: integer `2`, expected variant index 0 <= i < 2"),
    (NOID % '{"type":null§}', "invalid type: null, expected variant identifier"),
    (NOID % '{"type":{}}', None),
    (NOID % '[]§', "missing field `type`"),
    (NOID % '"x"§', 'invalid type: string "x", expected internally tagged enum PatternElement'),
    (NOID % '{"type":"TextElement"}, §{"type":"TextElement","value":["x",0,1]}', "missing field `value`"),
    (NOID % '{"type":"TextElement","value":["x",0,1],"junk":1}', "ok"),
    (AFTER % '["TextElement",["x",0,1],5]', "invalid length 2, expected 1 element in sequence"),
    (AFTER % '{"type":"Placeable","expression":{"type":"VariableReference"}}',
     "data did not match any variant of untagged enum Expression"),
    (NOID % '{"type":"Placeable","expression":{"type":"TermReference","id":{"name":["t",0,1]}}}', "ok"),
    (AFTER % '{"type":"Placeable","expression":["TermReference",{"name":["t",0,1]}]}',
     "data did not match any variant of untagged enum Expression"),
    (AFTER % '{"type":"Placeable","expression":{"type":"Placeable","expression":{"selector":{"type":"Foo"},"variants":[]}}}',
     "data did not match any variant of untagged enum Expression"),
    ('{"m":{"id":{"name":["m",0,1]},"attributes":[],"comment":{"content":"x"}}§}',
     "data did not match any variant of untagged enum CommentDef"),
])
def test_fluent_tree_refusals(text, expected):
    status, out = probe.roundtrip("messages", text)
    if expected == "ok":
        assert status == "ok", out
    elif expected is None:
        assert status == "err", out
    else:
        text, expected = at(text, expected)
        assert probe.roundtrip("messages", text) == ("err", expected)


def test_term_requires_value():
    text, expected = at('{"t":{"id":{"name":["t",0,1]},"attributes":[]}§}', "missing field `value`")
    assert refused("terms", text) == expected


def nested_selects(n):
    value = pattern(text_el("x", 0))
    for _ in range(n):
        value = pattern(placeable(select(var("v"), variant("other", value, True))))
    return value


def link_unit(catalogs=(), packages=()):
    rev_input = dumps(["0.1.0", list(packages), list(catalogs)])
    return {"schema_version": 1, "compiler_version": "0.1.0", "revision": sha(rev_input),
            "packages": list(packages), "catalogs": list(catalogs)}


def catalog(messages=None, terms=None, **kw):
    c = {"path": "app/en.ftl", "package": "app", "locale": "en", "source_digest": sha("m = x\n"),
         "diagnostic_layout": "      \n", "missing_param_type": "warning",
         "parsed": {"digest": sha("m = x\n"), "messages": messages or {}, "terms": terms or {}}}
    c.update(kw)
    return c


def test_empty_link_unit_and_its_revision():
    text = '{"schema_version":1,"compiler_version":"0.1.0","revision":"r","packages":[],"catalogs":[]}'
    assert rt("link_unit", text) == text
    assert probe.link_unit_revision(text) == "aaed5c2302195ce1f22f88db5677a23ba7ddc40d3a986be67a5bbfcaa6045734"
    assert len('["0.1.0",[],[]]') == 15


def test_link_unit_revision_covers_content_not_form():
    unit = link_unit([catalog({"hello": FULL_MESSAGE})], [{"name": "app", "source_locale": "en", "exports": ["hello"]}])
    text = dumps(unit)
    assert rt("link_unit", text) == text
    assert probe.link_unit_revision(text) == unit["revision"]
    # Whitespace, member order, array forms and the single-text comment form.
    pretty = json.dumps(unit, indent=2)
    assert probe.link_unit_revision(pretty) == unit["revision"]
    reordered = dict(reversed(list(unit.items())))
    assert probe.link_unit_revision(json.dumps(reordered)) == unit["revision"]
    as_array = [1, "0.1.0", unit["revision"], [["app", "en", ["hello"]]], unit["catalogs"]]
    assert probe.link_unit_revision(dumps(as_array)) == unit["revision"]
    one_comment = link_unit([catalog({"m": message("m", comment={"content": [srt("c", 0)]})})])
    single = dumps(one_comment).replace('"content":[["c",0,1]]', '"content":["c",0,1]')
    assert probe.link_unit_revision(single) == one_comment["revision"]
    # One changed value changes it.
    changed = text.replace('"Hi "', '"Ho "')
    assert probe.link_unit_revision(changed) != unit["revision"]
    assert probe.link_unit_revision(text.replace('"warning"', '"error"')) != unit["revision"]


@pytest.mark.parametrize("mutate,expected", [
    (lambda c: c.update(extra=1), "unknown field `extra`, expected one of `path`, `package`, `locale`, "
     "`source_digest`, `diagnostic_layout`, `missing_param_type`, `parsed`"),
    (lambda c: c.update(parsed=None), "invalid type: null, expected struct ParsedCatalog"),
    (lambda c: c["parsed"].update(extra=[1, {"a": 2}]), None),
])
def test_link_catalog_keys(mutate, expected):
    c = catalog()
    mutate(c)
    status, out = probe.roundtrip("link_unit", dumps(link_unit([c])))
    if expected is None:
        assert status == "ok"
    else:
        assert status == "err" and out.startswith(expected), out


def test_link_unit_refusals():
    assert refused("link_unit", '{"schema_version":1}') == "missing field `compiler_version` at line 1 column 20"
    assert refused("link_unit", "[1]") == "invalid length 1, expected struct LinkUnit with 5 elements at line 1 column 3"


@pytest.mark.parametrize("n,ok", [(19, True), (20, False)])
def test_select_nesting_budget(n, ok):
    unit = link_unit([catalog({"m": message("m", nested_selects(n))})])
    status, out = probe.roundtrip("link_unit", dumps(unit))
    if ok:
        assert status == "ok", out
        assert out == dumps(unit)
    else:
        assert status == "err" and out.startswith("recursion limit exceeded"), out


def test_layout_copy():
    src = 'key = { FUNC("a (b)", $x) }\r\n\t-term = é€😀\\\n'
    out = probe.layout(src)
    assert len(out.encode()) == len(src.encode()) and len(out) == len(src)
    assert out == '      "     "  (  )"           \r\n' [:0] + "".join(
        c if c in '\n\r"()\\' else {1: " ", 2: "é", 3: "€", 4: "\U00010000"}[len(c.encode())] for c in src)
    assert probe.layout("") == ""


# Compile result and its parts ------------------------------------------------------

DECL = {"path": "app/en.ftl", "start": 0, "end": 18446744073709551615, "line": 1, "column": 1,
        "description": None, "annotated": True}
IFACE = {"n": {"type_name": "int", "direct": True, "declarations": [DECL]}}
ENTRY = {"owner": "app", "owner_source_locale": "en", "definition_path": "app/en.ftl", "definition_start": 0,
         "definition_end": 5, "definition_line": 1, "definition_column": 1, "bundle_locale": "en",
         "internal_id": "nuvio-0123456789abcdef0123", "contract": {"n": "int"}, "interface": IFACE,
         "selected_layer": "base", "selected_path": "app/en.ftl"}
SMAP = {"output": "greeting", "internal_id": "nuvio-x", "authored_path": "p", "authored_start": 1, "authored_end": 2,
        "authored_line": 1, "authored_column": 2, "generated_locale": "en", "generated_start": 3, "generated_end": 4,
        "generated_line": 1, "generated_column": 4, "kind": "anything", "detail": None}
DIAG = {"code": "nuvio.i18n.missing-param-type", "severity": "warning",
        "message": "Message m uses $x without an @param type declaration.", "path": "p", "start": 1, "end": 2,
        "line": 1, "column": 2, "message_id": "m"}


def result_doc():
    return copy.deepcopy(_RESULT)


def _result_doc():
    formats = json.loads(EMPTY_REG.replace('"list":{}', '"list":{"compact":{"kind":"or","length":"short"}}'))
    fr = sha(dumps(formats))
    parts = dict(artifacts={"de": "a = b\n", "en": "m = \"x\"\n"},
                 manifest={"en": {"greeting": ENTRY, "greeting-formal": ENTRY, "greeting.title": ENTRY}},
                 source_maps=[SMAP], diagnostics=[DIAG])
    rev = sha(dumps(["0.1.0", parts["artifacts"], parts["manifest"], parts["source_maps"], parts["diagnostics"],
                     formats, fr]))
    return {"schema_version": 1, "compiler_version": "0.1.0", "revision": rev, "artifacts": parts["artifacts"],
            "manifest": parts["manifest"], "source_maps": parts["source_maps"],
            "stats": {"parsed_catalogs": 1, "reused_catalogs": 0, "invalidated_catalogs": 0, "evicted_catalogs": 0,
                      "linked_outputs": 3},
            "formats": formats, "formats_revision": fr, "diagnostics": parts["diagnostics"]}


_RESULT = _result_doc()


def test_result_written_and_revision_recomputed():
    doc = result_doc()
    text = dumps(doc)
    assert rt("result", text) == text
    rev_input, rev = probe.result_revision(text)
    assert rev == doc["revision"] == sha(rev_input)
    assert rev_input.startswith('["0.1.0",{"de":')
    # stats, whitespace, undeclared top-level keys and array forms change nothing
    doc2 = dict(doc, stats=[9, 9, 9, 9, 9], extra={"x": [1]})
    assert probe.result_revision(json.dumps(doc2, indent=1))[1] == rev
    assert probe.result_revision(dumps(list(doc.values())))[1] == rev
    assert probe.result_revision(text.replace('"warning"', '"Warning"'))[1] != rev


@pytest.mark.parametrize("mutate,expected", [
    (lambda d: d.pop("diagnostics"), "missing field `diagnostics`"),
    (lambda d: d.update(stats=None), "invalid type: null, expected struct CompileStats"),
    (lambda d: d["manifest"]["en"]["greeting"].pop("owner"), "missing field `owner`"),
    (lambda d: d["manifest"]["en"]["greeting"].update(Owner="x"), None),
    (lambda d: d["manifest"]["en"]["greeting"].update(definition_start=-1),
     "invalid value: integer `-1`, expected usize"),
    (lambda d: d["manifest"]["en"].update(greeting=None), "invalid type: null, expected struct ManifestEntry"),
    (lambda d: d["manifest"].update(en=[]), "invalid type: sequence, expected a map"),
    (lambda d: d["manifest"]["en"].update(greeting=list(ENTRY.values())[:12]),
     "invalid length 12, expected struct ManifestEntry with 13 elements"),
    (lambda d: d["manifest"]["en"].update(greeting=list(ENTRY.values())), None),
    (lambda d: d["manifest"]["en"]["greeting"]["interface"]["n"].update(direct=None),
     "invalid type: null, expected a boolean"),
    (lambda d: d["manifest"]["en"]["greeting"]["interface"]["n"].update(direct=1),
     "invalid type: integer `1`, expected a boolean"),
    (lambda d: d["manifest"]["en"]["greeting"]["interface"].update(n=["str", True]),
     "invalid length 2, expected struct ParameterMetadata with 3 elements"),
    (lambda d: d["manifest"]["en"]["greeting"]["interface"].update(n=["str", True, []]), None),
    (lambda d: d["manifest"]["en"]["greeting"]["interface"]["n"].update(declarations=[list(DECL.values())[:6]]),
     "invalid length 6, expected struct ParameterDeclarationMetadata with 7 elements"),
    (lambda d: d["manifest"]["en"]["greeting"]["interface"]["n"]["declarations"][0].pop("annotated"),
     "missing field `annotated`"),
    (lambda d: d["manifest"]["en"]["greeting"]["interface"]["n"]["declarations"][0].pop("description"), None),
    (lambda d: d["source_maps"][0].pop("generated_column"), "missing field `generated_column`"),
    (lambda d: d["source_maps"].__setitem__(0, list(SMAP.values())[:13]),
     "invalid length 13, expected struct SourceMapEntry with 14 elements"),
    (lambda d: d["source_maps"].__setitem__(0, list(SMAP.values())), None),
    (lambda d: d["source_maps"][0].update(authored_start=3.0), "invalid type: floating point `3.0`, expected usize"),
    (lambda d: d["diagnostics"][0].pop("message_id"), "missing field `message_id`"),
    (lambda d: d["diagnostics"].__setitem__(0, list(DIAG.values())[:8]),
     "invalid length 8, expected struct CompilerDiagnostic with 9 elements"),
])
def test_result_parts(mutate, expected):
    doc = result_doc()
    mutate(doc)
    status, out = probe.roundtrip("result", dumps(doc))
    if expected is None:
        assert status == "ok", out
        assert out == dumps(json.loads(out))
    else:
        assert status == "err" and out.startswith(expected + " at line 1 column "), out


def test_result_top_level_forms():
    doc = result_doc()
    assert refused("result", "5") == "invalid type: integer `5`, expected struct CompileResult with 10 elements at line 1 column 1"
    assert refused("result", dumps(list(doc.values())[:9])).startswith(
        "invalid length 9, expected struct CompileResult with 10 elements")
    text = dumps(doc).replace('"schema_version":1', '"schema_version":1,"schema_version":1', 1)
    assert refused("result", text) == "duplicate field `schema_version` at line 1 column 36"


def test_manifest_and_interface_order():
    m = {"en": {"greeting.title": ENTRY, "greeting": ENTRY, "greeting-formal": ENTRY}, "de": {}}
    out = rt("manifest", dumps(m))
    assert list(json.loads(out)) == ["de", "en"]
    assert list(json.loads(out)["en"]) == ["greeting", "greeting-formal", "greeting.title"]
    iface = '{"b":{"declarations":[],"type_name":"x","direct":false,"junk":1},"B":["Slot",true,[]],"b":["int",true,[]]}'
    assert rt("interface", iface) == ('{"B":{"type_name":"Slot","direct":true,"declarations":[]},'
                                      '"b":{"type_name":"int","direct":true,"declarations":[]}}')
    decl = dict(DECL, description=None)
    dup = dumps({"n": {"type_name": "int", "direct": True, "declarations": [decl]}})
    dup = dup.replace('"description":null', '"description":null,"description":"x"')
    assert refused("interface", dup).startswith("duplicate field `description`")
    assert rt("interface", "{}") == "{}"


# The error document -----------------------------------------------------------------

def test_error_document_bytes():
    assert probe.error_document("I18N_COMPILER_POISONED", "i18n compiler state mutex is poisoned",
                                None, None, None, None, None, None, []) == (
        '{"code":"I18N_COMPILER_POISONED","message":"i18n compiler state mutex is poisoned","path":null,'
        '"start":null,"end":null,"line":null,"column":null,"message_id":null,"related":[]}')
    doc = probe.error_document("I18N_DUPLICATE_MESSAGE", 'q"\\\n\x01é\u2068', "p.ftl", 0, 3, 1, 1, "m",
                               [("previous definition is here", "p.ftl", 0, 1, 1, 1), ("b", "q", 2, 3, 4, 5)])
    assert doc == dumps({"code": "I18N_DUPLICATE_MESSAGE", "message": 'q"\\\n\x01é\u2068', "path": "p.ftl",
                         "start": 0, "end": 3, "line": 1, "column": 1, "message_id": "m",
                         "related": [{"message": "previous definition is here", "path": "p.ftl", "start": 0,
                                      "end": 1, "line": 1, "column": 1},
                                     {"message": "b", "path": "q", "start": 2, "end": 3, "line": 4, "column": 5}]})
    assert '\\u0001' in doc and "é\u2068" in doc


@pytest.mark.parametrize("text,expected", [
    ("", '""'), ('a"b\\c', '"a\\"b\\\\c"'), ("\t\r\n\0", '"\\t\\r\\n\\0"'), ("\x07\u200b\u0301x", '"\\u{7}\\u{200b}\\u{301}x"'),
    (" é", '" é"'), ("\u00a0\u2028", '"\\u{a0}\\u{2028}"'), ("'", "\"'\""),
])
def test_quoted_form(text, expected):
    assert probe.quoted(text) == expected


def _entry_json(d, **changes):
    v = dict(d)
    v.update(changes)
    return dumps(v)


@pytest.mark.parametrize("kind,text,expected", [
    ("source_maps", "[]", None),
    ("source_maps", "{}", "invalid type: map, expected a sequence"),
    ("source_maps", "null", "invalid type: null, expected a sequence"),
    ("source_maps", "[" + dumps(dict(reversed(list(SMAP.items())))) + "]", None),
    ("source_maps", "[" + _entry_json(SMAP, detail="") + "]", None),
    ("source_maps", '[{"kind":"a","kind":"a"}]', "duplicate field `kind`"),
    ("source_maps", '[{"detail":null,"detail":"x"}]', "duplicate field `detail`"),
    ("source_maps", "[{}]", "missing field `output`"),
    ("source_maps", '[{"authored_line":"3"}]', 'invalid type: string "3", expected usize'),
    ("source_maps", "[" + _entry_json(SMAP, authored_start=18446744073709551615) + "]", None),
    ("source_maps", "[" + _entry_json(SMAP, authored_start=18446744073709551616) + "]",
     "invalid type: floating point `1.8446744073709552e19`, expected usize"),
    ("source_maps", "[" + _entry_json(SMAP).replace('"authored_start":1', '"authored_start":1e3') + "]",
     "invalid type: floating point `1000.0`, expected usize"),
    ("source_maps", "[" + _entry_json(SMAP).replace('"authored_start":1', '"authored_start":-0') + "]",
     "invalid type: floating point `-0.0`, expected usize"),
    ("source_maps", "[" + _entry_json(SMAP, authored_start=None) + "]", "invalid type: null, expected usize"),
    ("source_maps", "[[]]", "invalid length 0, expected struct SourceMapEntry with 14 elements"),
    ("source_maps", "[" + dumps(list(SMAP.values()) + [1]) + "]", "trailing characters"),
    ("source_maps", '["x"]', 'invalid type: string "x", expected struct SourceMapEntry'),
    ("stats", "[1,2,3]", "invalid length 3, expected struct CompileStats with 5 elements"),
    ("stats", "{}", "missing field `parsed_catalogs`"),
    ("stats", '{"parsed_catalogs":1,"invalidated_catalogs":1,"evicted_catalogs":1}', "missing field `reused_catalogs`"),
    ("stats", '{"linked_outputs":5,"evicted_catalogs":4,"invalidated_catalogs":3,"reused_catalogs":2,"parsed_catalogs":1}', None),
    ("diagnostics", "[" + _entry_json(DIAG, severity="", code="I18N_X") + "]", None),
    ("diagnostics", "[" + _entry_json(DIAG, path=None) + "]", "invalid type: null, expected a string"),
    ("diagnostics", "[" + _entry_json(DIAG, extra={"a": [[]]}) + "]", None),
    ("diagnostics", '[{"code":"a","code":"a"}]', "duplicate field `code`"),
    ("diagnostics", "[{}]", "missing field `code`"),
    ("diagnostics", '[{"code":"a","severity":"w","path":"p","start":1,"end":1,"line":1,"message_id":"m"}]',
     "missing field `message`"),
    ("diagnostics", '[{"line":"1"}]', 'invalid type: string "1", expected usize'),
    ("diagnostics", "[[]]", "invalid length 0, expected struct CompilerDiagnostic with 9 elements"),
    ("diagnostics", "[" + dumps(list(DIAG.values()) + [1]) + "]", "trailing characters"),
    ("diagnostics", "[5]", "invalid type: integer `5`, expected struct CompilerDiagnostic"),
])
def test_source_map_stats_and_diagnostic_readers(kind, text, expected):
    status, out = probe.roundtrip(kind, text)
    if expected is None:
        assert status == "ok", out
        assert probe.roundtrip(kind, out) == ("ok", out)
    else:
        assert status == "err" and out.startswith(expected + " at line 1 column "), out


@pytest.mark.parametrize("text,expected", [
    ('{"active_locales":[],"packages":[]}', "missing field `schema_version`"),
    ('{"schema_version":1,"active_locales":[]}', "missing field `packages`"),
    ('{"Catalogs":[]}', "unknown field `Catalogs`, expected one of `schema_version`, `active_locales`, `fallbacks`, "
                        "`packages`, `catalogs`, `link_units`, `formats`"),
    ('{"catalogs":[],"catalogs":[]}', "duplicate field `catalogs`"),
    ('{"schema_version":4294967295,"active_locales":[],"packages":[],"catalogs":[]}', None),
    ('[1,[],{},[],[],[],{}]', None),
    ('{"schema_version":"1"}', 'invalid type: string "1", expected u32'),
    ('{"schema_version":1.0}', "invalid type: floating point `1.0`, expected u32"),
    (request(catalogs='[["p","a","b",-2147483648,"en","s"],["p","a","b",2147483647,"en","s"]]'), None),
    (request(catalogs='[["p","a","b",-2147483649,"en","s"]]'), "invalid value: integer `-2147483649`, expected i32"),
    (request(catalogs='[["p","a","b",5.0,"en","s"]]'), "invalid type: floating point `5.0`, expected i32"),
])
def test_request_edge_cases(text, expected):
    status, out = probe.roundtrip("request", text)
    if expected is None:
        assert status == "ok", out
    else:
        assert status == "err" and out.startswith(expected + " at line 1 column "), out
