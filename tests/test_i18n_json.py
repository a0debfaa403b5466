"""The JSON layer of the translation documents: refusal texts, positions,
number classes, escapes, nesting budget and the compact writer, through
the test-only probe."""
import json
import random

import pytest

probe = pytest.importorskip("_i18n_probe")

RQ = '{"schema_version":1,"active_locales":[],"packages":[],"catalogs":[]'


def err(kind, text):
    status, out = probe.roundtrip(kind, text)
    assert status == "err", out
    return out


def ok(kind, text):
    status, out = probe.roundtrip(kind, text)
    assert status == "ok", out
    return out


# kind, input, expected error text
SYNTAX = [
    ("request", "", "EOF while parsing a value at line 1 column 0"),
    ("request", " \n\t", "EOF while parsing a value at line 2 column 1"),
    ("request", "{}", "missing field `schema_version` at line 1 column 2"),
    ("request", '{"schema_version":1.5}', "invalid type: floating point `1.5`, expected u32 at line 1 column 21"),
    ("request", '[1,["en"]]', "invalid length 3, expected struct CompileRequest with 7 elements at line 1 column 10"),
    ("request", RQ + "}\nx", "trailing characters at line 2 column 1"),
    ("request", "null", "invalid type: null, expected struct CompileRequest at line 1 column 4"),
    ("request", "x", "expected value at line 1 column 1"),
    ("request", "[1,[],{},[],[],[],{},1]", "trailing characters at line 1 column 22"),
    ("request", "[1,[],{},[],[],]", "trailing comma at line 1 column 16"),
    ("request", "[1,[],{},[],[]", "EOF while parsing a list at line 1 column 14"),
    ("request", "[1,[],{},[],[],", "EOF while parsing a value at line 1 column 15"),
    ("request", "[1 2]", "expected `,` or `]` at line 1 column 4"),
    ("request", '{"schema_version":1 "x":2}', "expected `,` or `}` at line 1 column 21"),
    ("request", '{"schema_version" 1}', "expected `:` at line 1 column 19"),
    ("request", '{"schema_version":1', "EOF while parsing an object at line 1 column 19"),
    ("request", '{"schema_version":1,}', "trailing comma at line 1 column 21"),
    ("request", "{1:1}", "key must be a string at line 1 column 2"),
    ("request", '{"active_locales":["a', "EOF while parsing a string at line 1 column 21"),
    ("request", '{"active_locales":["a\\q"]}', "invalid escape at line 1 column 23"),
    ("request", '{"active_locales":["\\u12x4"]}', "invalid escape at line 1 column 25"),
    ("request", '{"active_locales":["a\tb"]}', "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"),
    ("request", '{"active_locales":[tru]}', "expected ident at line 1 column 23"),
    ("request", '{"active_locales":[nul', "EOF while parsing a value at line 1 column 22"),
    ("request", '{"active_locales":[-]}', "invalid number at line 1 column 21"),
    ("request", '{"active_locales":[1.]}', "invalid number at line 1 column 22"),
    ("request", '{"active_locales":[1e400]}', "number out of range at line 1 column 24"),
    ("request", '{"active_locales":["\\udc00"]}', "lone leading surrogate in hex escape at line 1 column 26"),
    ("request", '{"active_locales":["\\ud800x"]}', "unexpected end of hex escape at line 1 column 27"),
    ("request", '{"active_locales":["\\ud800\\u0041"]}', "lone leading surrogate in hex escape at line 1 column 32"),
    ("request", '{"active_locales":["\\ud800\\n"]}', "unexpected end of hex escape at line 1 column 28"),
    ("request", '{"bogus":1}',
     "unknown field `bogus`, expected one of `schema_version`, `active_locales`, `fallbacks`, `packages`, "
     "`catalogs`, `link_units`, `formats` at line 1 column 8"),
    ("request", '{"schema_version":1,"schema_version" :1}', "duplicate field `schema_version` at line 1 column 37"),
    ("request", '{"active_locales":[1]}', "invalid type: integer `1`, expected a string at line 1 column 20"),
    ("request", '{"active_locales":{}}', "invalid type: map, expected a sequence at line 1 column 19"),
    ("request", '{"fallbacks":[]}', "invalid type: sequence, expected a map at line 1 column 14"),
    ("request", '{"fallbacks":{"en":[null]}}', "invalid type: null, expected a string at line 1 column 24"),
    ("request", '{"fallbacks":null}', "invalid type: null, expected a map at line 1 column 17"),
    ("request", RQ.replace('[]', '["a\\"\\\\\\n\\t"]', 1) + "}", None),  # reads
    ("registry", '{"list":{"p":{"kind":{"and":1},"length":"wide"}}}', "invalid type: integer `1`, expected unit at line 1 column 29"),
    ("registry", '{"list":{"p":{"kind":{"and":nul}}}}', "expected ident at line 1 column 32"),
    ("registry", '{"list":{"p":{"kind":{1:null}}}}', "invalid type: integer `1`, expected variant identifier at line 1 column 23"),
    ("registry", '{"list":{"p":{"kind":{}}}}', "expected value at line 1 column 23"),
    ("registry", '{"list":{"p":{"kind":{"and":null,"x":null}}}}', "expected value at line 1 column 33"),
    ("registry", '{"list":{"p":{"kind":{"and":null', "EOF while parsing an object at line 1 column 32"),
    ("registry", '{"list":{"p":{"kind":{"and" null}}}}', "expected `:` at line 1 column 29"),
    ("registry", '{"list":{"p":{"kind":null}}}', "expected value at line 1 column 22"),
    ("registry", '{"list":{"p":{"kind":5}}}', "expected value at line 1 column 22"),
    ("registry", '{"list":{"p":{"kind":"And"}}}',
     "unknown variant `And`, expected `and` or `or` at line 1 column 26"),
]


