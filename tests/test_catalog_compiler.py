"""CatalogCompiler: the class surface, `clear` and the poisoned lock,
`analyze_source` with its documents and every diagnostic of a single
catalog (bidi controls, syntax errors, duplicates, `@param` lines), and
`diagnostics_to_error`."""
import hashlib
import inspect
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from nuvio_core import _native

import _fluent_util as u

i18n = _native.i18n
CatalogCompiler = i18n.CatalogCompiler
I18nCompileError = i18n.I18nCompileError

POISONED_JSON = ('{"code":"I18N_COMPILER_POISONED","message":"i18n compiler state mutex is poisoned",'
                 '"path":null,"start":null,"end":null,"line":null,"column":null,"message_id":null,"related":[]}')


def analyze(source, path="cat.ftl"):
    return CatalogCompiler().analyze_source(path, source)


def failure(source, path="cat.ftl"):
    with pytest.raises(I18nCompileError) as info:
        analyze(source, path)
    e = info.value
    d = json.loads(e.diagnostic_json)
    assert d["code"] == e.code and d["message"] == str(e)
    return d


# ---- the class ------------------------------------------------------------

def test_class_surface():
    assert CatalogCompiler.__doc__ == (
        "Stateful parser cache for one complete project catalog graph.")
    assert CatalogCompiler.__text_signature__ == "()"
    assert CatalogCompiler.__module__ == "builtins"
    assert CatalogCompiler.analyze_source.__text_signature__ == "($self, path, source)"
    assert CatalogCompiler.clear.__text_signature__ == "($self)"
    assert str(inspect.signature(CatalogCompiler().analyze_source)) == "(path, source)"
    assert "CatalogCompiler" in i18n.__all__
    assert i18n.__all__.index("CatalogCompiler") < i18n.__all__.index("I18nCompileError")
    methods = [k for k in vars(CatalogCompiler) if not k.startswith("__")]
    assert methods[-2:] == ["analyze_source", "clear"]


@pytest.mark.parametrize("args,kwargs", [((1,), {}), ((), {"x": 1})])
def test_constructor_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError, match=r"__new__"):
        CatalogCompiler(*args, **kwargs)


def test_clear_returns_none_twice():
    c = CatalogCompiler()
    assert c.clear() is None
    assert c.clear() is None


def test_argument_errors():
    c = CatalogCompiler()
    with pytest.raises(TypeError, match=r"^argument 'path': 'int' object cannot be cast as 'str'$"):
        c.analyze_source(1, "")
    with pytest.raises(TypeError, match=r"^argument 'source': "):
        c.analyze_source("p", b"x")
    with pytest.raises(TypeError):
        c.analyze_source("p")
    with pytest.raises(UnicodeEncodeError):
        c.analyze_source("p", "a = \ud800")
    assert c.analyze_source(source="a = b", path="p") == c.analyze_source("q", "a = b")
    with pytest.raises(TypeError, match="CatalogCompiler"):
        CatalogCompiler.clear(object())
    with pytest.raises(TypeError, match="CatalogCompiler"):
        CatalogCompiler.analyze_source(object(), "p", "")


