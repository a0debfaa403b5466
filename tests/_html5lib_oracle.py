"""How a browser reads HTML, for the html_transform tests: the html5lib-tests
corpus (read in place from ../shared/data) and html5lib, a WHATWG parser,
with a recorder of the tokens its tree builder consumes.

- `tokenizer_tests()`: every tokenizer test that starts in the data state.
- `tree_inputs()`: the input of every tree-construction test.
- `read(html)`: (tree dump, tokens) as a browser with scripting reads the
  document.  Tokens are merged the way the tests compare them: adjacent
  characters joined, parse errors dropped.  A start tag is
  ["StartTag", name, attributes, self_closing, body, top], where body says
  how the tree builder had the tokenizer read what follows the tag
  ("data", "rcdata", "rawtext", "script" or "plaintext") and top whether
  the element it made is at root level once the tree is built: straight in
  an html, head or body element where none of those three above it came
  from a start tag of the markup, or, for an html tag, any that made or
  reached the html element, for a head or body tag one that made or reached
  its element before any html tag did (None when it made none); an end tag
  is ["EndTag", name, closes_foreign, makes_p, top]: closes_foreign set
  when it closed an SVG or MathML element of its name, makes_p when the
  tree builder made an (empty) p element of it, top whether that p (or
  the br element that a "</br>" makes) is at root level.
- `plain_refuses(html, strict)`: whether the plain count of open start
  tags refuses the document (what the first readers refused).
- `tokenize(html)`: the same tokens from html5lib's tokenizer alone, in
  the data state throughout (as the tokenizer tests read).
- `with_added(tokens, root, all_names, marking)`: the tokens a browser
  should read once mark_html (`marking`) or transform_html added the
  attributes to the input whose tokens are given; `matches(got, expected)`
  compares tokens read with them.
- `decode(text, in_attribute)`: character references as the tokenizer
  decodes them, after its newline and NUL handling.
- `html5lib_parser()`, `corpus_tree(html)`: html5lib reading select
  elements by the current standard, and its tree in the corpus's form.
- `serialize_dump(tree)`, `lexbor_html(html)`: a corpus tree written as
  HTML, and the tree lexbor (selectolax) reads written the same way; lexbor
  reads template contents by the current standard, which html5lib 1.1
  does not know.
"""
import html.entities
import json
import re

from conftest import SHARED_DATA

try:
    import html5lib
    from html5lib import constants as _h5_constants
    from html5lib import html5parser as _h5_parser
except ImportError:  # pragma: no cover - html5lib is in requirements-dev.txt
    html5lib = None

CORPUS = SHARED_DATA / "html5lib-tests"
TOKENIZER_DIR = CORPUS / "tokenizer"
TREE_DIR = CORPUS / "tree-construction"


def corpus_present():
    return TOKENIZER_DIR.is_dir() and TREE_DIR.is_dir()


def _unescape_double(s):
    # The "doubleEscaped" tests write their strings with \uXXXX escapes.
    return re.sub(r"\\u([0-9a-fA-F]{4})", lambda m: chr(int(m.group(1), 16)), s)


def _unescape_token(token):
    if isinstance(token, str):
        return _unescape_double(token)
    if isinstance(token, list):
        return [_unescape_token(t) for t in token]
    if isinstance(token, dict):
        return {_unescape_double(k): _unescape_double(v) for k, v in token.items()}
    return token


def tokenizer_tests():
    """(id, input, expected tokens) of every data-state tokenizer test.

    The XML-violation file holds the tokens of a different mode (XML
    coercion) and is not read."""
    out = []
    for path in sorted(TOKENIZER_DIR.glob("*.test")):
        doc = json.loads(path.read_text(encoding="utf-8"))
        for i, test in enumerate(doc.get("tests", [])):
            if "Data state" not in test.get("initialStates", ["Data state"]):
                continue
            text, expected = test["input"], test["output"]
            if test.get("doubleEscaped"):
                text, expected = _unescape_double(text), _unescape_token(expected)
            out.append((f"{path.stem}:{i}", text, expected))
    return out