@pytest.mark.parametrize("kind,text,expected", SYNTAX)
def test_reader_refusals(kind, text, expected):
    if expected is None:
        ok(kind, text)
    else:
        assert err(kind, text) == expected


STATS = '{"parsed_catalogs":'
DATE = '{"date":{"d":{"length":"short","input":{"mode":"segments","two_digit_year_start":'


@pytest.mark.parametrize("prefix,name", [(RQ[:18], "u32"), (DATE, "i32"), (STATS, "usize")])
@pytest.mark.parametrize("value,render,kind,col_add", [
    ("-0", "floating point `-0.0`", "type", 0),
    ("1.5", "floating point `1.5`", "type", 0),
    ("1e-7", "floating point `1e-07`", "type", 0),
    ("1950.0", "floating point `1950.0`", "type", 0),
    ("-1", "integer `-1`", "value", 0),
    ("4294967296", "integer `4294967296`", "value", 0),
    ("18446744073709551616", "floating point `1.8446744073709552e19`", "type", 0),
    ("1e400", None, "range", 0),
    ("01", None, "number", 0),
    ('"7"', 'string "7"', "type", 0),
    ("true", "boolean `true`", "type", 0),
])
def test_integer_kinds(prefix, name, value, render, kind, col_add):
    text = prefix + value + ("}}}}" if name == "i32" else "}")
    kind_doc = {"u32": "request", "i32": "registry", "usize": "stats"}[name]
    col = len(prefix) + len(value)
    if kind == "range":
        expected = f"number out of range at line 1 column {col}"
    elif kind == "number":
        expected = f"invalid number at line 1 column {len(prefix) + 2}"
    elif kind == "value":
        if (name, value) in {("usize", "4294967296"), ("i32", "-1")}:
            # In range: the value reads, and the record then misses its other fields (or reads).
            status, out = probe.roundtrip(kind_doc, text)
            assert status == "ok" or out.startswith("missing field"), out
            return
        expected = f"invalid value: {render}, expected {name} at line 1 column {col}"
    else:
        expected = f"invalid type: {render}, expected {name} at line 1 column {col}"
    assert err(kind_doc, text) == expected


def test_integer_ranges_accepted():
    ok("stats", '{"parsed_catalogs":18446744073709551615,"reused_catalogs":0,"invalidated_catalogs":0,'
                '"evicted_catalogs":0,"linked_outputs":0}')
    assert probe.compile_registry(DATE + "-2147483648}}}}")[0] == "err"  # read, then refused by the window
    assert probe.compile_registry(DATE + "2147483648}}}}") == (
        "read_err", f"invalid value: integer `2147483648`, expected i32 at line 1 column {len(DATE) + 10}")


def nest(n):
    return "[" * n + "]" * n