# The child compiles five large catalogs (cold, warm, as a link unit, and
# its result read back) once the parent is watching; it first reports the
# interpreter's own thread count.
NO_THREADS_CHILD = textwrap.dedent(r"""
    import json, sys
    from nuvio_core._native import i18n

    def threads():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))

    def source(locale, n):
        parts = ["-brand = Nuvio\n"]
        for i in range(n):
            decl = locale == "en"
            if i % 4 == 0:
                parts.append(("# @param {str} $name\n" if decl else "")
                             + f"m{i} = [{locale}] Welcome, {{ $name }}!\n    .title = Hello\n")
            elif i % 4 == 1:
                parts.append(("# @param {int} $n\n" if decl else "")
                             + f"m{i} = {{ $n ->\n    [one] one item\n"
                             + '   *[other] { NUMBER($n, profile: "plain") } items\n}\n')
            elif i % 4 == 2:
                parts.append(f"m{i} = [{locale}] A plain message {{ -brand }} number {i}\n")
            else:
                parts.append(f"m{i} = See {{ m{i - 1} }}\n")
        return "".join(parts)

    locales = ["de", "en", "es", "fr", "it"]
    request = json.dumps({
        "schema_version": 1, "active_locales": locales, "fallbacks": {"de": ["en"]},
        "packages": [{"name": "app", "source_locale": "en", "exports": []}],
        "catalogs": [{"path": f"app/{loc}.ftl", "package": "app", "layer": "base", "precedence": 0,
                      "locale": loc, "source": source(loc, int(sys.argv[1])), "missing_param_type": "ignore"}
                     for loc in locales],
        "link_units": [], "formats": {"number": {"plain": {"input": {"notation": "decimal"}}}}})
    print(threads(), flush=True)
    sys.stdin.readline()
    compiler = i18n.CatalogCompiler()
    compiled = compiler.compile(request)
    compiler.compile(request)
    compiler.compile_link_unit(request)
    print(len(compiled.artifact_json()), compiled._resolve("de", "m2")[0], flush=True)
""")


def thread_count(status):
    with open(status) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))


@pytest.mark.skipif(not sys.platform.startswith("linux") or not os.path.exists("/proc/self/status"),
                    reason="reads thread counts from /proc/<pid>/status (Linux only)")