def _tree_blocks():
    """(id, input, the rest of the block, scripting or None) of every
    tree-construction test: scripting is False or True when the test names
    the mode, else None (either)."""
    for path in sorted(TREE_DIR.rglob("*.dat")):
        text = path.read_text(encoding="utf-8")
        for i, block in enumerate(text.split("\n\n#data\n")):
            if i == 0:
                if not block.startswith("#data\n"):
                    continue
                block = block[len("#data\n"):]
            if block.startswith("#errors"):
                data, rest = "", block
            else:
                data, rest = block.split("\n#errors", 1)
            scripting = False if "\n#script-off" in rest else True if "\n#script-on" in rest else None
            yield f"{path.relative_to(TREE_DIR)}:{i}", data, rest, scripting


def _tree_tests():
    """(id, input, document or None, scripting or None) of every
    tree-construction test: `document` is the expected dump of a test read
    as a whole document (None for a fragment test)."""
    out = []
    for case_id, data, rest, scripting in _tree_blocks():
        document = None
        if "\n#document-fragment\n" not in rest and "\n#document\n" in rest:
            document = rest.split("\n#document\n", 1)[1].rstrip("\n")
        out.append((case_id, data, document, scripting))
    return out


def tree_construction_cases():
    """(id, input, fragment context or None, expected tree, scripting) of
    every tree-construction test: the context as the corpus writes it
    ("td", "svg path", "math mi"), the tree in its dump form, scripting
    False or True when the test names the mode, else None (either)."""
    out = []
    for case_id, data, rest, scripting in _tree_blocks():
        context = None
        if "\n#document-fragment\n" in rest:
            context = rest.split("\n#document-fragment\n", 1)[1].split("\n", 1)[0]
        document = rest.split("\n#document\n", 1)[1].rstrip("\n")
        out.append((case_id, data, context, document, scripting))
    return out


def elements_only(dump):
    """A tree in the corpus's dump form less its text, comments and
    DOCTYPE (a text node or an attribute value may span lines)."""
    nodes = []
    for line in dump.split("\n"):
        if line.startswith("| "):
            nodes.append(line)
        elif nodes:
            nodes[-1] += "\n" + line
    kept = [n for n in nodes if not n[2:].lstrip(" ").startswith(('"', "<!--", "<!DOCTYPE"))]
    return "\n".join(kept)


def tree_inputs():
    """(id, input) of every tree-construction test (the scripted ones and
    the fragment ones too), each to be read as a whole document."""
    return [(case_id, data) for case_id, data, _, _ in _tree_tests()]


# --- select by the current standard -----------------------------------------
#
# html5lib 1.1 reads a select element's contents by the "in select"
# insertion modes, which the current standard removed: a select now holds
# ordinary content (elements, SVG and MathML, text bodies), a select or an
# input inside it closes it, and option, optgroup and hr close the option
# or optgroup they follow, and the scopes end at a select.
# `_follow_current_select` has one parser read select elements so (and
# html and body start tags, which the standard ignores while a template is
# open), `_select_bounds_scope` every parser's scopes; the corpus's trees
# follow the current standard.

def _raw(cls, name):
    for c in cls.__mro__:
        if name in vars(c):
            return vars(c)[name]
    raise AttributeError(name)


_BODY_CLASSES = {}


def _follow_current_select(parser):
    body_cls = type(parser.phases["inBody"])
    if body_cls not in _BODY_CLASSES:
        _BODY_CLASSES[body_cls] = _current_select_body(body_cls)
    parser.phases["inBody"] = _BODY_CLASSES[body_cls](parser, parser.tree)
    base_reset = parser.resetInsertionMode

    def reset_insertion_mode():
        # No select element has an insertion mode of its own: hide them
        # from the walk.
        elements = parser.tree.openElements
        kept = list(elements)
        elements[:] = [e for e in kept if not (e.name == "select" and e is not kept[0])]
        try:
            base_reset()
        finally:
            elements[:] = kept

    parser.resetInsertionMode = reset_insertion_mode
    return parser


def _note_merge(parser, element):
    # The recording parser notes which element an html or body start tag
    # gave its attributes to.
    merged = getattr(parser, "merged", None)
    if merged is not None:
        merged[0] = element