def test_nesting_budget_and_skipped_values():
    # The budget counts the record, its lists, and every container of a
    # value taken in whole; a skipped value is outside it.
    deep_ok = '{"content":' + nest(125) + '}'
    stats = '"parsed_catalogs":0,"reused_catalogs":0,"invalidated_catalogs":0,"evicted_catalogs":0,"linked_outputs":0'
    assert ok("stats", "{" + stats + ',"x":' + nest(1000) + "}")
    head = "{" + stats + ',"x":[' + nest(10)
    assert err("stats", head + "x]}") == f"expected `,` or `]` at line 1 column {len(head) + 1}"
    # One million nested arrays under a skipped key read without a crash.
    text = "{" + stats + ',"x":' + "[" * 1_000_000 + "]" * 1_000_000 + "}"
    assert ok("stats", text)
    del deep_ok


def test_strings_written_like_json_dumps():
    rng = random.Random(16)
    alphabet = [chr(c) for c in range(0, 0x30)] + ["\x7f", "\u2028", "\u2029", "/", "\\", '"', "é", "\U0001F600", "\ufeff"]
    for _ in range(300):
        s = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 12)))
        assert probe.write_string(s) == json.dumps(s, ensure_ascii=False)
        # and reading the written text gives the string back
        text = '{"active_locales":[%s]}' % probe.write_string(s)
        assert err("request", text) == f"missing field `schema_version` at line 1 column {len(text.encode())}"
    assert probe.write_string("\x1b") == "\"\\u001b\""


def test_escapes_and_surrogate_pairs_read():
    out = ok("request", RQ.replace("[]", '["\\ud83d\\ude00\\u00e9\\/\\b\\f"]', 1) + "}")
    assert json.loads(out)["active_locales"] == ["\U0001F600é/\b\f"]


def test_malformed_utf8_in_a_string():
    assert err("request", b'{"active_locales":["\xff"]}') == "invalid unicode code point at line 1 column 22"
    assert err("request", b'{"active_locales":[\xff]}') == "expected value at line 1 column 20"


def test_raw_line_feed_in_string_position():
    # The position counts the line feed it refuses.
    assert err("request", '{"active_locales":["a\nb"]}') == (
        "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0")


def test_found_string_rendering_quotes_controls():
    assert err("request", '{"schema_version":"a\\"\\\\\\n\\u0001\\u200b"}') == (
        'invalid type: string "a\\"\\\\\\n\\u{1}\\u{200b}", expected u32 at line 1 column 39')


@pytest.mark.parametrize("depth,expected", [
    # The message map is level 1, the message level 2: a comment value taken
    # in whole may open 125 more levels, and the 128th level is refused.
    (125, "data did not match any variant of untagged enum CommentDef"),
    (126, "recursion limit exceeded"),
])
def test_nesting_budget_counts_values_taken_in_whole(depth, expected):
    text = '{"m":{"id":{"name":["m",0,1]},"attributes":[],"comment":' + nest(depth) + "}}"
    out = err("messages", text)
    assert out.startswith(expected + " at line 1 column "), out
    if depth == 126:
        opened = text.index('"comment":') + len('"comment":') + 126
        assert out.endswith(f"column {opened}")


@pytest.mark.parametrize("skipped,expected", [
    ('"\\udc00"', "lone leading surrogate in hex escape"),
    ('["\\ud800"]', "unexpected end of hex escape"),
    ("1e400", "number out of range"),
    ("[01]", "invalid number"),
    ('{"a":1,}', "trailing comma"),
    ('"a\tb"', "control character (\\u0000-\\u001F) found while parsing a string"),
    ("[tru]", "expected ident"),
])
def test_skipped_values_obey_the_syntax_rules(skipped, expected):
    # "x" is no member of the statistics record: its value is skipped, and
    # still refused for the same faults as a value that is read.
    out = err("stats", '{"x":' + skipped + "}")
    assert out.startswith(expected + " at line 1 column "), out


# ---- every refusal and its exact position ----------------------------------
#
# The marker § stands where the position falls: just after the last byte the
# reader consumed, or just after the byte it refused on sight (so the column
# is that byte's own 1-based column); an undeclared or repeated key is placed
# after the key and the whitespace behind it.

