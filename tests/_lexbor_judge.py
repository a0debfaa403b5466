"""Where a browser puts the elements of a document, and whether an output of
mark_html or transform_html carries the added attributes where it should:
the judge of tests/test_html_transform_rules.py and of
tools/html_tree_differential.py, with lexbor (selectolax, scripting on) as
the browser.

The root attribute belongs on every element that the browser puts straight
into an html, head or body element where none of those above it came from
a start tag of the markup, and on the html element when an html start tag
was read, and on the head or body element when a head or body start tag was
read before any html start tag.  The all-element attribute belongs on every
element a start tag made (transform_html), and on the p or br a "</p>" or
"</br>" made.  Template contents are never at root level.  Only the
document's own html, head and body elements count as such (an html element
in SVG or MathML is an element like any other).

Two differences from the browser cannot be avoided by adding text to tags,
and are told apart ("copy", "noahs_ark") rather than counted as faults:
a formatting element that the browser reopens is a copy that carries its
original's attributes, root attribute included, wherever the copy stands;
and an added attribute can make two formatting elements unlike, so that the
browser reopens another number of them (the Noah's Ark clause).

To know which element each start tag made, the judge reads a labelled copy
of the input: every start tag gets an attribute of its own (zq-tK, for the
K-th start tag), except a formatting element's tag, whose attributes decide
the Noah's Ark clause: a comment (zq-fK) right after it goes into the
element it made, which a copy does not get.  A comment (zq-cK) right before
an html, head or body start tag stands before the element, outside it, when
the tag made it.  Comments and such attributes change nothing else in the tree.
Where the tags are is read by the module's own tokenizer (the _html_probe
test extension's start_tags); the labelled document must have the input's
tree, or the input is "unjudged".
"""
import re

FORMATTING = {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
              "strong", "tt", "u"}
_ROOTS = ("html", "head", "body")
_IMPLIED = {"html", "head", "body", "tbody", "tr", "colgroup"}
_LABEL = re.compile(r' zq-t\d+=""')

# The markup of lexbor's serialisation (where a '"' in a value is written
# as "&quot;" and a '<' in text as "&lt;"), less the text.
_WS = " \t\n\f\r"  # HTML's whitespace (not Python's \s, which has more)
_MARKUP = re.compile(
    rf'<!--.*?-->|<!DOCTYPE[^>]*>|</[^>]*>'
    rf'|<[^{_WS}/>]+(?:[{_WS}]+[^{_WS}/>][^{_WS}/>=]*(?:="[^"]*")?)*[{_WS}]*/?>',
    re.S | re.I)


def parse(html):
    from selectolax.lexbor import LexborHTMLParser
    return LexborHTMLParser(html, scripting=True)


def _is_element(node):
    name = node.tag or ""  # (lexbor names some nodes of broken markup None)
    return bool(name) and name[0] not in "#-"


def _elements(tree):
    return [n for n in tree.root.traverse(include_text=False) if _is_element(n)] if tree.root else []


def _fragments(node):
    """The contents of every template below `node`, templates in template
    contents included, in document order."""
    for f in node.template_fragments():
        yield f
        yield from _fragments(f)


def _texts(tree):
    """The text and comments of the whole document, template contents and
    the bodies read as raw text included."""
    tops = [tree.root] + list(_fragments(tree.root)) if tree.root else []
    n = tree.root.prev if tree.root else None
    while n is not None:
        yield _comment(n)
        n = n.prev
    n = tree.root.next if tree.root else None
    while n is not None:
        yield _comment(n)
        n = n.next
    for top in tops:
        for node in top.traverse(include_text=True):
            tag = node.tag or ""
            if tag == "-text":
                yield node.text_content or ""
            elif tag == "-comment":
                yield node.comment_content or ""


def _root_elements(tree):
    """The document's own html, head and body elements, by name (an html
    element in SVG or MathML is not the document's)."""
    html = tree.root
    if html is None:
        return {}
    out = {"html": html}
    for c in _children(html):
        if c.tag in ("head", "body") and c.tag not in out:
            out[c.tag] = c
    return out


