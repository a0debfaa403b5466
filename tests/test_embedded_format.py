"""prepare_embedded_format and finish_embedded_format: the plan class, the
argument reading, the body checks of the preparation and the checks and
composition of the finish."""
import hashlib

import pytest

from nuvio_core._native import template_formatter as tf

prepare = tf.prepare_embedded_format
finish = tf.finish_embedded_format
Plan = tf._EmbeddedFormatPlan
TemplateFormatError = tf.TemplateFormatError

MARKER = b"nuvio-embedded-format-plan-v1\0"
PROVIDER_INVALID = "nuvio.format.provider-invalid"

SUPPRESSED = ("nuvio.format.embedded-suppressed", "embedded body is protected by a formatter directive")
ALTERNATE = ("nuvio.format.embedded-language-unsupported",
             "embedded body has an alternate or dynamic language")
INTERPOLATION = ("nuvio.format.embedded-interpolation-unsupported",
                 "embedded body contains Nuvio interpolation or comment syntax without a context-safe "
                 "placeholder adapter")
MULTILINE = ("nuvio.format.embedded-language-unsupported",
             "embedded body contains a multiline whitespace-sensitive token that cannot be reindented "
             "safely")
SENTINEL = ("nuvio.format.embedded-language-unsupported",
            "embedded body starts with a position-sensitive language sentinel that cannot be reframed "
            "safely")


def formatted(plan, texts=None, identity=None):
    """One "formatted" reply per request: its own normalized text, or the
    text given for its region id."""
    texts = texts or {}
    return [("formatted", plan.id, r[0], texts.get(r[0], r[4]), identity, None) for r in plan.requests]


def unchanged(plan):
    return [("unchanged", plan.id, r[0], None, None, None) for r in plan.requests]


def byte_range(text, needle_start, needle_end):
    """UTF-8 byte range from the end of `needle_start` to the start of the
    following `needle_end`."""
    b = text.encode()
    start = b.index(needle_start.encode()) + len(needle_start.encode())
    return start, b.index(needle_end.encode(), start)


# ---------------------------------------------------------------- the interface

def test_docstrings_and_signatures():
    assert Plan.__doc__ == "Opaque source-bound handle used to finish an embedded-formatting pass."
    assert prepare.__text_signature__ == "(source)"
    assert prepare.__doc__ == "Prepare structural Nuvio output and discover safe embedded provider regions."
    assert finish.__text_signature__ == "(plan, results)"
    assert finish.__doc__ == "Validate provider replies and atomically compose the prepared plan."
    assert prepare.__module__ == "template_formatter" and finish.__module__ == "template_formatter"


def test_plan_class_has_no_constructor_and_read_only_getters():
    with pytest.raises(TypeError):
        Plan()
    getters = [k for k, v in Plan.__dict__.items() if type(v).__name__ == "getset_descriptor"
               and not k.startswith("__")]
    assert getters == ["id", "formatted_source", "requests", "notices"]
    for name in getters:
        assert Plan.__dict__[name].__doc__ is None
    plan = prepare("<script>f();</script>\n")
    for name in getters:
        with pytest.raises(AttributeError):
            setattr(plan, name, None)
    for name in ("requests", "notices"):
        first, second = getattr(plan, name), getattr(plan, name)
        assert first == second and first is not second
    plan.requests.clear()
    assert len(plan.requests) == 1


def test_prepare_arguments():
    with pytest.raises(TypeError, match=r"^argument 'source': 'bytes' object cannot be cast as 'str'$"):
        prepare(b"<p></p>")
    assert prepare(source="<p></p>\n").formatted_source == "<p></p>\n"
    with pytest.raises(TypeError):
        prepare()
    with pytest.raises(TypeError):
        prepare("a", "b")


def test_prepare_raises_the_formatter_failure():
    with pytest.raises(TemplateFormatError) as info:
        prepare("<div>")
    assert info.value.code == "nuvio.format.syntax"
    assert info.value.diagnostic is not None and info.value.diagnostic.message == info.value.message


PLAN = None