def _current_select_body(body_cls):
    from html5lib import _utils

    def select_in_scope(tree):
        return tree.elementInScope("select")

    def pop_through_select(tree):
        while tree.openElements.pop().name != "select":
            pass

    class InBody(body_cls):
        __slots__ = ()

        def startTagSelect(self, token):
            if select_in_scope(self.tree):
                self.parser.parseError("unexpected-select-in-select")
                pop_through_select(self.tree)
                return
            self.tree.reconstructActiveFormattingElements()
            self.tree.insertElement(token)
            self.parser.framesetOK = False

        def startTagInput(self, token):
            if select_in_scope(self.tree):
                pop_through_select(self.tree)
            body_cls.startTagInput(self, token)

        def startTagOpt(self, token):
            if select_in_scope(self.tree):
                self.tree.generateImpliedEndTags("optgroup" if token["name"] == "option" else None)
            elif self.tree.openElements[-1].name == "option":
                self.tree.openElements.pop()
            self.tree.reconstructActiveFormattingElements()
            self.tree.insertElement(token)

        def startTagHr(self, token):
            if self.tree.elementInScope("p", variant="button"):
                self.endTagP(_h5_parser.impliedTagToken("p"))
            if select_in_scope(self.tree):
                self.tree.generateImpliedEndTags()
            self.tree.insertElement(token)
            self.tree.openElements.pop()
            token["selfClosingAcknowledged"] = True
            self.parser.framesetOK = False

        def endTagSelect(self, token):
            if select_in_scope(self.tree):
                pop_through_select(self.tree)

        def template_open(self):
            return any(e.name == "template" for e in self.tree.openElements)

        def startTagHtml(self, token):
            # Ignored while a template is open; otherwise its attributes go
            # to the html element.
            if self.template_open():
                return
            _note_merge(self.parser, self.tree.openElements[0])
            body_cls.startTagHtml(self, token)

        def startTagBody(self, token):
            elements = self.tree.openElements
            if self.template_open():
                return
            if len(elements) > 1 and elements[1].name == "body":
                _note_merge(self.parser, elements[1])
            body_cls.startTagBody(self, token)

        startTagHandler = _utils.MethodDispatcher(dict(
            dict.items(_raw(body_cls, "startTagHandler")), select=startTagSelect,
            input=startTagInput, option=startTagOpt, optgroup=startTagOpt, hr=startTagHr,
            html=startTagHtml, body=startTagBody).items())
        startTagHandler.default = _raw(body_cls, "startTagHandler").default
        endTagHandler = _utils.MethodDispatcher(dict(
            dict.items(_raw(body_cls, "endTagHandler")), select=endTagSelect).items())
        endTagHandler.default = _raw(body_cls, "endTagHandler").default

    return InBody


def _select_bounds_scope():
    # The current standard's scopes end at a select element too (a
    # formatting or block end tag there leaves what is outside the select
    # open, and a "</p>" makes a p of its own).
    from html5lib.treebuilders import base
    select = (_h5_constants.namespaces["html"], "select")
    for variant in (None, "button", "list"):
        elements, invert = base.listElementsMap[variant]
        base.listElementsMap[variant] = (frozenset(elements | {select}), invert)


if html5lib is not None:
    _select_bounds_scope()


def html5lib_parser(namespace_html_elements=False):
    """An html5lib parser (dom tree) that reads select elements by the
    current standard."""
    return _follow_current_select(html5lib.HTMLParser(
        tree=html5lib.getTreeBuilder("dom"), namespaceHTMLElements=namespace_html_elements))


def corpus_tree(html_text, scripting=True):
    """The tree of `html_text` in the corpus's dump form, as
    html5lib_parser reads it."""
    parser = html5lib_parser()
    dump = parser.tree.testSerializer(parser.parse(html_text, scripting=scripting))
    return "\n".join("|" + line[2:] if line.startswith("| ") else line
                     for line in dump.split("\n")[1:])


def document_tests():
    """(id, input, expected tree, scripting) of every whole-document test."""
    return [(i, d, doc, s) for i, d, doc, s in _tree_tests() if doc is not None]


_DEPARTURES = None


