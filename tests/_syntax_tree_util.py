"""Small builders shared by the syntax-tree tests."""
from nuvio_core._native import template_parser as tp


def tok(content="hi", start=0, end=None, line=1, col=1):
    if end is None:
        end = start + len(content.encode())
    return tp.Token(content, start, end, (line, col))


def comment(text="c", start=0):
    return tp.Comment(tok("{#" + text + "#}", start), tok(text, start + 2))


def start_tag(name="div", attrs=(), self_closing=False, **kw):
    text = "<" + name + ("/>" if self_closing else ">")
    return tp.HtmlStartTag(tok(text), tok(name, 1), list(attrs), self_closing, [], **kw)


def end_tag(name="div"):
    return tp.HtmlEndTag(tok("</" + name + ">"), tok(name, 2), [])


def attr(key="id", value=None, kind=None, **kw):
    kind = tp.HtmlAttrKind.Static if kind is None else kind
    v = tok('"' + value + '"') if value is not None else None
    iv = tok(value) if value is not None else None
    q = '"' if value is not None else None
    return tp.HtmlAttr(tok(key), tok(key), v, iv, q, kind, [], [], **kw)


def text_elem(content="hi"):
    return tp.TemplateElement.Text(tp.Text(tok(content)))


def template(elements=(), comments=(), used=(), slots=()):
    return tp.Template(list(elements), list(comments), list(used), list(slots))


def self_closing(name="img", **kw):
    return tp.Node.SelfClosing(start_tag(name, self_closing=True), [], [], [], False, **kw)


def with_body(name="div", body=None, fills=False):
    body = template() if body is None else body
    return tp.Node.WithBody(start_tag(name), end_tag(name), body, [], [], [], fills)