def one_script_plan():
    global PLAN
    if PLAN is None:
        PLAN = prepare("<script>\n  f();\n</script>\n")
    return PLAN


@pytest.mark.parametrize("results, error, message", [
    ("abc", TypeError, "argument 'results': Can't extract `str` to `Vec`"),
    ({}, TypeError, "argument 'results': 'dict' object cannot be cast as 'Sequence'"),
    (7, TypeError, "argument 'results': 'int' object cannot be cast as 'Sequence'"),
    ([["formatted"] * 6], TypeError, "argument 'results': 'list' object cannot be cast as 'tuple'"),
    ([("formatted",) * 5], ValueError, "expected tuple of length 6, but got tuple of length 5"),
    ([("formatted",) * 7], ValueError, "expected tuple of length 6, but got tuple of length 7"),
    ([(None, "p", "r", None, None, None)], TypeError,
     "argument 'results': 'NoneType' object cannot be cast as 'str'"),
    ([("formatted", "p", 3, None, None, None)], TypeError,
     "argument 'results': 'int' object cannot be cast as 'str'"),
    ([("formatted", "p", "r", b"x", None, None)], TypeError,
     "argument 'results': 'bytes' object cannot be cast as 'str'"),
    # Every item is read before any reply is examined.
    ([("Formatted", "p", "r", None, None, None), ("formatted",) * 5], ValueError,
     "expected tuple of length 6, but got tuple of length 5"),
])
def test_finish_argument_errors(results, error, message):
    with pytest.raises(error) as info:
        finish(one_script_plan(), results)
    assert type(info.value) is error
    assert str(info.value) == message


@pytest.mark.parametrize("field", range(6))
def test_finish_reply_with_a_lone_surrogate_raises_the_encoding_error(field):
    # Like every str argument of the module, text that cannot be encoded as
    # UTF-8 raises the interpreter's own encoding error, not wrapped.
    reply = ["formatted", "p", "r", "x", None, None]
    reply[field] = "a\ud800"
    with pytest.raises(UnicodeEncodeError) as info:
        finish(one_script_plan(), [tuple(reply)])
    assert info.value.__cause__ is None
    assert "surrogates not allowed" in str(info.value)


def test_finish_plan_argument():
    with pytest.raises(TypeError) as info:
        finish({}, [])
    assert str(info.value) == "argument 'plan': 'dict' object cannot be cast as '_EmbeddedFormatPlan'"
    assert info.value.__cause__ is None
    with pytest.raises(TypeError, match="'str' object cannot be cast as '_EmbeddedFormatPlan'"):
        finish("plan", [])
    plan = one_script_plan()
    assert finish(results=formatted(plan), plan=plan)[0] == plan.formatted_source
    with pytest.raises(TypeError):
        finish(plan)
    with pytest.raises(TypeError):
        finish(plan, [], None)


def test_results_sequence_protocol():
    plan = one_script_plan()
    replies = formatted(plan)

    class NoLength:
        def __getitem__(self, i):
            return replies[i]

        def __len__(self):
            raise TypeError("no length")  # as list(): no length, no hint

    class Broken:
        def __getitem__(self, i):
            raise KeyError("boom")

        def __len__(self):
            return 1

    class Reply(tuple):
        pass

    class Status(str):
        pass

    assert finish(plan, NoLength())[0] == plan.formatted_source
    assert finish(plan, tuple(replies))[0] == plan.formatted_source
    assert finish(plan, [Reply((Status("formatted"),) + replies[0][1:])])[0] == plan.formatted_source
    with pytest.raises(KeyError):
        finish(plan, Broken())


# ---------------------------------------------------------------- preparation

def test_template_without_bodies():
    source = "<div>\n<p>  x  </p>\n</div>"
    plan = prepare(source)
    assert plan.formatted_source == tf.format_template(source)
    assert plan.requests == [] and plan.notices == []
    assert finish(plan, []) == (plan.formatted_source, [], [])


