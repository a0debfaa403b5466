"""Builders for the compiler tests: syntax-tree objects cut out of a source
text by substring, with the offsets, lines and columns of that text.

Trees are built by hand here so the compiler's rules can be checked against
exact inputs, including trees the parser would never build.

`run` executes generated code with recording constructors: every
constructor records its name and positional arguments (a keyword argument
would fail the call) as a tuple, and `source` is a marker object.
"""
from nuvio_core._native import template_parser as tp

E = tp.TemplateElement
STATIC = tp.HtmlAttrKind.Static
EXPR = tp.HtmlAttrKind.Expression
TEMPLATE = tp.HtmlAttrKind.Template
META = tp.HtmlAttrKind.Meta


def program(body):
    return "def generate_template():\n    body = " + body + "\n    return body\n"


def tok(content, start=0, end=None):
    if end is None:
        end = start + len(content.encode())
    return tp.Token(content, start, end, (1, start + 1))


class Source:
    def __init__(self, text):
        self.text = text
        self.data = text.encode()

    def pos(self, sub, nth=0, after=0):
        b = sub.encode()
        at = self.data.find(b, after)
        for _ in range(nth):
            at = self.data.find(b, at + 1)
        if at < 0:
            raise AssertionError(f"{sub!r} not in source")
        return at, at + len(b)

    def tok(self, start, end):
        before = self.data[:start].decode()
        line = before.count("\n") + 1
        col = len(before) - (before.rfind("\n") + 1) + 1
        return tp.Token(self.data[start:end].decode(), start, end, (line, col))

    def find(self, sub, nth=0, after=0):
        return self.tok(*self.pos(sub, nth, after))

    def names(self, names, start, end):
        out = []
        for n in names:
            at = self.data.find(n.encode(), start, end)
            at = start if at < 0 else at
            out.append(self.tok(at, at + len(n.encode())))
        return out

    def attr(self, written, kind=STATIC, used=(), nth=0, after=0, fill=None, parts=()):
        s, e = self.pos(written, nth, after)
        eq = written.find("=")
        if eq < 0:
            key, value, inner, quote, vs, ve = self.tok(s, e), None, None, None, s, e
        else:
            ks = s + len(written[:eq].encode())
            key = self.tok(s, ks)
            value = self.tok(ks + 1, e)
            vs, ve, quote = ks + 1, e, None
            if written[eq + 1:eq + 2] in ('"', "'"):
                quote = written[eq + 1]
                vs, ve = vs + 1, ve - 1
            inner = self.tok(vs, ve)
        return tp.HtmlAttr(self.tok(s, e), key, value, inner, quote, kind, [],
                           self.names(used, vs, ve), fill_data_pattern=fill,
                           foreign_parts=list(parts))

    def start_tag(self, written, attrs=(), nth=0, after=0, parts=()):
        s, e = self.pos(written, nth, after)
        n = 1
        while n < len(written) and written[n] not in " />\n":
            n += 1
        name = self.tok(s + 1, s + len(written[:n].encode()))
        return tp.HtmlStartTag(self.tok(s, e), name, list(attrs), written.endswith("/>"), [],
                               foreign_parts=list(parts))

    def end_tag(self, written, nth=0, after=0):
        s, e = self.pos(written, nth, after)
        return tp.HtmlEndTag(self.tok(s, e), self.tok(s + 2, e - 1), [])

    def node(self, start, attrs=(), body=(), end=None, nth=0, end_nth=0, used=None,
             introduced=(), fills=False, parts=()):
        """A node with body; `end` is the end tag as written (default from the name)."""
        st = self.start_tag(start, attrs, nth, parts=parts)
        if end is None:
            end = "</" + st.name.content + ">"
        et = self.end_tag(end, end_nth, after=st.token.end_index)
        if used is None:
            used = [u for a in attrs for u in a.used_variables]
        return E.Node(tp.Node.WithBody(st, et, tp.Template(list(body), [], [], []), list(used),
                                       list(introduced), [], fills))

    def closed(self, start, attrs=(), nth=0, used=None, introduced=(), fills=False, parts=()):
        """A self-closing node."""
        st = self.start_tag(start, attrs, nth, parts=parts)
        if used is None:
            used = [u for a in attrs for u in a.used_variables]
        return E.Node(tp.Node.SelfClosing(st, list(used), list(introduced), [], fills))

    def txt(self, sub, nth=0, after=0):
        return E.Text(tp.Text(self.find(sub, nth, after)))

    def expr(self, written, used=(), nth=0):
        s, e = self.pos(written, nth)
        return E.Expr(tp.Expr(self.tok(s, e), self.tok(s + 2, e - 2), self.names(used, s, e), []))

    def part(self, sub, provider="p", ordinal=0, may_control_body=False, nth=0):
        return tp.ForeignSourcePart(self.find(sub, nth), provider, ordinal, may_control_body)

    def foreign(self, sub, provider="p", ordinal=0, may_control_body=False, nth=0):
        return E.Foreign(self.part(sub, provider, ordinal, may_control_body, nth))


def fill_pattern(fields=(), rest=None, whole=None):
    """A FillDataPattern from (source, target) name pairs."""
    return tp.FillDataPattern(tok("{}"), tok(whole) if whole is not None else None,
                              [tp.FillDataField(tok(a), tok(b)) for a, b in fields],
                              tok(rest) if rest is not None else None)


def template(*elements):
    return tp.Template(list(elements), [], [], [])


CONSTRUCTORS = ["ExprNode", "ForeignNode", "StaticHtmlAttr", "ExprHtmlAttr", "TemplateHtmlAttr",
                "ForeignHtmlAttr", "FillDataBinding", "ElementAttrsNode", "ElementKeyNode", "SlotNode",
                "FillNode", "ComponentNode", "IfNode", "ForNode"]


class _Source:
    def __repr__(self):
        return "source"


SOURCE = _Source()


def run(tree):
    """The body that the compiled `tree` builds, with recording constructors."""
    code = tp.compile_template(tree)
    ns = {"source": SOURCE, "__builtins__": {}}
    for name in CONSTRUCTORS:
        ns[name] = (lambda n: lambda *args: (n, *args))(name)
    exec(compile(code, "<generated>", "exec"), ns)
    return ns["generate_template"]()