def html5lib_departs(html_text):
    """True when html5lib builds, for some document test of the corpus with
    this input, another tree than the test expects: there it follows an
    older version of the standard (html5lib 1.1 dates from 2020; its select
    elements are read by the current one here, see above), and is no oracle
    of what a browser reads."""
    global _DEPARTURES
    if _DEPARTURES is None:
        _DEPARTURES = set()
        for _, data, document, scripting in _tree_tests():
            if document is None:
                continue
            if corpus_tree(data, scripting is not False) != document:
                _DEPARTURES.add(data)
    return html_text in _DEPARTURES


# --- character references ---------------------------------------------------

_ENTITIES = html.entities.html5  # "amp;" and the legacy "amp" alike
_LONGEST_ENTITY = max(map(len, _ENTITIES))


def _numeric(n):
    if n == 0 or n > 0x10FFFF or 0xD800 <= n <= 0xDFFF:
        return "\ufffd"
    if 0x80 <= n <= 0x9F:
        try:
            return bytes([n]).decode("cp1252")
        except UnicodeDecodeError:
            return chr(n)
    return chr(n)


def normalize_newlines(text):
    return text.replace("\r\n", "\n").replace("\r", "\n")


def decode(text, in_attribute=False):
    """Character references of `text` decoded as the tokenizer decodes them
    in data (`in_attribute` false) or in an attribute value."""
    text = normalize_newlines(text)
    if in_attribute:
        text = text.replace("\0", "\ufffd")
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c != "&":
            out.append(c)
            i += 1
            continue
        j = i + 1
        if j < n and text[j] == "#":
            k = j + 1
            hexa = k < n and text[k] in "xX"
            if hexa:
                k += 1
            digits = "0123456789abcdefABCDEF" if hexa else "0123456789"
            start = k
            while k < n and text[k] in digits:
                k += 1
            if k == start:
                out.append("&")
                i += 1
                continue
            value = int(text[start:k], 16 if hexa else 10)
            if k < n and text[k] == ";":
                k += 1
            out.append(_numeric(value))
            i = k
            continue
        for length in range(min(_LONGEST_ENTITY, n - j), 0, -1):
            name = text[j:j + length]
            if name in _ENTITIES:
                after = text[j + length] if j + length < n else ""
                if (in_attribute and not name.endswith(";")
                        and (after == "=" or (after.isascii() and after.isalnum()))):
                    out.append(text[i:j + length])
                else:
                    out.append(_ENTITIES[name])
                i = j + length
                break
        else:
            out.append("&")
            i += 1
    return "".join(out)


# --- html5lib with a token recorder -------------------------------------------

_BODY_STATES = {"rcdataState": "rcdata", "rawtextState": "rawtext", "scriptDataState": "script",
                "plaintextState": "plaintext"}


def _entry(token):
    types = _h5_constants.tokenTypes
    kind = token["type"]
    if kind == types["StartTag"]:
        return ["StartTag", token["name"], dict(token["data"]), bool(token["selfClosing"]), "data",
                None]
    if kind == types["EndTag"]:
        return ["EndTag", token["name"], False, False, None]
    if kind in (types["Characters"], types["SpaceCharacters"]):
        return ["Character", token["data"]]
    if kind == types["Comment"]:
        return ["Comment", token["data"]]
    if kind == types["Doctype"]:
        return ["DOCTYPE", token["name"], token["publicId"], token["systemId"], token["correct"]]
    return None