@pytest.mark.parametrize("source", [
    "",
    "<p>x</p>\n",
    "<section>\n<script>\n  let a = 1;\n</script>\n<style>a { b: c }</style>\n</section>\n",
    "<p>\u00e9\U0001F600</p>\n<script>f()</script>\n",
])
def test_plan_id_is_the_digest_of_marker_and_text(source):
    plan = prepare(source)
    assert plan.formatted_source == tf.format_template(source)
    assert plan.id == "sha256:" + hashlib.sha256(MARKER + plan.formatted_source.encode()).hexdigest()
    assert len(plan.id) == 71


def test_layout_only_differences_give_the_same_id():
    a = "<div><p   class='x'   id=\"y\">t</p></div>\n"
    b = tf.format_template(a)
    assert a != b
    assert prepare(a).id == prepare(b).id
    assert prepare(b + "<p></p>").id != prepare(b).id


def test_request_tuple():
    source = "<div>\n  <script>\n    let a = 1;\n\n    f(a);\n  </script>\n</div>\n"
    plan = prepare(source)
    fs = plan.formatted_source
    start, end = byte_range(fs, "<script>", "</script>")
    assert plan.requests == [("script-body-0", "javascript", "script-body",
                              fs.encode()[start:end].decode(), "let a = 1;\n\nf(a);",
                              (start, end), 4, "\n")]
    assert plan.notices == []


def test_style_request_and_region_numbering_across_a_blank_body():
    plan = prepare("<script>  \n  </script>\n<style>a { b: c }</style>\n<script>f()</script>\n")
    assert [(r[0], r[1], r[2], r[4], r[6]) for r in plan.requests] == [
        ("style-body-1", "css", "style-body", "a { b: c }", 2),
        ("script-body-2", "javascript", "script-body", "f()", 2),
    ]
    assert plan.notices == []


@pytest.mark.parametrize("source, notice, language", [
    # Suppression wins over interpolation.
    ("{# fmt: off #}\n<script>let a = {{ x }};</script>\n{# fmt: on #}\n", SUPPRESSED, "javascript"),
    ("{# fmt: off #}\n<style>a { b: c }</style>\n{# fmt: on #}\n", SUPPRESSED, "css"),
    ("{# fmt: skip #}\n<script>f()</script>\n", SUPPRESSED, "javascript"),
    ('<script type="text/x-template">f()</script>\n', ALTERNATE, None),
    ('<script type="text/javascript; charset=utf-8">f()</script>\n', ALTERNATE, None),
    ('<style type="text/less">a { b: c }</style>\n', ALTERNATE, None),
    ('<script type="{{ t }}">f()</script>\n', ALTERNATE, None),
    ("<script>let a = {{ x }};</script>\n", INTERPOLATION, "javascript"),
    ('<script>let s = "{# c #}";</script>\n', INTERPOLATION, "javascript"),
    ("<style>a { b: c } /* {# c #} */</style>\n", INTERPOLATION, "css"),
    ("<script>let t = `a\nb`;</script>\n", MULTILINE, "javascript"),
    ("<style>/* a\nb */ a { b: c }</style>\n", MULTILINE, "css"),
    ("<script>\n  let r = total / count + ' items';\n</script>\n", MULTILINE, "javascript"),
    ('<style>\n  @CHARSET "utf-8";\n  a { b: c }\n</style>\n', SENTINEL, "css"),
    ("<script>\n  #!/usr/bin/env node\n  f();\n</script>\n", SENTINEL, "javascript"),
    ("<script>\ufefff();</script>\n", SENTINEL, "javascript"),
    ("<style>\ufeffa { b: c }</style>\n", SENTINEL, "css"),
])
def test_notices(source, notice, language):
    plan = prepare(source)
    assert plan.requests == []
    assert plan.notices == [notice + ("script-body-0" if "<script" in source else "style-body-0", language)]