def test_compile_of_large_catalogs_starts_no_threads():
    # 4,000 messages in each of five locales: catalogs, graphs, result
    # members and artifacts all large.  The parent reads the child's thread
    # count as often as it can while the child compiles.
    package_root = pathlib.Path(_native.__file__).resolve().parent.parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(package_root), os.environ.get("PYTHONPATH", "")]))
    child = subprocess.Popen([sys.executable, "-c", NO_THREADS_CHILD, "4000"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        own = int(child.stdout.readline())
        status = f"/proc/{child.pid}/status"
        child.stdin.write("go\n")
        child.stdin.flush()
        most, reads = own, 0
        while child.poll() is None:
            try:
                most = max(most, thread_count(status))
            except (OSError, StopIteration):
                break  # the child ended between the check and the read
            reads += 1
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    size, text = out.split(" ", 1)
    assert int(size) > 1 << 20 and text.strip() == "[de] A plain message Nuvio number 2"
    assert reads > 0
    assert most == own, f"the compile ran with {most} threads; the interpreter alone has {own}"


@pytest.mark.skipif(u.probe is None, reason="the test probe extension is not built")
def test_poisoned_compiler():
    c = CatalogCompiler()
    with pytest.raises(BaseException) as info:
        u.probe.poison_compiler(c)
    assert not isinstance(info.value, Exception)
    for _ in range(2):
        with pytest.raises(I18nCompileError) as err:
            c.clear()
        assert err.value.code == "I18N_COMPILER_POISONED"
        assert str(err.value) == "i18n compiler state mutex is poisoned"
        assert err.value.diagnostic_json == POISONED_JSON
    assert c.analyze_source("p", "title = Hi").startswith('{"schema_version":1')
    assert CatalogCompiler().clear() is None


def test_diagnostic_json_escapes_and_keeps_utf8():
    path = 'a"b\\c\nd\x01e\u00e9\u2068'
    with pytest.raises(I18nCompileError) as info:
        analyze("a = }", path)
    text = info.value.diagnostic_json
    assert '"path":"a\\"b\\\\c\\nd\\u0001e\u00e9\u2068"' in text
    assert json.loads(text)["path"] == path


def test_error_is_a_value_error_with_the_message():
    with pytest.raises(ValueError) as info:
        analyze("a = 1\na = 2")
    assert info.value.args == ('message "a" is defined twice',)


# ---- the documents ------------------------------------------------------------

def test_documents_byte_for_byte():
    assert analyze("title = Hi") == (
        '{"schema_version":1,"definitions":[{"kind":"message","token":"title","start":0,"end":5}],'
        '"references":[]}')
    assert analyze("title = Hi\nlabel = { title }") == (
        '{"schema_version":1,"definitions":[{"kind":"message","token":"title","start":0,"end":5},'
        '{"kind":"message","token":"label","start":11,"end":16}],'
        '"references":[{"kind":"message","token":"title","start":21,"end":26}]}')
    assert analyze("") == '{"schema_version":1,"definitions":[],"references":[]}'
    assert analyze("# only a comment\n") == '{"schema_version":1,"definitions":[],"references":[]}'


def entries(doc, key):
    return [(e["kind"], e["token"], e["start"], e["end"]) for e in json.loads(doc)[key]]


def test_attributes_and_terms():
    src = "welcome = Hi\n    .title = T\n    .aria = A\n-brand = B\n    .gender = { other }\nx = { welcome.title }"
    doc = analyze(src)
    assert entries(doc, "definitions") == [
        ("message", "welcome", 0, 7), ("attribute", "welcome.title", 18, 23),
        ("attribute", "welcome.aria", 33, 37), ("term", "-brand", 43, 48), ("message", "x", 77, 78)]
    assert entries(doc, "references") == [("message", "other", 69, 74), ("message", "welcome.title", 83, 96)]


def test_value_less_message_with_attributes():
    doc = analyze("m =\n    .a = x\n    .b = y\n")
    assert [e[:2] for e in entries(doc, "definitions")] == [("message", "m"), ("attribute", "m.a"),
                                                             ("attribute", "m.b")]
    assert entries(doc, "references") == []


@pytest.mark.parametrize("placeable", [
    "{ -brand }", "{ -brand.gender ->\n   *[a] A\n  }", "{ -brand(case: 1) }"])
def test_term_reference_three_ways(placeable):
    src = "m = " + placeable
    refs = entries(analyze(src), "references")
    assert refs == [("term", "-brand", 7, 12)]


def test_reference_kinds():
    src = 'm = { $count } { NUMBER($count) } { FUNC(other) } { -t(z, x: "s") } { nope } { nope }'
    refs = entries(analyze(src), "references")
    b = src.encode()
    assert refs == [("message", "other", b.index(b"other"), b.index(b"other") + 5),
                    ("term", "-t", b.index(b"-t") + 1, b.index(b"-t") + 2),
                    ("message", "z", b.index(b"z,"), b.index(b"z,") + 1),
                    ("message", "nope", b.index(b"nope"), b.index(b"nope") + 4),
                    ("message", "nope", b.rindex(b"nope"), b.rindex(b"nope") + 4)]


def test_order_by_position_and_multibyte_offsets():
    src = "b = \u00e9\u00e9 { a }\na = x"
    doc = analyze(src)
    assert [e[1] for e in entries(doc, "definitions")] == ["b", "a"]
    assert entries(doc, "references") == [("message", "a", 11, 12)]


def test_result_independent_of_path():
    assert analyze("a = { b }", "x") == analyze("a = { b }", "y/z.ftl")


# ---- catalog parse diagnostics ----------------------------------------------

def test_authored_bidi_in_comment_wins_over_syntax_error():
    d = failure("# note \u202e here\nbad = {")
    assert (d["code"], d["message"]) == ("I18N_BIDI_CONTROL_CATALOG",
                                         "authored catalog contains a prohibited bidi-control character")
    assert (d["start"], d["end"], d["line"], d["column"], d["message_id"]) == (7, 10, 1, 8, None)
    assert d["path"] == "cat.ftl" and d["related"] == []


def test_arabic_letter_mark_is_two_bytes():
    d = failure("a = x\u061cy")
    assert (d["start"], d["end"]) == (5, 7)


def test_escaped_bidi_in_literal():
    d = failure('m = { "\\u202E" }')
    assert (d["code"], d["message"]) == ("I18N_BIDI_CONTROL_CATALOG",
                                         "decoded Fluent string contains a prohibited bidi-control character")
    assert (d["start"], d["end"], d["column"], d["message_id"]) == (6, 14, 7, "m")
    d = failure('-t = { F(a: "\\U002067") }')
    assert d["message_id"] == "-t" and (d["start"], d["end"]) == (12, 22)


def test_bidi_literal_wins_over_duplicate():
    d = failure('m = a\nm = { "\\u202e" }')
    assert d["code"] == "I18N_BIDI_CONTROL_CATALOG" and d["message_id"] == "m"


def test_duplicate_message_positions():
    src = "# c\nm = 1\n" + "x{} = y\n" * 0 + "".join(f"x{i} = y\n" for i in range(6)) + "m = 2\n"
    d = failure(src)
    assert (d["code"], d["message"]) == ("I18N_DUPLICATE_MESSAGE", 'message "m" is defined twice')
    assert (d["line"], d["column"], d["message_id"]) == (9, 1, "m")
    assert d["related"] == [{"message": "previous definition is here", "path": "cat.ftl",
                             "start": 4, "end": 5, "line": 2, "column": 1}]


def test_duplicate_term_and_shared_names():
    d = failure("-brand = a\n-brand = b")
    assert (d["code"], d["message"], d["message_id"]) == ("I18N_DUPLICATE_TERM", 'term -"brand" is defined twice',
                                                          "-brand")
    assert (d["start"], d["end"]) == (12, 17)
    doc = analyze("brand = a\n-brand = b")
    assert [e[1] for e in entries(doc, "definitions")] == ["brand", "-brand"]


def test_crlf_and_multibyte_line_columns():
    d = failure("a = 1\r\nb = 2\r\na = 3\r\n")
    assert (d["start"], d["line"], d["column"]) == (14, 3, 1)
    d = failure("a = \u00e9\u20ac { -x.y }")
    assert d["code"] == "I18N_FTL_SYNTAX" and d["column"] == 15 and d["start"] == 17


def test_first_syntax_error_only():
    d = failure("a = }\nb = {\n")
    assert (d["code"], d["message"], d["start"], d["end"]) == ("I18N_FTL_SYNTAX", "Unbalanced closing brace", 4, 5)
    assert d["message_id"] is None and d["related"] == []


def test_nesting_limit_is_a_syntax_error():
    d = failure("a = " + "{" * 30 + "1" + "}" * 30)
    assert (d["message"], d["start"], d["end"]) == ("Expressions are nested too deeply", 33, 34)
    assert analyze("a = " + "{" * 29 + "1" + "}" * 29)
    # Inside an attribute too.
    d = failure("a = x\n    .t = " + "{" * 30 + "1" + "}" * 30)
    assert (d["message"], d["start"]) == ("Expressions are nested too deeply", 44)


# A named argument's value is a string or a number literal, as Fluent reads
# it: a reference or a call there is the syntax error, at the value, in the
# analysis and in a compile (not a reference to look up).
@pytest.mark.parametrize("source, value", [
    ("x = { F(key: foo) }\nfoo = F\n", "foo"),
    ("x = { F(key: foo.bar) }\nfoo = F\n    .bar = B\n", "foo.bar"),
    ("x = { F(key: G()) }\n", "G()"),
    ("-t = T\nx = { -t(key: foo) }\nfoo = F\n", "foo"),
    ("# @param {int} $n\nx = { NUMBER($n, profile: plain) }\n", "plain"),
    ("# @param {int} $n\nx = { NUMBER($n, profile: plain) }\nplain = P\n", "plain"),
])
def test_named_argument_values_are_literals(source, value):
    from _catalog_compile_util import catalog, failure as compile_failure, request

    start = source.encode().index((": " + value).encode()) + 2
    want = ("I18N_FTL_SYNTAX", "Expected a string or number literal", start, start + 1)
    d = failure(source)
    assert (d["code"], d["message"], d["start"], d["end"]) == want
    d = compile_failure(request([catalog("app/en.ftl", source)]))
    assert (d["code"], d["message"], d["start"], d["end"]) == want


def line_column(source, start):
    before = source.encode()[:start].decode()
    return before.count("\n") + 1, len(before) - (before.rfind("\n") + 1) + 1


# Syntax errors that the analysis and a compile report at one place: an
# argument with no comma before it, and an error inside an attribute (the
# message and place that the same text gets in a value, not the attribute's
# line start nor the message's start).  "§" marks the error's byte.
PLACED_SYNTAX_ERRORS = [
    ('# @param {int} $n\nm = { NUMBER($n §profile: "plain") }\n', 'Expected a token starting with ")"'),
    ("m = { F($a §$b) }\n", 'Expected a token starting with ")"'),
    ("m = { F(1 §2 3) }\n", 'Expected a token starting with ")"'),
    ("m = { F(9§k: 1) }\n", 'Expected a token starting with ")"'),
    ("m = { F(\n    $a\n    §$b\n) }\n", 'Expected a token starting with ")"'),
    ("-t = T\nm = { -t(a: 1 §b: 2) }\n", 'Expected a token starting with ")"'),
    ("m = x\n    .t = { F($a §$b) }\n", 'Expected a token starting with ")"'),
    ("m = Hello\n    .title = { $x\n§", 'Expected a token starting with "}"'),
    ("m =\n    .title = { $x\n§", 'Expected a token starting with "}"'),
    ("-t = T\n    .title = { $x\n§m = { -t }\n", 'Expected a token starting with "}"'),
    ("m = x\n    .a = ok\n    .b = { -t.a §}\n", "Term attributes can't be used as a selector"),
    ("m = x\n    .a = { F(a: §$x) }\n", "Expected a string or number literal"),
    ("m = x\n    .a =§\n", "Expected a value"),
    ('m = { "open }§\nnext = ok\n', "Unterminated string literal"),
    ('m = { "\\u12§\n" }\n', 'Invalid unicode escape sequence, "12\n"'),
    ("m = x\n    .a§\n", 'Expected a token starting with "="'),
]


@pytest.mark.parametrize("marked,message", PLACED_SYNTAX_ERRORS)
def test_syntax_errors_are_placed_in_analysis_and_compile(marked, message):
    from _catalog_compile_util import catalog, failure as compile_failure, request

    source = marked.replace("§", "")
    start = len(marked[:marked.index("§")].encode())
    end = min(start + 1, len(source.encode()))
    line, column = line_column(source, start)
    want = {"code": "I18N_FTL_SYNTAX", "message": message, "path": "app/en.ftl", "start": start, "end": end,
            "line": line, "column": column, "message_id": None, "related": []}
    got = failure(source, path="app/en.ftl")
    assert {k: got[k] for k in want} == want
    got = compile_failure(request([catalog("app/en.ftl", source)]))
    assert {k: got[k] for k in want} == want


@pytest.mark.parametrize("marked,message", PLACED_SYNTAX_ERRORS)
def test_syntax_errors_at_crlf_line_ends_are_placed_as_at_lf_ones(marked, message):
    # A line end is one place whatever its bytes: with CRLF line ends each
    # error sits where it sits with LF ones (at the CR of a line end, which
    # it spans whole), as fluent.syntax places it.
    marked = marked.replace("\n", "\r\n")
    source = marked.replace("§", "")
    data = source.encode()
    start = len(marked[:marked.index("§")].encode())
    end = min(start + (2 if data[start:start + 2] == b"\r\n" else 1), len(data))
    line, column = line_column(source, start)
    want = {"code": "I18N_FTL_SYNTAX", "message": message.replace("\n", "\r\n"), "start": start, "end": end,
            "line": line, "column": column}
    got = failure(source)
    assert {k: got[k] for k in want} == want
    pytest.importorskip("fluent.syntax")
    from fluent.syntax import FluentParser
    junk = [e for e in FluentParser().parse(source).body if type(e).__name__ == "Junk"]
    assert len(source[:junk[0].annotations[0].span.start].encode()) == start


# Commas between the arguments and after the last one: analysed and compiled,
# and the references inside the arguments listed.
@pytest.mark.parametrize("call", [
    "F(ref, -t)", "F(ref, -t,)", "F(ref,-t, )", "F(\n    ref,\n    -t,\n)", "F(ref, -t, a: 1,)",
])
def test_comma_separated_arguments_are_analysed(call):
    source = f"-t = T\nref = R\nx = {{ {call} }}\n"
    doc = json.loads(analyze(source))
    refs = [(e["kind"], e["token"]) for e in doc["references"]]
    assert refs == [("message", "ref"), ("term", "-t")]


@pytest.mark.parametrize("call", ['NUMBER($n, profile: "plain")', 'NUMBER($n, profile: "plain",)',
                                  'NUMBER(\n    $n,\n    profile: "plain",\n)'])
def test_comma_separated_arguments_compile(call):
    from _catalog_compile_util import catalog, compile_doc, request

    source = f"# @param {{int}} $n\nx = {{ {call} }}\n"
    analyze(source)
    compile_doc(request([catalog("app/en.ftl", source)]))


# A negative number as a named argument's value reads as Fluent has it, and
# then fares as the positive one does: analysis and compile give what they
# give for " 3" (of the same length, so every position agrees).
NEGATIVE_NAMED = [
    "# @param {int} $n\na = { NUMBER($n, x: %N) }\n",
    "# @param {int} $n\na = { NUMBER($n, profile: %N) }\n",
    '# @param {int} $n\na = { NUMBER($n, profile: "plain", minimumFractionDigits: %N) }\n',
    "# @param {int} $n\na = { NUMBER($n, type: %N) ->\n   *[other] x\n}\n",
    "-t = T\na = { -t(n: %N) }\n",
    "a = { F(a: %N.5) }\n",
    'a = { F(a: %N, b: "s") }\n',
]


@pytest.mark.parametrize("source", NEGATIVE_NAMED)
def test_negative_named_arguments_fare_as_positive_ones(source):
    from _catalog_compile_util import catalog, failure as compile_failure, request

    neg, pos = source.replace("%N", "-3"), source.replace("%N", " 3")

    def analysis(src):
        try:
            return analyze(src)
        except I18nCompileError as e:
            return e.diagnostic_json

    assert analysis(neg) == analysis(pos)
    assert '"I18N_FTL_SYNTAX"' not in analysis(neg)
    d = compile_failure(request([catalog("app/en.ftl", neg)]))
    assert d == compile_failure(request([catalog("app/en.ftl", pos)]))
    assert d["code"] != "I18N_FTL_SYNTAX"


@pytest.mark.skipif(u.probe is None, reason="the test probe extension is not built")
def test_digest_and_index():
    ok, digest, index = u.probe.catalog_parse("p", "")
    assert ok == "ok" and digest == hashlib.sha256(b"").hexdigest() and index == []
    src = "b = 1\na = 2\n-c = 3\n# x\n"
    ok, digest, index = u.probe.catalog_parse("p", src)
    assert digest == hashlib.sha256(src.encode()).hexdigest()
    assert index == [("-c", 13, 14), ("a", 6, 7), ("b", 0, 1)]
    assert u.probe.catalog_parse("p", src.replace("# x", "# y"))[1] != digest
    assert u.probe.catalog_parse("p", "abcde = x")[2] == [("abcde", 0, 5)]


# ---- @param declarations ------------------------------------------------------

def param_failure(comment_line, value="{ $name }"):
    src = f"# {comment_line}\nm = {value}\n"
    return failure(src)


PARAM_ERRORS = [
    ("@param str $name", None),
    ("@param {decimal} $name", ("I18N_PARAM_TYPE_UNSUPPORTED", 'unsupported @param type "decimal"')),
    ("@param {date} $name", ("I18N_PARAM_TYPE_UNSUPPORTED", 'unsupported @param type "date"')),
    ("@param { str } $name", ("I18N_PARAM_TYPE_UNSUPPORTED", 'unsupported @param type " str "')),
    ("@param {str $name", ("I18N_PARAM_SYNTAX", 'invalid @param declaration "@param {str $name"')),
    ("@param {str}", ("I18N_PARAM_SYNTAX", 'invalid @param declaration "@param {str}"')),
    ("@param {str} name", ("I18N_PARAM_SYNTAX", 'invalid @param declaration "@param {str} name"')),
    ("@paramx {str} $name", ("I18N_PARAM_SYNTAX", 'invalid @param declaration "@paramx {str} $name"')),
    ("@param {str} $", ("I18N_PARAM_SYNTAX", 'invalid @param variable "$"')),
    ("@param {str} $na-me", ("I18N_PARAM_SYNTAX", 'invalid @param variable "$na-me"')),
    ("@param {str} $n\u00e4me", ("I18N_PARAM_SYNTAX", 'invalid @param variable "$n\u00e4me"')),
    ("@param {str} $name text", ("I18N_PARAM_SYNTAX",
                                 'invalid @param description in "@param {str} $name text"; '
                                 "expected '-' before the description")),
    ("@param {int} $other", ("I18N_PARAM_UNUSED", 'source message "m" declares unused $other')),
]


@pytest.mark.parametrize("line,expected", PARAM_ERRORS)
def test_param_lines(line, expected):
    if expected is None:
        # Not a declaration: "@param" must be followed by a braced type.
        failure_expected = ("I18N_PARAM_SYNTAX", 'invalid @param declaration "@param str $name"')
        d = param_failure(line)
        assert (d["code"], d["message"]) == failure_expected
        return
    d = param_failure(line)
    assert (d["code"], d["message"]) == expected
    assert d["message_id"] == "m"
    if expected[0] == "I18N_PARAM_UNUSED":
        assert (d["start"], d["end"], d["line"], d["column"]) == (len(line) + 3, len(line) + 4, 2, 1)
    else:
        assert (d["start"], d["end"], d["line"], d["column"]) == (2, 2 + len(line.encode()), 1, 3)


@pytest.mark.parametrize("comment", [
    "plain text",
    "@param {str} $name - The name",
    "   @param {str} $name",
    "@param{str}$name",
    "@param {str} $name -   ",
    "@param {str} $name -direct",
    "@param {Slot} $name",
    "@param {datetime} $name",
    "@param {Decimal} $name",
])
def test_param_lines_accepted(comment):
    analyze(f"# {comment}\nm = {{ $name }}\n")


def test_param_name_may_begin_with_a_digit():
    # Declared (no syntax error), but no Fluent variable can use the name.
    d = failure("# @param {str} $1name\nm = x\n")
    assert d["message"] == 'source message "m" declares unused $1name'


def test_param_duplicate_and_usage():
    d = failure("# @param {str} $a\n# @param {int} $a\nm = { $a }\n")
    assert (d["code"], d["message"], d["start"], d["end"], d["line"]) == (
        "I18N_PARAM_DUPLICATE", "duplicate @param for $a", 20, 35, 2)
    # Used only in a select variant, or only in an attribute: used.
    analyze("# @param {str} $a\n# @param {str} $s\nm = { $s ->\n   *[x] { $a }\n  }\n")
    analyze("# @param {str} $a\nm = x\n    .t = { $a }\n")
    # Only as a message reference, or in text: unused.
    d = failure("# @param {str} $a\nm = a { a }\na = x\n")
    assert d["code"] == "I18N_PARAM_UNUSED"
    # b and a both unused: a is named.
    d = failure("# @param {str} $b\n# @param {str} $a\nm = x\n")
    assert d["message"] == 'source message "m" declares unused $a'
    # A used but undeclared variable is no failure here.
    analyze("# @param {str} $a\nm = { $a } { $b }\n")
    # Terms get no @param checks.
    analyze("# @param {bad} $a\n-t = x\n")


def test_param_failures_in_id_order():
    src = "# @param {bad} $x\nb = { $x }\n# @param {str} $y\na = x\n"
    d = failure(src)
    assert d["message_id"] == "a" and d["code"] == "I18N_PARAM_UNUSED"
