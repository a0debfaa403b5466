"""finish_embedded_format with random replies: statuses valid and not, plan
and region ids right, wrong, repeated or missing, texts holding closing
tags, template delimiters, sentinels and CR, and items of the wrong shape.
Every call returns a text that formats to itself or raises
TemplateFormatError, TypeError or ValueError; the plan never changes."""
from hypothesis import given, settings
from hypothesis import strategies as st

from nuvio_core._native import template_formatter as tf

SOURCES = [
    "<div>\n  <script>a()</script>\n  <style>b { c: d }</style>\n  <script>e()</script>\n</div>\n",
    "<script>\r\n  f();\r\n</script>\r\n<style>a { b: c }</style>\r\n",
    '<script type="text/x-template">t</script>\n<script>g()</script>\n',
    "<p>no bodies</p>\n",
]
PLANS = [tf.prepare_embedded_format(s) for s in SOURCES]
SNAPSHOTS = [(p.id, p.formatted_source, p.requests, p.notices) for p in PLANS]

PIECES = ["</script>", "</SCRIPT", "</style", "{{", "{#", "#!", "@CHARSET", "\ufeff", "\r", "\r\n",
          "\n", "`", "${", "}", "'", '"', "/", "/*", "*/", "//", " ", "\t", "a", "f(x);", "b { c: d }",
          "total / count + 'x'", "\u2028", "\u00e9"]
texts = st.lists(st.sampled_from(PIECES), max_size=8).map("".join)
optional_texts = st.one_of(st.none(), texts, st.integers(), st.binary(max_size=2))
statuses = st.one_of(st.sampled_from(["formatted", "unchanged", "unavailable", "error", "Formatted", ""]),
                     st.none(), st.integers())


@st.composite
def replies(draw, plan):
    ids = [r[0] for r in plan.requests] + ["script-body-9", "style-body-0"]
    out = []
    for _ in range(draw(st.integers(0, len(plan.requests) + 2))):
        item = [draw(statuses),
                draw(st.sampled_from([plan.id, PLANS[0].id, "sha256:0", None])),
                draw(st.sampled_from(ids)),
                draw(optional_texts), draw(st.sampled_from([None, "A", "B"])), draw(optional_texts)]
        shape = draw(st.integers(0, 19))
        if shape == 0:
            item = item[:5]
        elif shape == 1:
            item = list(item)
        else:
            item = tuple(item)
        out.append(item)
    if draw(st.integers(0, 9)) == 0:
        return "".join(map(str, out))
    return out


@st.composite
def cases(draw):
    k = draw(st.integers(0, len(PLANS) - 1))
    return k, draw(replies(PLANS[k]))


@settings(max_examples=300, deadline=None)
@given(cases())
def test_random_replies(case):
    k, results = case
    plan = PLANS[k]
    try:
        text, notices, identities = tf.finish_embedded_format(plan, results)
    except (tf.TemplateFormatError, TypeError, ValueError) as e:
        if isinstance(e, tf.TemplateFormatError):
            assert e.code == "nuvio.format.provider-invalid" and e.diagnostic is None
    else:
        assert tf.format_template(text) == text
        assert notices[: len(plan.notices)] == plan.notices
        assert identities == sorted(set(identities))
    assert (plan.id, plan.formatted_source, plan.requests, plan.notices) == SNAPSHOTS[k]