@pytest.mark.parametrize("source, region", [
    ("<script>\n  return /it's/.test(s) ? 'a' : 'b';\n</script>\n", "script-body-0"),
    ("<script>\n  let t = `a ${f('x')} b`;\n</script>\n", "script-body-0"),
    ('<script>\n  @charset "utf-8";\n</script>\n', "script-body-0"),
    ("<style>\n  a { content: 'x y' }\n</style>\n", "style-body-0"),
    ("<script>\n  let r = total /\n    count;\n  log('x');\n</script>\n", "script-body-0"),
])
def test_bodies_that_are_offered(source, region):
    plan = prepare(source)
    assert [r[0] for r in plan.requests] == [region] and plan.notices == []


def test_skipped_element_after_a_body_does_not_suppress_it():
    plan = prepare("<div>\n  <script>f()</script>{# fmt: skip #}<p>x</p>\n</div>\n")
    assert [r[0] for r in plan.requests] == ["script-body-0"]


def test_crlf_newline_and_byte_offsets():
    plan = prepare("<div>\r\n  <p>\u00e9\u00e9\U0001F600</p>\r\n  <script>\r\n    f();\r\n  </script>\r\n</div>\r\n")
    fs = plan.formatted_source
    (req,) = plan.requests
    start, end = req[5]
    assert req[7] == "\r\n"
    assert req[4] == "f();"
    assert fs.encode()[start:end].decode() == req[3]
    assert start > fs.index("<script>") + len("<script>")
    assert start == len(fs[: fs.index("<script>") + len("<script>")].encode())


def test_lone_cr_newline():
    plan = prepare("<div>\r<script>f()</script>\r</div>\r")
    assert [r[7] for r in plan.requests] == ["\r"]


def test_worked_example_of_the_dedent():
    plan = prepare("<script>\n    let a = 1;\n\n    f(a);\n  </script>\n")
    (req,) = plan.requests
    assert req[3] == "\n    let a = 1;\n\n    f(a);\n  "
    assert req[4] == "let a = 1;\n\nf(a);"


# ---------------------------------------------------------------- finishing

THREE = "<div>\n  <script>a()</script>\n  <style>b { c: d }</style>\n  <script>e()</script>\n</div>\n"


def three_plan():
    plan = prepare(THREE)
    assert [r[0] for r in plan.requests] == ["script-body-0", "style-body-1", "script-body-2"]
    return plan


def reply(status, plan, region, text=None, identity=None, message=None):
    return (status, plan if isinstance(plan, str) else plan.id, region, text, identity, message)