class _Recorder:
    """Stands in for the parser's tokenizer: hands its tokens on and notes
    each one, with how the tree builder had the tokenizer go on after a
    start tag."""

    def __init__(self, inner, tokens, tree, made_p, made, merged):
        object.__setattr__(self, "_inner", inner)
        object.__setattr__(self, "_tokens", tokens)
        object.__setattr__(self, "_tree", tree)
        object.__setattr__(self, "_made_p", made_p)
        object.__setattr__(self, "_made", made)
        object.__setattr__(self, "_merged", merged)

    def __getattr__(self, name):
        return getattr(self._inner, name)

    def __setattr__(self, name, value):
        setattr(self._inner, name, value)

    def __iter__(self):
        html_ns = _h5_constants.namespaces["html"]
        roots = ("body", "head", "html")
        # The html, head and body elements that start tags of the markup
        # made, and whether an html start tag has been read.
        from_markup = set()
        html_read = False

        def at_top(element):
            # Straight in an html, head or body element where none of those
            # three above it came from a start tag of the markup.
            parent = element.parent
            if parent is None or parent.name not in roots or parent.namespace not in (None, html_ns):
                return False
            while parent is not None and getattr(parent, "name", None) in roots:
                if id(parent) in from_markup:
                    return False
                parent = parent.parent
            return True

        # The elements the tokens made, whose place is read once the tree
        # is built: the adoption agency may yet move one to the top.
        made_by = []
        for token in self._inner:
            entry = _entry(token)
            if entry is not None:
                self._tokens.append(entry)
            before = list(self._tree.openElements)
            made_before = self._made_p[0]
            self._made[:] = [None]
            self._merged[:] = [None]
            yield token
            if entry is None:
                continue
            # The element the token made (the last one made while it was
            # read: formatting elements reopened first come before it, and
            # the html, head or body element it implied is not its own).
            made = self._made[0]
            if made is not None and entry[0] in ("StartTag", "EndTag"):
                own = "img" if entry[1] == "image" else entry[1]
                if made.name.lower() != own:
                    made = None
            if entry[0] == "StartTag" and entry[1] in roots:
                # A written html tag, or a head or body tag before any html
                # tag, that made or reached its element.
                own = made if made is not None and made.namespace in (None, html_ns) else None
                if own is not None:
                    from_markup.add(id(own))
                if entry[1] == "html":
                    # An html start tag that made nothing gave its attributes
                    # to the html element, unless a template was open (every
                    # insertion mode reads it so; html5lib's own note of that
                    # runs in only one of them).
                    reached = own is not None or (
                        made is None and not any(e.name == "template" for e in before))
                else:
                    reached = own is not None or self._merged[0] is not None
                entry[5] = reached and (entry[1] == "html" or not html_read)
                html_read |= reached and entry[1] == "html"
                made = None
            if made is not None and entry[0] in ("StartTag", "EndTag"):
                made_by.append((entry, made))
            if entry[0] == "StartTag":
                entry[4] = _BODY_STATES.get(self._inner.state.__name__, "data")
            elif entry[0] == "EndTag":
                # Whether it closed an SVG or MathML element of its name.
                after = set(map(id, self._tree.openElements))
                entry[2] = any(id(e) not in after and e.namespace != html_ns
                               and e.name.lower() == entry[1] for e in before)
                entry[3] = entry[1] == "p" and self._made_p[0] > made_before
        for entry, made in made_by:
            if entry[0] == "StartTag":
                entry[5] = at_top(made)
            elif entry[3] or entry[1] == "br":
                # Where the p or br element an end tag made went.
                entry[4] = at_top(made)


if html5lib is not None:
    class _RecordingParser(_h5_parser.HTMLParser):
        def __init__(self):
            super().__init__(tree=html5lib.getTreeBuilder("dom"), namespaceHTMLElements=True)
            _follow_current_select(self)
            self.tokens = []
            # How many HTML p elements the tree builder has made, and the
            # element it made last.
            self.made_p = [0]
            self.made = [None]
            self.merged = [None]
            make = self.tree.elementClass
            html_ns = _h5_constants.namespaces["html"]

            def element_class(name, namespace=None):
                if name == "p" and namespace in (None, html_ns):
                    self.made_p[0] += 1
                element = make(name, namespace)
                self.made[0] = element
                return element

            self.tree.elementClass = element_class

        def mainLoop(self):
            self.tokens.clear()
            if not isinstance(self.tokenizer, _Recorder):
                self.tokenizer = _Recorder(self.tokenizer, self.tokens, self.tree, self.made_p,
                                           self.made, self.merged)
            super().mainLoop()


def merge_characters(tokens):
    out = []
    for t in tokens:
        if t[0] == "Character" and out and out[-1][0] == "Character":
            out[-1] = ["Character", out[-1][1] + t[1]]
        else:
            out.append(list(t))
    return [t for t in out if not (t[0] == "Character" and t[1] == "")]


class OracleFailure(Exception):
    """html5lib failed on its own (an internal assertion) and reads nothing."""