def _comment(node):
    return node is not None and (node.tag or "") == "-comment" and node.comment_content or ""


def _children(node):
    c = node.child
    while c is not None:
        yield c
        c = c.next


class Judge:
    """Judges outputs for one input; `probe` is the _html_probe module."""

    def __init__(self, html, probe, root, every):
        self.html, self.root, self.every = html, root, every
        self.probe = probe
        self.base = self._stripped(html)
        self.unjudged = False
        labelled = self._labelled(html)
        self.expected = self._read(labelled)

    # --- the input -------------------------------------------------------------------

    def _labelled(self, html):
        data = html.encode("utf-8")
        inserts = []
        self.names = []
        for k, (lt, name_end, end, name, foreign) in enumerate(self.probe.start_tags(html)):
            self.names.append(name)
            if name in _ROOTS:
                inserts.append((lt, 0, f"<!--zq-c{k}-->"))
            if name in FORMATTING and not foreign:
                inserts.append((end, 1, f"<!--zq-f{k}-->"))
            else:
                inserts.append((name_end, 2, f' zq-t{k}=""'))
        out, at = [], 0
        for pos, _, text in sorted(inserts):
            out.append(data[at:pos])
            out.append(text.encode())
            at = pos
        out.append(data[at:])
        return b"".join(out).decode("utf-8")

    def _read(self, labelled):
        """Per element of the input's tree, in document order: (expected
        root attribute, wants the all-element attribute, copy)."""
        tree = parse(labelled)
        if self._stripped(labelled, labels=True) != self.base:
            self.unjudged = True
            return None
        elements = _elements(tree)
        by_name = _root_elements(tree)

        def labels(node):
            return [int(a[4:]) for a in node.attributes if a.startswith("zq-t")]

        # Every node in document order (the comments before and after the
        # html element too), and where each comment label stands.
        nodes = []
        n = tree.root.prev if tree.root else None
        while n is not None:
            nodes.insert(0, n)
            n = n.prev
        nodes += list(tree.root.traverse(include_text=False)) if tree.root else []
        n = tree.root.next if tree.root else None
        while n is not None:
            nodes.append(n)
            n = n.next
        place = {}
        for i, node in enumerate(nodes):
            c = _comment(node)
            if c.startswith("zq-c"):
                place[int(c[4:])] = (i, node)
        order = {node.mem_id: i for i, node in enumerate(nodes)}

        def inside(node, ancestor):
            while node is not None:
                if node.mem_id == ancestor.mem_id:
                    return True
                node = node.parent
            return False

        def made_here(node):
            # A start tag of its name made it: the comment that came right
            # before the tag stands before the element, outside it (had the
            # tag found it made, the comment would have gone into it or, once
            # the body was closed, after it).
            return any(self.names[k] == node.tag and i < order[node.mem_id] and not inside(c, node)
                       for k, (i, c) in place.items())

        html_el = by_name.get("html")
        html_made = html_el is not None and made_here(html_el)
        # The first html start tag read (its attributes went to the html
        # element), if any.
        html_tags = [k for k in labels(html_el) if self.names[k] == "html"] if html_el is not None else []
        first_html = min(html_tags) if html_tags else None

        def children_at_root(node):
            if node.tag == "html":
                return not html_made
            return not html_made and not made_here(node)

        out = []
        for e in elements:
            name = e.tag
            own = labels(e)
            if name in _ROOTS and name in by_name and e.mem_id == by_name[name].mem_id:
                if name == "html":
                    root = first_html is not None
                else:
                    root = any(first_html is None or k < first_html for k in own)
                out.append((root, bool(own), False))
                continue
            copy = name in FORMATTING and not own and not any(
                _comment(c).startswith("zq-f") for c in _children(e))
            parent = e.parent
            root = (parent is not None and parent.tag in by_name
                    and parent.mem_id == by_name[parent.tag].mem_id and children_at_root(parent))
            wants_all = not (name in _IMPLIED and not own)
            out.append((root, wants_all, copy))
        # Template contents: never at root level; there too an element a
        # start tag made wants the all-element attribute, one the browser
        # added (a tr for a cell) does not, and a copy carries its
        # original's.
        self.in_templates = []
        for f in _fragments(tree.root) if tree.root is not None else ():
            for e in f.traverse(include_text=False):
                if not _is_element(e):
                    continue
                own = labels(e)
                made = bool(own) or any(_comment(c).startswith("zq-f") for c in _children(e))
                self.in_templates.append((e.tag not in _IMPLIED or made,
                                          e.tag in FORMATTING and not made))
        return out

    def _stripped(self, html, labels=False):
        # The document as lexbor writes it, less the added attributes (and
        # the labels).  An added attribute that landed in text (or in a
        # value, or a tag's name) is not an attribute: the document keeps
        # it, so it differs from the input's; so does one in a comment or in
        # a body read as raw text (noscript, script, style, ...), which the
        # serialisation writes as it is.
        tree = parse(html)
        whole = tree.html or ""
        if labels:
            whole = re.sub(r"<!--zq-[cf]\d+-->", "", _LABEL.sub("", whole))
        rest = _MARKUP.sub("", whole)
        if self.root in rest or self.every in rest:
            return whole
        if not labels and any(self.root in t or self.every in t for t in _texts(tree)):
            return whole
        return whole.replace(f' {self.root}=""', "").replace(f' {self.every}=""', "")

    # --- an output ---------------------------------------------------------------------

    def judge(self, output, transform):
        """The kinds of disagreement of `output` (None: refused) with the
        browser's reading of the input, and per element its kinds (None
        when the structure differs).  "copy" and "noahs_ark" are the two
        differences told apart."""
        if output is None:
            return {"refused"}, None
        if self.unjudged:
            return {"unjudged"}, None
        kinds = set()
        if self._stripped(output) != self.base:
            restored = self._restore_formatting(output)
            if self._stripped(restored) != self.base:
                return {"structure"}, None
            kinds.add("noahs_ark")
            output = restored
        tree = parse(output)
        per_element = []
        for e, (root, wants_all, copy) in zip(_elements(tree), self.expected):
            mine = set()
            attrs = e.attributes
            has_root = self.root in attrs
            if "noahs_ark" in kinds and e.tag in FORMATTING:
                pass  # its attributes were taken back
            elif copy:
                if has_root != root:
                    mine.add("copy")
            else:
                if root and not has_root:
                    mine.add("root_missing")
                if not root and has_root:
                    mine.add("root_extra")
                if transform and wants_all and self.every not in attrs:
                    mine.add("all_missing")
            kinds |= mine
            per_element.append(mine)
        in_templates = [e for f in (_fragments(tree.root) if tree.root is not None else ())
                        for e in f.traverse(include_text=False) if _is_element(e)]
        for e, (wants_all, copy) in zip(in_templates, self.in_templates):
            attrs = e.attributes
            if "noahs_ark" in kinds and e.tag in FORMATTING:
                continue
            if self.root in attrs:
                kinds.add("copy" if copy else "root_extra")
            if transform and wants_all and not copy and self.every not in attrs:
                kinds.add("all_missing")
        return kinds, per_element

    def _restore_formatting(self, output):
        # The output with the added attributes taken out of its formatting
        # start tags.
        data = output.encode("utf-8")
        out, at = [], 0
        for lt, _, end, name, _ in self.probe.start_tags(output):
            if name not in FORMATTING:
                continue
            tag = data[lt:end].replace(f' {self.root}=""'.encode(), b"").replace(
                f' {self.every}=""'.encode(), b"")
            out += [data[at:lt], tag]
            at = end
        out.append(data[at:])
        return b"".join(out).decode("utf-8")


APART = {"copy", "noahs_ark"}


def exact(kinds):
    """Whether the kinds leave nothing but the two differences told apart."""
    return not (kinds - APART)