def failure_cases():
    """(name, replies from the plan, message, range key): the refusals that
    replies can reach, in the order in which the checks run."""
    S0, C1, S2 = "script-body-0", "style-body-1", "script-body-2"

    def ok(p, region):
        return reply("unchanged", p, region)

    return [
        ("formatted_with_message", lambda p: [reply("formatted", p, S0, "x", None, "m")] + [ok(p, C1), ok(p, S2)],
         "a formatted embedded result cannot carry an error message", None),
        ("formatted_without_text", lambda p: [ok(p, S0), reply("formatted", p, C1, None, "id"), ok(p, S2)],
         "a formatted embedded result requires text", None),
        ("unchanged_with_fields", lambda p: [reply("unchanged", p, S0, None, "id"), ok(p, C1), ok(p, S2)],
         "an unchanged embedded result cannot carry output fields", None),
        ("unavailable_with_output", lambda p: [reply("unavailable", p, S0, "", None, "m"), ok(p, C1), ok(p, S2)],
         "an unavailable embedded result cannot carry formatted output", None),
        ("unavailable_without_message", lambda p: [reply("unavailable", p, S0), ok(p, C1), ok(p, S2)],
         "an unavailable embedded result requires a message", None),
        ("error_with_output", lambda p: [reply("error", p, S0, None, "id", "m"), ok(p, C1), ok(p, S2)],
         "an error embedded result cannot carry formatted output", None),
        ("error_without_message", lambda p: [reply("error", p, S0), ok(p, C1), ok(p, S2)],
         "an error embedded result requires a message", None),
        ("status_case", lambda p: [reply("Formatted", p, S0, "x"), ok(p, C1), ok(p, S2)],
         "unknown embedded result status Formatted", None),
        # The first offending reply in input order, whatever the check.
        ("first_shape_failure_wins", lambda p: [ok(p, S0), reply("bogus", p, C1),
                                                reply("error", p, S2)],
         "unknown embedded result status bogus", None),
        ("count", lambda p: [ok(p, S0), ok(p, C1)],
         "embedded result count 2 does not match request count 3", None),
        ("count_with_duplicates", lambda p: [ok(p, S0), ok(p, S0), ok(p, C1), ok(p, S2)],
         "embedded result count 4 does not match request count 3", None),
        ("other_plan", lambda p: [ok(p, S0), ok("sha256:" + "0" * 64, C1), ok(p, S2)],
         "embedded result belongs to a different plan", None),
        ("unknown_region", lambda p: [ok(p, S0), ok(p, "style-body-7"), ok(p, S2)],
         "unknown embedded region ID style-body-7", None),
        ("duplicate", lambda p: [ok(p, S2), ok(p, C1), ok(p, S2)],
         "duplicate embedded result for script-body-2", None),
        ("identity_checks_reply_by_reply", lambda p: [ok(p, "nope"), ok("other", C1), ok(p, S2)],
         "unknown embedded region ID nope", None),
        ("provider_error", lambda p: [reply("formatted", p, S0, "a()"), reply("formatted", p, C1, "b {}"),
                                      reply("error", p, S2, None, None, "boom")],
         "provider failed for script-body-2: boom", S2),
        # The first offending request in plan order, whatever the reply order.
        ("plan_order", lambda p: [reply("error", p, S2, None, None, "late"), ok(p, C1),
                                  reply("error", p, S0, None, None, "early")],
         "provider failed for script-body-0: early", S0),
        ("script_delimiter", lambda p: [reply("formatted", p, S0, "x('</SCRIPT>')"), ok(p, C1), ok(p, S2)],
         "provider output for script-body-0 contains forbidden delimiter </script", S0),
        ("style_delimiter", lambda p: [ok(p, S0), reply("formatted", p, C1, "b { c: d } </StYle"), ok(p, S2)],
         "provider output for style-body-1 contains forbidden delimiter </style", C1),
        ("double_brace", lambda p: [reply("formatted", p, S0, "x('{{')"), ok(p, C1), ok(p, S2)],
         "provider output for script-body-0 contains forbidden Nuvio delimiter {{", S0),
        ("double_brace_before_comment", lambda p: [reply("formatted", p, S0, "'{#' + '{{'"), ok(p, C1), ok(p, S2)],
         "provider output for script-body-0 contains forbidden Nuvio delimiter {{", S0),
        ("comment_opener", lambda p: [ok(p, S0), reply("formatted", p, C1, "/* {# */ b {}"), ok(p, S2)],
         "provider output for style-body-1 contains forbidden Nuvio delimiter {#", C1),
        ("multiline_token", lambda p: [ok(p, S0), ok(p, C1), reply("formatted", p, S2, "x = `a\nb`")],
         "provider output for script-body-2 contains language bytes that cannot be reframed safely", S2),
        ("shebang", lambda p: [reply("formatted", p, S0, "#!/usr/bin/env node\nf()"), ok(p, C1), ok(p, S2)],
         "provider output for script-body-0 contains language bytes that cannot be reframed safely", S0),
        ("charset", lambda p: [ok(p, S0), reply("formatted", p, C1, "@CHARSET 'x';"), ok(p, S2)],
         "provider output for style-body-1 contains language bytes that cannot be reframed safely", C1),
        ("byte_order_mark", lambda p: [ok(p, S0), ok(p, C1), reply("formatted", p, S2, "\ufefff()")],
         "provider output for script-body-2 contains language bytes that cannot be reframed safely", S2),
    ]