def read(html_text):
    """(tree dump, tokens) of `html_text` read as a document by a browser
    with scripting."""
    parser = _RecordingParser()
    try:
        document = parser.parse(html_text, scripting=True)
    except AssertionError as e:  # html5lib 1.1 asserts on a few foreign-content shapes
        raise OracleFailure(html_text) from e
    return parser.tree.testSerializer(document), merge_characters(parser.tokens)



def plain_refuses(html_text, strict):
    """Whether the plain count of open start tags refuses the document: the
    tags as the browser's tokenizer reads them (void ones too), "</br>" as
    a start tag; with `strict`, an end tag must name the innermost one."""
    _, tokens = read(html_text)
    stack = []
    for t in tokens:
        if t[0] == "StartTag":
            if not t[3]:
                stack.append(t[1])
        elif t[0] == "EndTag":
            if t[1] == "br":
                stack.append("br")
                continue
            if not stack:
                return True
            if stack.pop() != t[1] and strict:
                return True
    return False


def tokenize(html_text):
    """The tokens of html5lib's tokenizer alone (no tree builder: the data
    state throughout), in the form of `read`."""
    from html5lib import _tokenizer
    return merge_characters([e for e in map(_entry, _tokenizer.HTMLTokenizer(html_text))
                             if e is not None])


VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
        "source", "track", "wbr"}


class Choice:
    """Where the expected tokens allow more than one reading: any of
    `options` (token lists, an empty one for nothing at all)."""

    def __init__(self, *options):
        self.options = [list(o) for o in options]

    def __repr__(self):
        return f"Choice{self.options!r}"


def with_added(tokens, root, all_names, marking):
    """The tokens a browser should read from the output: the input's tokens,
    with `root` on the start tags whose elements are at root level (`top`)
    and (transform) `all_names` on every start tag.  A `</p>` that makes a
    p comes after a p start tag when that p gets attributes: the root one
    when it is at root level, and (transform) the all-element ones.  A
    `</br>` that makes a br is a br start tag where that br gets attributes
    (when marking, where it is at root level); other void end tags go in
    transform_html (unless they close an SVG or MathML element, follow a
    "<", or come after a body or html end tag)."""
    after_body = False  # since </body> or </html>: an end tag there is kept
    every = [] if marking else list(all_names)
    out = []

    def start(name, top, attrs=None):
        added = dict(attrs or {})
        for a in ([root] if top else []) + every:
            added.setdefault(a, "")
        return ["StartTag", name, added, False, "data"]

    for t in tokens:
        t = list(t)
        if t[0] == "Character" and t[1].strip(" \t\n\r\f"):
            after_body = False
        if t[0] == "StartTag":
            after_body = False
            top = bool(t[5]) if len(t) > 5 else False
            t[2] = start(t[1], top, t[2])[2]
        elif t[0] == "EndTag":
            top = bool(t[4]) if len(t) > 4 else False
            made = len(t) > 4 and t[4] is not None
            if t[3]:
                after_body = False
                if top or every:
                    out.append(start("p", top))
            elif t[1] == "br" and made:
                # transform_html writes every br it makes; mark_html one
                # that gets the root attribute.
                after_body = False
                if top or not marking:
                    t = start("br", top)
            elif t[1] in VOID:
                # Kept where it closes an SVG or MathML element, or where
                # dropping it would join a "<" before it to what follows.
                joins = bool(out) and out[-1][0] == "Character" and out[-1][1].endswith("<")
                keep = t[2] or joins or after_body
                after_body = False
                if not marking and not keep:
                    continue
            else:
                after_body = t[1] in ("body", "html")
        out.append(t)
    return _merge_around_choices(out)


def _merge_around_choices(items):
    out, run = [], []
    for item in items:
        if isinstance(item, Choice):
            out += merge_characters(run)
            run = []
            out.append(item)
        else:
            run.append(item)
    return out + merge_characters(run)