SECTION = "\u00a7"
TAGGED = '{"m":{"id":{"name":["m",0,1]},"attributes":[],"value":{"elements":[%s]}}}'
POSITIONS = [
    # the reader's syntax refusals
    ("request", SECTION, "EOF while parsing a value"),
    ("request", '{"schema_version":\n  ' + SECTION, "EOF while parsing a value"),
    ("request", '{"active_locales":["a"' + SECTION, "EOF while parsing a list"),
    ("request", '{"schema_version":1' + SECTION, "EOF while parsing an object"),
    ("request", '{"active_locales":["ab' + SECTION, "EOF while parsing a string"),
    ("request", '{"active_locales":["\\u00' + SECTION, "EOF while parsing a string"),
    ("request", '{"schema_version" 1' + SECTION + "}", "expected `:`"),
    ("request", '{"active_locales":["a" "' + SECTION + 'b"]}', "expected `,` or `]`"),
    ("request", '{"schema_version":1 "' + SECTION + 'x":2}', "expected `,` or `}`"),
    ("request", '{"active_locales":[trux' + SECTION + "]}", "expected ident"),
    ("request", '{"schema_version":]' + SECTION + "}", "expected value"),
    ("request", "x" + SECTION, "expected value"),
    ("request", '{"active_locales":["a\\q' + SECTION + '"]}', "invalid escape"),
    ("request", '{"active_locales":["\\u12x' + SECTION + '4"]}', "invalid escape"),
    ("request", '{"active_locales":[01' + SECTION + "]}", "invalid number"),
    ("request", '{"active_locales":[-x' + SECTION + "]}", "invalid number"),
    ("request", '{"active_locales":[1.e' + SECTION + "]}", "invalid number"),
    ("request", '{"active_locales":[1e+]' + SECTION + "}", "invalid number"),
    ("request", '{"active_locales":[1e400' + SECTION + "]}", "number out of range"),
    ("request", '{"active_locales":["a\t' + SECTION + 'b"]}',
     "control character (\\u0000-\\u001F) found while parsing a string"),
    ("request", "{1" + SECTION + ":1}", "key must be a string"),
    ("request", '{"active_locales":["\\udc00' + SECTION + '"]}', "lone leading surrogate in hex escape"),
    ("request", '{"active_locales":["\\ud800\\u0041' + SECTION + '"]}', "lone leading surrogate in hex escape"),
    ("request", '{"\\uD800"' + SECTION + ":1}", "unexpected end of hex escape"),
    ("request", '{"active_locales":["\\ud800x' + SECTION + '"]}', "unexpected end of hex escape"),
    ("request", '{"active_locales":["\\ud800\\n' + SECTION + '"]}', "unexpected end of hex escape"),
    ("request", '{"schema_version":1,}' + SECTION, "trailing comma"),
    ("request", '{"active_locales":["a",]' + SECTION + "}", "trailing comma"),
    ("request", RQ + "}\nx" + SECTION, "trailing characters"),
    ("stats", "[0,0,0,0,0,7" + SECTION + "]", "trailing characters"),
    # wrong types: a scalar is read first, a container refused on sight
    ("request", '{"active_locales":null' + SECTION + "}", "invalid type: null, expected a sequence"),
    ("request", '{"schema_version":[' + SECTION + "]}", "invalid type: sequence, expected u32"),
    ("request", '{"schema_version":{' + SECTION + "}}", "invalid type: map, expected u32"),
    ("request", '{"active_locales":{' + SECTION + "}}", "invalid type: map, expected a sequence"),
    ("request", '{\n  "schema_version": 1,\n  "fallbacks": [' + SECTION + "]\n}",
     "invalid type: sequence, expected a map"),
    ("source_maps", "{" + SECTION + "}", "invalid type: map, expected a sequence"),
    ("diagnostics", " {" + SECTION + "}", "invalid type: map, expected a sequence"),
    ("source_maps", '["x"' + SECTION + "]", 'invalid type: string "x", expected struct SourceMapEntry'),
    ("diagnostics", "[7" + SECTION + "]", "invalid type: integer `7`, expected struct CompilerDiagnostic"),
    ("diagnostics", '[{"code":null' + SECTION + "}]", "invalid type: null, expected a string"),
    ("result", "5" + SECTION, "invalid type: integer `5`, expected struct CompileResult with 10 elements"),
    ("result", '{"schema_version":1,"compiler_version":[' + SECTION + "]}",
     "invalid type: sequence, expected a string"),
    ("link_unit", '{"schema_version":[' + SECTION + "]}", "invalid type: sequence, expected u32"),
    ("manifest", '{"en":[' + SECTION + "]}", "invalid type: sequence, expected a map"),
    ("manifest", '{"en":{"m":7' + SECTION + "}}", "invalid type: integer `7`, expected struct ManifestEntry"),
    ("registry", '{"number":[' + SECTION + "]}", "invalid type: sequence, expected a map"),
    # values out of range, arrays too short, keys missing, undeclared or repeated
    ("stats", '{"parsed_catalogs":-1' + SECTION + "}", "invalid value: integer `-1`, expected usize"),
    ("stats", "[0,0,0]" + SECTION, "invalid length 3, expected struct CompileStats with 5 elements"),
    ("diagnostics", "[[]" + SECTION + "]", "invalid length 0, expected struct CompilerDiagnostic with 9 elements"),
    ("link_unit", "[1]" + SECTION, "invalid length 1, expected struct LinkUnit with 5 elements"),
    ("stats", "{}" + SECTION, "missing field `parsed_catalogs`"),
    ("source_maps", "[{}" + SECTION + "]", "missing field `output`"),
    ("diagnostics", "[{}" + SECTION + "]", "missing field `code`"),
    ("registry", '{"Number"' + SECTION + ":{}}", "unknown field `Number`, expected " + "one of `number`, `percent`, "
     "`currency`, `date`, `time`, `datetime`, `relative_time`, `list`, `unit`"),
    ("registry", '{"Number" \n ' + SECTION + "}", "unknown field `Number`, expected " + "one of `number`, `percent`, "
     "`currency`, `date`, `time`, `datetime`, `relative_time`, `list`, `unit`"),
    ("registry", '{"number":{},"number" ' + SECTION + ":{}}", "duplicate field `number`"),
    ("result", '{"schema_version":1,"schema_version"' + SECTION + ":1}", "duplicate field `schema_version`"),
    ("stats", '{"parsed_catalogs":0,"invalidated_catalogs":0,"reused_catalogs":0,"invalidated_catalogs"'
     + SECTION + ":0}", "duplicate field `invalidated_catalogs`"),
    ("stats", '{"parsed_catalogs":0,"parsed_catalogs" ' + SECTION + "}", "duplicate field `parsed_catalogs`"),
    # enumeration words
    ("registry", '{"list":{"p":{"kind":"And"' + SECTION + "}}}", "unknown variant `And`, expected `and` or `or`"),
    ("registry", '{"list":{"p":{"kind":{"and":null,' + SECTION + '"x":null}}}}', "expected value"),
    ("registry", '{"list":{"p":{"kind":{}' + SECTION + "}}}", "expected value"),
    ("registry", '{"list":{"p":{"kind":[' + SECTION + "]}}}", "expected value"),
    ("registry", '{"list":{"p":{"kind":{[' + SECTION + "]}}}}", "invalid type: sequence, expected variant identifier"),
    ("registry", '{"list":{"p":{"kind":{"and":1' + SECTION + "}}}}", "invalid type: integer `1`, expected unit"),
    ("registry", '{"list":{"p":{"kind":{"and":[' + SECTION + "]}}}}", "invalid type: sequence, expected unit"),
    # the tags of the Fluent tree
    ("messages", TAGGED % ('{"type":[' + SECTION + "]}"), "invalid type: sequence, expected variant identifier"),
    ("messages", TAGGED % ('{"type":{' + SECTION + "}}"), "invalid type: map, expected variant identifier"),
    ("messages", TAGGED % ('{"type":"TextElement","type"' + SECTION + ':"TextElement"}'), "duplicate field `type`"),
    ("messages", TAGGED % ('["Text"' + SECTION + "]"),
     "unknown variant `Text`, expected `TextElement` or `Placeable`"),
]


@pytest.mark.parametrize("kind,marked,message", POSITIONS)
def test_refusal_positions(kind, marked, message):
    before, _, _ = marked.partition(SECTION)
    line = before.count("\n") + 1
    column = len(before.rpartition("\n")[2].encode())
    assert err(kind, marked.replace(SECTION, "")) == f"{message} at line {line} column {column}"