@pytest.mark.parametrize("name, make, message, region", failure_cases(), ids=[c[0] for c in failure_cases()])
def test_finish_refusals_leave_the_plan_unchanged(name, make, message, region):
    plan = three_plan()
    before = (plan.id, plan.formatted_source, plan.requests, plan.notices)
    with pytest.raises(TemplateFormatError) as info:
        finish(plan, make(plan))
    e = info.value
    assert (e.code, e.message, e.args) == (PROVIDER_INVALID, message, (message,))
    spans = {r[0]: r[5] for r in plan.requests}
    assert e.range == (spans[region] if region else None)
    assert e.diagnostic is None
    assert (plan.id, plan.formatted_source, plan.requests, plan.notices) == before
    # The same plan finishes once the replies are corrected.
    text, notices, identities = finish(plan, formatted(plan, identity="p"))
    assert text == tf.format_template(text) and notices == [] and identities == ["p"]


@pytest.mark.parametrize("newline", ["\n", "\r\n"])
@pytest.mark.parametrize("column", [0, 2])
def test_worked_example_of_the_replacement(newline, column):
    pad = " " * column
    if column:
        source = f"<div>{newline}{pad}<script>a()</script>{newline}</div>{newline}"
    else:
        source = f"<script>a()</script>{newline}"
    plan = prepare(source)
    (req,) = plan.requests
    assert req[6] == column + 2 and req[7] == newline
    text, _, _ = finish(plan, formatted(plan, {req[0]: "let x = 1;\n\nf(x);\n"}))
    w = " " * (column + 2)
    body = f"{newline}{w}let x = 1;{newline}{w}{newline}{w}f(x);{newline}{pad}"
    start, end = req[5]
    fs = plan.formatted_source.encode()
    assert text.encode() == fs[:start] + body.encode() + fs[end:]


def test_provider_crlf_is_reduced_and_indentation_removed():
    plan = prepare("<script>a()</script>\n")
    text, _, _ = finish(plan, formatted(plan, {"script-body-0": "\r\n    a();\r\n      b();\r\n"}))
    assert text == "<script>\n  a();\n    b();\n</script>\n"


@pytest.mark.parametrize("reply_text", ["", "  \n\t\n  "])
def test_empty_or_blank_reply_empties_the_body(reply_text):
    plan = prepare("<div>\n  <script>\n    a()\n  </script>\n</div>\n")
    text, _, _ = finish(plan, formatted(plan, {"script-body-0": reply_text}))
    assert "<script></script>" in text
    assert text == tf.format_template(text)


def test_identities_are_distinct_and_sorted():
    plan = three_plan()
    ids = {"script-body-0": "B", "style-body-1": "A", "script-body-2": "B"}
    replies = [reply("formatted", plan, r[0], r[4], ids[r[0]]) for r in reversed(plan.requests)]
    assert finish(plan, replies)[2] == ["A", "B"]
    mixed = [reply("formatted", plan, "script-body-0", "a()", "Z"), reply("unchanged", plan, "style-body-1"),
             reply("unavailable", plan, "script-body-2", message="m")]
    assert finish(plan, mixed)[2] == ["Z"]
    assert finish(plan, formatted(plan))[2] == []


def test_unavailable_notices_follow_the_plans():
    source = ('<div>\n  <script type="text/x-template">t</script>\n  <script>a()</script>\n'
              '  <style>b { c: d }</style>\n</div>\n')
    plan = prepare(source)
    assert plan.notices == [ALTERNATE + ("script-body-0", None)]
    replies = [reply("unavailable", plan, "style-body-2", message="no css provider"),
               reply("unavailable", plan, "script-body-1", message="")]
    text, notices, identities = finish(plan, replies)
    assert text == plan.formatted_source and identities == []
    assert notices == plan.notices + [
        ("nuvio.format.provider-unavailable", "", "script-body-1", "javascript"),
        ("nuvio.format.provider-unavailable", "no css provider", "style-body-2", "css"),
    ]


def test_one_plan_finishes_many_times():
    plan = three_plan()
    first = finish(plan, formatted(plan))
    assert finish(plan, unchanged(plan)) == (plan.formatted_source, [], [])
    assert finish(plan, formatted(plan)) == first
    assert prepare(first[0]).formatted_source == first[0]