def matches(got, expected):
    """Whether the tokens `got` read as `expected` (from with_added), under
    comparable(): each Choice by one of its options."""
    got = comparable(got)

    def match(i, j):
        while j < len(expected):
            item = expected[j]
            if isinstance(item, Choice):
                return any(match_option(i, j, comparable(o)) for o in item.options)
            if i >= len(got):
                return False
            if got[i] != comparable([item])[0]:
                # Text on both sides of a choice that took nothing joins.
                return _joined_text(i, j)
            i, j = i + 1, j + 1
        return i == len(got)

    def match_option(i, j, option):
        if got[i:i + len(option)] != option:
            return False
        return match(i + len(option), j + 1)

    def _joined_text(i, j):
        # Character tokens split by a Choice that took nothing read as one.
        texts, k = [], j
        while k < len(expected) and (isinstance(expected[k], Choice) or expected[k][0] == "Character"):
            if not isinstance(expected[k], Choice):
                texts.append(expected[k][1])
            k += 1
        return (texts and got[i][0] == "Character" and got[i][1] == "".join(texts)
                and match(i + 1, k))

    return match(0, 0)


def comparable(tokens):
    """Tokens without the self-closing flag of start tags (a void element
    written as an empty-element tag is the same element), and with a
    missing DOCTYPE name written as an empty one."""
    out = []
    for t in tokens:
        if t[0] == "StartTag":
            t = t[:3] + t[4:5]
        elif t[0] == "EndTag":
            t = t[:2]
        elif t[0] == "DOCTYPE":
            t = ["DOCTYPE", t[1] or ""] + list(t[2:])
        out.append(t)
    return out


# --- template contents: lexbor -------------------------------------------------

_SERIALIZED_VOID = VOID | {"basefont", "bgsound", "frame", "keygen"}
_SERIALIZED_RAW = {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext",
                   "noscript"}


def _escape(text, in_attribute):
    text = text.replace("&", "&amp;").replace("\xa0", "&nbsp;")
    if in_attribute:
        return text.replace('"', "&quot;")
    return text.replace("<", "&lt;").replace(">", "&gt;")


def serialize_dump(dump):
    """The HTML a browser writes (outerHTML of the document element, no
    DOCTYPE) for a tree in the corpus's dump form."""
    items = []
    for line in dump.split("\n"):
        if line.startswith("|"):
            items.append(line[1:])
        else:  # a text node that spans lines
            items[-1] += "\n" + line
    root = {"name": "", "attrs": [], "children": []}
    stack = [(-1, root)]
    for item in items:
        depth = (len(item) - len(item.lstrip(" "))) // 2
        entry = item.lstrip(" ")
        while stack[-1][0] >= depth:
            stack.pop()
        parent = stack[-1][1]
        if entry.startswith('"'):
            parent["children"].append(("text", entry[1:-1]))
        elif entry.startswith("<!-- "):
            parent["children"].append(("comment", entry[5:-4]))
        elif entry.startswith("<!DOCTYPE"):
            continue
        elif entry == "content":
            parent["content"] = {"name": "", "attrs": [], "children": []}
            stack.append((depth, parent["content"]))
        elif entry.startswith("<"):
            node = {"name": entry[1:-1], "attrs": [], "children": []}
            parent["children"].append(("element", node))
            stack.append((depth, node))
        else:
            key, value = entry.split("=", 1)
            parent["attrs"].append((key.split(" ")[-1], value[1:-1]))
    out = []

    def write(node, raw):
        for kind, x in node["children"]:
            if kind == "text":
                out.append(x if raw else _escape(x, False))
            elif kind == "comment":
                out.append(f"<!--{x}-->")
            else:
                html_element = " " not in x["name"]
                name = x["name"].split(" ")[-1]
                out.append(f"<{name}" + "".join(f' {k}="{_escape(v, True)}"' for k, v in x["attrs"])
                           + ">")
                if html_element and name in _SERIALIZED_VOID:
                    continue
                if "content" in x:
                    write(x["content"], False)
                write(x, html_element and name in _SERIALIZED_RAW)
                out.append(f"</{name}>")

    write(root, False)
    return "".join(out)


def lexbor_html(html_text):
    """The document as lexbor reads it, written by serialize_dump's rules;
    None when selectolax is not installed."""
    try:
        from selectolax.lexbor import LexborHTMLParser
    except ImportError:  # pragma: no cover - selectolax is in requirements-dev.txt
        return None
    return re.sub(r"^<!DOCTYPE[^>]*>", "", LexborHTMLParser(html_text).html or "")
