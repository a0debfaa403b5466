"""transform_html: event-based re-serialisation with added attributes."""
import pytest
from hypothesis import given, settings, strategies as st

from nuvio_core import _native

transform_html = _native.html_transform.transform_html

TAG = "syntax error: tag not closed: `>` not found before end of input"
COMMENT = "syntax error: comment not closed: `-->` not found before end of input"
CDATA = "syntax error: CDATA not closed: `]]>` not found before end of input"
DOCTYPE = "syntax error: DOCTYPE not closed: `>` not found before end of input"
PI = ("syntax error: processing instruction or xml declaration not closed: "
      "`?>` not found before end of input")
BANG = "syntax error: unknown or missed symbol in markup"
NO_NAME = "ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type"


def unmatched(name):
    return f"ill-formed document: close tag `</{name}>` does not match any open tag"


def mismatch(expected, found):
    return f"ill-formed document: expected `</{expected}>`, but `</{found}>` was found"


# (html, check_end_names, message)
ERROR_CASES = [
    ("<div", False, TAG),
    ('<a b=">', False, TAG),
    ("<a b='x>'", False, TAG),
    ("<p></p", False, TAG),
    ("<p></p a='>", False, TAG),
    ("<textarea></textarea x", False, TAG),
    # a quote inside an attribute name opens nothing: the value after it
    # runs to the end
    ('<a "x b=\'y" >', False, TAG),
    ("</ x", False, TAG),
    ("<!--", False, COMMENT),
    ("<!-- x ->", False, COMMENT),
    ("<!-x-->", False, COMMENT),
    ("<!-", False, COMMENT),
    ("<![CDAT x]]>", False, CDATA),
    ("<![cdata[x]]>", False, CDATA),
    ("<![", False, CDATA),
    ("<![CDATA[x", False, CDATA),
    ("<!DOCTYPE html", False, DOCTYPE),
    ("<!DOC>", False, DOCTYPE),
    ("<!d", False, DOCTYPE),
    ("<?xml", False, PI),
    ("<!x>", False, BANG),
    ("<!", False, BANG),
    ("<! >", False, BANG),
    ("<!DOCTYPE>", False, NO_NAME),
    ("<!doctype \t\r\n>", False, NO_NAME),
    ("</p>", False, unmatched("p")),
    ("</p \t>", False, unmatched("p")),
    ("</p a='>'>", False, unmatched("p a='>'")),
    ("<div></div></div>", False, unmatched("div")),
    # with the check off an end tag pops whatever is open: the void br
    ("<br></div></div>", False, unmatched("div")),
    # before the body (whitespace, references to it and the head's
    # elements keep the document there) and first in a template's
    # contents a browser drops "</p>": it makes no p to read
    ("<title>x</title></p>", False, unmatched("p")),
    ("<head></head> \n</p>", False, unmatched("p")),
    ("<!-- c -->&#32;&Tab;&#x0a</p>", False, unmatched("p")),
    ("<noscript></noscript><template></template></p>", False, unmatched("p")),
    ("<template></p></p>", False, unmatched("p")),
    ("<template></p></template>", True, mismatch("template", "p")),
    ("<div></DIV>", True, mismatch("div", "DIV")),
    ("<div><br></div>", True, mismatch("br", "div")),
    ("<div></div\f>", True, mismatch("div", "div\f")),
    ("<a><b></a></b>", True, mismatch("b", "a")),
    ("<script></SCRIPT>", True, mismatch("script", "SCRIPT")),
    # the first error wins, and no partial result is returned
    ("<p>ok</p></q><!x>", False, unmatched("q")),
]


@pytest.mark.parametrize("html, check, message", ERROR_CASES)
def test_transform_reader_errors(html, check, message):
    with pytest.raises(ValueError) as info:
        transform_html(html, ["r"], ["a"], check_end_names=check)
    assert str(info.value) == message
    assert type(info.value) is ValueError


# (html, root_attributes, all_attributes, check_end_names, expected html)
CASES = [
    ("", ["r"], ["a"], False, ""),
    ('<div id="1"><p>x</p></div>', [], [], True, '<div id="1"><p>x</p></div>'),
    ("<div><p>x</p></div><i>", ["r"], ["a"], False,
     '<div r="" a=""><p a="">x</p></div><i r="" a="">'),
    # added at the very end of the content, after any whitespace
    ("<div >", ["r"], [], False, '<div  r="">'),
    ('<x a="1"/>', ["r"], [], False, '<x a="1" r=""/>'),
    ("<x />", [], ["a"], False, '<x  a=""/>'),
    # names are neither validated nor de-duplicated
    ('<p a="">', [], ["a", "a"], False, '<p a="" a="" a="">'),
    # void elements come back as empty-element tags; their end tags vanish
    ("<br>", ["r"], [], False, '<br r=""/>'),
    ("<img></img>", [], [], True, "<img/>"),
    ("<IMG></Img>", [], [], False, "<IMG/>"),
    ("<p><br >x</p>", [], ["a"], False, '<p a=""><br  a=""/>x</p>'),
    ("<img src=x>", ["r"], [], False, '<img src=x r=""/>'),
    # with the check off, a void start tag followed by a stray end tag is
    # accepted; the end tag closes nothing
    ("<br></div><i>", ["r"], ["a"], False, '<br r="" a=""/></div><i r="" a="">'),
    ("<br></div><i><b>", ["r"], [], False, '<br r=""/></div><i r=""><b>'),
    ("<div><br></div>", [], [], False, "<div><br/></div>"),
    ("<div></DIV>", [], [], False, "<div></DIV>"),
    ("<a><b></a></b>", [], [], False, "<a><b></a></b>"),
    # DOCTYPE keyword normalised, whitespace after it shrunk to one space
    ("<!doctype   html>", [], [], False, "<!DOCTYPE html>"),
    ("<!DocType\nhtml >", [], [], False, "<!DOCTYPE html >"),
    ("<!DOCTYPEhtml>", [], [], False, "<!DOCTYPE html>"),
    ("<!DOCTYPE html [<!ENTITY a '<b>'>]><p>", ["r"], [], False,
     "<!DOCTYPE html [<!ENTITY a '<b>'>]><p r=\"\">"),
    # end tags lose trailing reader whitespace; a form feed stays in the name
    ("<div></div \t\r\n>", [], [], True, "<div></div>"),
    ("<div></div\f>", [], [], False, "<div></div\f>"),
    ("<div></div \f >", [], [], False, "<div></div \f>"),
    # "<" and a space is text, "</>" is nothing
    ("< ></>", [], [], True, "< ></>"),
    ("<>x</>", ["r"], [], False, "<>x</>"),
    # ">" inside quotes does not end a tag
    ('<a title="x>y" b=\'>\'>t</a>', [], ["q"], True, '<a title="x>y" b=\'>\' q="">t</a>'),
    ('<p></p ">">', [], [], False, '<p></p ">">'),
    # text, references, CDATA, comments and processing instructions verbatim
    ("&amp; & &x &; a&b;c <![CDATA[<a>]]><!-- -- --><?pi x?><?xml version='1.0'?><??>t",
     ["r"], ["a"], False,
     "&amp; & &x &; a&b;c <![CDATA[<a>]]><!-- -- --><?pi x?><?xml version='1.0'?><??>t"),
    ("<!---->x<!-- a --->", [], [], False, "<!---->x<!-- a --->"),
    ("<!--><-->", [], [], False, "<!--><-->"),
    ("<![CDATA[]]>", [], [], False, "<![CDATA[]]>"),
    ("<?xml?>", [], [], False, "<?xml?>"),
    ("  lead\n<p> in </p>\ttrail  ", [], [], False, "  lead\n<p> in </p>\ttrail  "),
    # a leading byte order mark is dropped, a later one kept
    ("\ufeff<p>\ufeff</p>", [], [], False, "<p>\ufeff</p>"),
    # open elements at the end are fine
    ("<div><p>", ["r"], [], True, '<div r=""><p>'),
    # script and style bodies are raw text: no tags read, nothing spliced
    ('<script>if (a<b) x="</div>"</script><p>', ["r"], ["q"], True,
     '<script r="" q="">if (a<b) x="</div>"</script><p r="" q="">'),
    ("<style>a<b{}<!--</style>", [], ["q"], False, '<style q="">a<b{}<!--</style>'),
    ("<STYLE></style >", [], [], False, "<STYLE></style>"),
    ("<script>never closed <p>", [], ["q"], False, '<script q="">never closed <p>'),
    ("<script></scripts><b></script\f>", [], [], False, "<script></scripts><b></script\f>"),
    ("<script/><p>", [], ["q"], False, '<script q=""/><p>'),
    ("<script></script><i>", ["r"], [], False, '<script r=""></script><i r="">'),
    ("<title><b>t</b></title>", [], ["q"], True, '<title q=""><b>t</b></title>'),
    ("<p>caf\u00e9 \U0001F600</p>", [], ["q"], True, '<p q="">caf\u00e9 \U0001F600</p>'),
]


@pytest.mark.parametrize("html, roots, alls, check, expected", CASES)
def test_transform_output(html, roots, alls, check, expected):
    assert transform_html(html, roots, alls, check_end_names=check) == (expected, {})


# Markup read as a browser's HTML tokenizer and tree builder read it:
# (html, root_attributes, all_attributes, check_end_names, expected html).
BROWSER_CASES = [
    # a void element's "/" never joins an unquoted value
    ("<img src=a.png>", [], [], False, "<img src=a.png>"),
    ("<img src=a.png>", ["r"], [], False, '<img src=a.png r=""/>'),
    ("<input type=hidden value=x>", [], [], False, "<input type=hidden value=x>"),
    ("<link rel=stylesheet href=a.css>", [], [], True, "<link rel=stylesheet href=a.css>"),
    ("<img alt=x src=y.png />", [], [], False, "<img alt=x src=y.png />"),
    ("<img src='a.png'>", [], [], False, "<img src='a.png'/>"),
    ("<img src=a/>", [], [], False, "<img src=a/>"),
    ("<img src=a/>", [], ["z"], False, '<img src=a/ z=""/>'),
    # a name and "=" before ">" take an empty value: nothing may follow
    # the "=", so the attributes go before that name
    ("<br a=>", [], [], False, "<br a=>"),
    ("<br a=>", [], ["z"], False, '<br z="" a=>'),
    ("<p a=>x</p>", [], ["z"], True, '<p z="" a=>x</p>'),
    ("<p a= >", ["r"], [], False, '<p r="" a= >'),
    ("<p c=1 a=\t>", ["r"], [], False, '<p c=1 r="" a=\t>'),
    # an unquoted value keeps its "/": no empty-element tag
    ("<foo bar=qux/>", [], ["a"], False, '<foo bar=qux/ a="">'),
    ("<foo bar=qux/><p>", ["r"], [], False, '<foo bar=qux/ r=""><p>'),
    ("<foo bar=qux />", [], ["a"], False, '<foo bar=qux  a=""/>'),
    # a quote inside an unquoted value or a name is part of it
    ('<a b=x"y>z">', [], ["a"], True, '<a b=x"y a="">z">'),
    ("<a b=x'y c=\"d>e\">f", [], ["a"], False, "<a b=x'y c=\"d>e\" a=\"\">f"),
    ('<a ="x>y">', ["r"], [], False, '<a ="x r="">y">'),
    # end tags are tokenized like start tags
    ("<p></p a='>'><i>", ["r"], [], False, "<p r=\"\"></p a='>'><i r=\"\">"),
    ('<p></p ">', [], [], False, '<p></p ">'),
    # "<" opens a tag only before a letter, "/" and a letter, "!" or "?"
    ("a < b > c", ["r"], ["a"], True, "a < b > c"),
    ("<p>1<2</p>", [], ["a"], True, '<p a="">1<2</p>'),
    ("<", [], [], False, "<"),
    ("text<", ["r"], [], False, "text<"),
    ("< ", [], [], False, "< "),
    ("x</", [], [], False, "x</"),
    ("<p></></p>", [], [], True, "<p></></p>"),
    ("</ x><p>", ["r"], [], False, '</ x><p r="">'),
    # text bodies are copied untouched
    ("<textarea><p></p></textarea>", [], ["a"], True, '<textarea a=""><p></p></textarea>'),
    ("<TEXTAREA><p></textarea ><b>", ["r"], [], False, '<TEXTAREA r=""><p></textarea><b r="">'),
    ("<textarea></textarea", [], [], False, "<textarea></textarea"),
    ("<title></title a='><b>'><i>", ["r"], [], False, "<title r=\"\"></title a='><b>'><i r=\"\">"),
    ("<xmp><p></xmp>", [], ["a"], True, '<xmp a=""><p></xmp>'),
    ("<iframe><p></iframe>", [], ["a"], True, '<iframe a=""><p></iframe>'),
    ("<noembed><p></noembed>", [], ["a"], True, '<noembed a=""><p></noembed>'),
    ("<noframes><p></noframes>", [], ["a"], True, '<noframes a=""><p></noframes>'),
    ("<noscript><p></noscript>", [], ["a"], True, '<noscript a=""><p></noscript>'),
    ("<plaintext><p></plaintext>", [], ["a"], False, '<plaintext a=""><p></plaintext>'),
    ("<script><!--<script></script><p></script>", [], ["a"], True,
     '<script a=""><!--<script></script><p></script>'),
    ("<script><!--</script><p>", [], ["a"], False, '<script a=""><!--</script><p a="">'),
    ("<script><!-- --><p></script>", [], ["a"], True, '<script a=""><!-- --><p></script>'),
    # ...where a browser opens one: not in SVG or MathML content
    ("<svg><style><p>x</style></svg>", [], ["a"], False,
     '<svg a=""><style a=""><p a="">x</style></svg>'),
    ("<math><mi><style><p></style></mi></math>", [], ["a"], True,
     '<math a=""><mi a=""><style a=""><p></style></mi></math>'),
    ("<svg><![CDATA[<p>]]></svg>", [], ["a"], True, '<svg a=""><![CDATA[<p>]]></svg>'),
    # outside foreign content "<![CDATA[" is a comment up to the first ">"
    ("<![CDATA[a>b<p>c]]>", [], ["a"], False, '<![CDATA[a>b<p a="">c]]>'),
    ("<![CDATA[x]>", [], [], False, "<![CDATA[x]>"),
    # "</br>" is a br element
    ("</br>", ["r"], [], False, '<br r=""/>'),
    ("<br></br>", [], [], True, "<br/><br/>"),
    ("<BR></Br>", [], [], False, "<BR/><Br/>"),
    ("<p>a</br>b</p>", [], ["a"], False, '<p a="">a<br a=""/>b</p>'),
    ("</br class=x>", [], ["a"], False, '<br a=""/>'),
    # "</p>" with no p in button scope is an empty p element: it gets what
    # every element gets and closes nothing, whatever the end-name check
    ("<mi></p>", [], ["A"], False, '<mi A=""><p A=""></p>'),
    ("<div></p></div>", [], ["A"], False, '<div A=""><p A=""></p></div>'),
    ("<div></p></div>", ["r"], [], True, '<div r=""></p></div>'),
    ("<p><div></div></p>", [], [], True, "<p><div></div></p>"),
    ("<p><div></div></p>", [], ["a"], True, '<p a=""><div a=""></div><p a=""></p>'),
    ("<p><hr></p>", [], ["a"], True, '<p a=""><hr a=""/><p a=""></p>'),
    ("<p><xmp></xmp></p>", [], ["a"], True, '<p a=""><xmp a=""></xmp><p a=""></p>'),
    ("<p><span></span></p>", [], ["a"], True, '<p a=""><span a=""></span></p>'),
    # the adoption agency leaves a p open inside a formatting element
    ("<b><p>x</b>y</p>", [], ["a"], False, '<b a=""><p a="">x</b>y</p>'),
    ("<a><p></a></p>", [], ["a"], False, '<a a=""><p a=""></a></p>'),
    ("<section><p>a</p></p></section>", [], ["A"], True,
     '<section A=""><p A="">a</p><p A=""></p></section>'),
    ("x</P \t>y", ["r"], ["a"], False, 'x<P r="" a=""></P>y'),
    ("x</p class='a>b'>", ["r"], [], True, "x<p r=\"\"></p class='a>b'>"),
    ("<br></p></p><i>", ["r"], [], False, '<br r=""/><p r=""></p><p r=""></p><i r="">'),
    ("<body></p>", [], ["a"], False, '<body a=""><p a=""></p>'),
    ("<body></body></p>", [], ["a"], False, '<body a=""></body><p a=""></p>'),
    ("&#0;</p>", [], ["a"], False, '&#0;<p a=""></p>'),
    # ...but not one in button scope, which closes that p
    ("<p><b></p>", [], ["a"], False, '<p a=""><b a=""></p>'),
    ("<p><svg></p>x", [], ["a"], False, '<p a=""><svg a=""></p>x'),
    # ...inside a button, a table cell or an SVG or MathML integration
    # point a p outside is out of scope
    ("<p><button></p></button></p>", [], ["a"], True,
     '<p a=""><button a=""><p a=""></p></button></p>'),
    ("<p><table><tr><td></p></td></tr></table></p>", [], ["a"], True,
     '<p a=""><table a=""><tr a=""><td a=""><p a=""></p></td></tr></table></p>'),
    ("<p><svg><foreignObject></p></foreignObject></svg></p>", [], ["a"], True,
     '<p a=""><svg a=""><foreignObject a=""><p a=""></p></foreignObject></svg></p>'),
    ("<p><math><mi></p></mi></math></p>", [], ["a"], True,
     '<p a=""><math a=""><mi a=""><p a=""></p></mi></math></p>'),
    # ...in a table (foster-parented), a select and SVG content alike
    ("<table></p></table>", [], ["a"], True, '<table a=""><p a=""></p></table>'),
    ("<select></p></select>", [], ["a"], True, '<select a=""><p a=""></p></select>'),
    ("<svg><g></p>", [], ["a"], False, '<svg a=""><g a=""><p a=""></p>'),
    # ...in a template once its contents read as a body's (before that the
    # end tag is dropped, as before the body)
    ("<template><i></i></p></template>", [], ["a"], True,
     '<template a=""><i a=""></i><p a=""></p></template>'),
    ("<template><tr></tr></p></template>", [], ["a"], True,
     '<template a=""><tr a=""></tr><p a=""></p></template>'),
    # void end tags go, except where a browser heeds them: closing an SVG
    # or MathML element of the name, after the body's end, or where the
    # text before would join what follows
    ("<svg><input></input><g/></svg>", [], ["a"], True, '<svg a=""><input a=""></input><g a=""/></svg>'),
    ("<math><link><mi/></math>", [], [], False, "<math><link><mi/></math>"),
    ("<html><body></body></img><!--c-->", [], [], False, "<html><body></body></img><!--c-->"),
    ("<html><body></body> </img><!--c-->", [], [], False, "<html><body></body> </img><!--c-->"),
    ("<html><body></body>x</img><!--c-->", [], [], False, "<html><body></body>x<!--c-->"),
    ("<p><br><</img>a</p>", [], [], False, "<p><br/><</img>a</p>"),
    ("<p><br>a</img>b</p>", [], [], False, "<p><br/>ab</p>"),
    # comments and declarations end where a browser ends them
    ("<!-->", [], [], False, "<!-->"),
    ("<!--->", [], [], False, "<!--->"),
    ("<!--><p>", ["r"], [], False, '<!--><p r="">'),
    ("<!-- a --!><p>-->", ["r"], [], False, '<!-- a --!><p r="">-->'),
    ("<?>", [], [], False, "<?>"),
    ("<?x><p>?>", ["r"], [], False, '<?x><p r="">?>'),
    ("<!DOCTYPE html [<!ENTITY a 'b'>", [], [], False, "<!DOCTYPE html [<!ENTITY a 'b'>"),
    ("<!DOCTYPE a <p> <i>", ["r"], [], False, '<!DOCTYPE a <p> <i r="">'),
]


@pytest.mark.parametrize("html, roots, alls, check, expected", BROWSER_CASES)
def test_transform_reads_markup_as_a_browser(html, roots, alls, check, expected):
    assert transform_html(html, roots, alls, check_end_names=check) == (expected, {})


def track(html, roots=("r",), alls=("a",), name="t"):
    return transform_html(html, list(roots), list(alls),
                          track_added_attributes_for_tags_with_this_attribute=name)[1]


@pytest.mark.parametrize("html, expected", [
    ('<div t="123"><p>x</p></div>', {"123": ["r", "a"]}),
    ('<div><p t="1">x</p></div>', {"1": ["a"]}),
    ('<br t="v">', {"v": ["r", "a"]}),
    ('<x t="v"/>', {"v": ["r", "a"]}),
    ("<div t=1>", {}),
    ("<div t = '1' >", {"1": ["r", "a"]}),
    ('<div t="1" t="2">', {"1": ["r", "a"]}),
    ('<div T="1">', {}),
    ('<div t="a&amp;b">', {"a&amp;b": ["r", "a"]}),
    ("<div t>", {}),
    ("<div t=>", {}),
    ('<div t="">', {"": ["r", "a"]}),
    # skipped forms do not hide a later occurrence
    ('<input disabled t="5">', {"5": ["r", "a"]}),
    ('<div x=1 t="5">', {"5": ["r", "a"]}),
    ('<div x="a" t="5">', {"5": ["r", "a"]}),
    # ...but a name read with "=" before makes a later one a duplicate
    ('<div t=1 t="5">', {}),
    ('<div\tt="5">', {"5": ["r", "a"]}),
    ("<div\ft=\"5\">", {}),
    # a later element with the same value replaces the list, keeping its place
    ('<div t="1"><p t="2"></p><p t="1"></p></div>', {"1": ["a"], "2": ["a"]}),
    ("<p>", {}),
])
def test_transform_tracking(html, expected):
    got = track(html)
    assert got == expected
    assert list(got) == list(expected)


def test_transform_tracking_an_added_name_captures_the_empty_value():
    assert track("<div><p></p></div>", roots=["t"], alls=[]) == {"": ["t"]}
    assert track('<div t="x"></div>', roots=["t"], alls=[]) == {"x": ["t"]}
    assert track("<i>", roots=[], alls=["t", "u"]) == {"": ["t", "u"]}


def test_transform_tracking_off_gives_an_empty_dict():
    assert transform_html('<div t="1">', ["r"], [], track_added_attributes_for_tags_with_this_attribute=None) == (
        '<div t="1" r="">', {})


def test_transform_signature_and_positional_flags():
    html = "<div></DIV>"
    assert transform_html(html, [], [], False, None) == (html, {})
    with pytest.raises(ValueError):
        transform_html(html, [], [], True)
    assert transform_html('<p k="v">', (), ("a",), None, "k") == ('<p k="v" a="">', {"v": ["a"]})
    assert transform_html(all_attributes=[], root_attributes=[], html="<p>") == ("<p>", {})


@pytest.mark.parametrize("args, kwargs, exc, message", [
    ((1, [], []), {}, TypeError, "argument 'html': 'int' object cannot be cast as 'str'"),
    (("", "r", []), {}, TypeError, "argument 'root_attributes': Can't extract `str` to `Vec`"),
    (("", [], 3), {}, TypeError, "argument 'all_attributes': 'int' object cannot be cast as 'Sequence'"),
    (("", [], [b"x"]), {}, TypeError, "argument 'all_attributes': 'bytes' object cannot be cast as 'str'"),
    (("", [], []), {"check_end_names": 1}, TypeError,
     "argument 'check_end_names': 'int' object cannot be cast as 'bool'"),
    (("", [], []), {"track_added_attributes_for_tags_with_this_attribute": 1}, TypeError,
     "argument 'track_added_attributes_for_tags_with_this_attribute': "
     "'int' object cannot be cast as 'str'"),
    (("", []), {}, TypeError, "transform_html() missing 1 required positional argument: 'all_attributes'"),
    (("", [], [], False, None, 1), {}, TypeError,
     "transform_html() takes from 3 to 5 positional arguments but 6 were given"),
    (("", [], []), {"check": True}, TypeError,
     "transform_html() got an unexpected keyword argument 'check'"),
])
def test_transform_argument_errors(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        transform_html(*args, **kwargs)
    assert str(info.value) == message


def test_transform_argument_error_comes_before_content_error():
    with pytest.raises(TypeError):
        transform_html("<", [], [], check_end_names="yes")


def test_transform_lone_surrogate_passes_through_unchanged():
    with pytest.raises(UnicodeEncodeError):
        transform_html("<p>\udc00</p>", [], [])


def test_transform_accepts_numpy_booleans():
    np = pytest.importorskip("numpy")
    assert transform_html("<a></A>", [], [], check_end_names=np.bool_(False)) == ("<a></A>", {})
    with pytest.raises(ValueError):
        transform_html("<a></A>", [], [], check_end_names=np.bool_(True))


# Random well-formed documents: every start tag gets exactly one copy of the
# added attribute, and removing it gives back the input.
names = st.sampled_from(["div", "p", "span", "ul", "li", "x-y", "DIV", "a:b"])
attrs = st.lists(
    st.tuples(st.sampled_from(["id", "class", "data-k", ":x", "@y"]),
              st.text(st.characters(blacklist_characters="\"'<>&", blacklist_categories=("Cs",)),
                      max_size=6),
              st.sampled_from(['"', "'"])),
    max_size=3,
).map(lambda items: "".join(f" {k}={q}{v}{q}" for k, v, q in items))
texts = st.text(st.characters(blacklist_characters="<", blacklist_categories=("Cs",)), max_size=8)


@st.composite
def elements(draw, depth=0):
    name = draw(names)
    attr = draw(attrs)
    # (a p holds no elements: a browser closes it before a block and reads
    # its end tag as another p)
    if depth > 3 or name == "p" or draw(st.booleans()):
        if draw(st.booleans()):
            return f"<{name}{attr}/>", 1
        return f"<{name}{attr}>{draw(texts)}</{name}>", 1
    children = draw(st.lists(elements(depth + 1), max_size=3))
    body = "".join(c for c, _ in children)
    return f"<{name}{attr}>{draw(texts)}{body}</{name}>", 1 + sum(n for _, n in children)


@settings(max_examples=300, deadline=None)
@given(st.lists(st.one_of(elements(), texts.map(lambda t: (t, 0))), max_size=4))
def test_transform_well_formed_documents_round_trip(parts):
    html = "".join(p for p, _ in parts)
    count = sum(n for _, n in parts)
    assert transform_html(html, [], [], check_end_names=True) == (html, {})
    out, captured = transform_html(html, [], ["zq9"], check_end_names=True)
    assert out.count(' zq9=""') == count
    assert out.replace(' zq9=""', "") == html


_MESSAGES = {TAG, COMMENT, CDATA, DOCTYPE, PI, BANG, NO_NAME}
_PIECES = ["<div>", "</div>", "<br>", "</br>", "<p a='>'>", "</p>", "<!--", "-->", "<![CDATA[",
           "]]>", "<!DOCTYPE", " html>", "<?", "?>", "<!", "<", ">", "/", "'", '"', "x", " ", "&",
           ";", "<script>", "</script>", "\ufeff"]


@settings(max_examples=400, deadline=None)
@given(st.lists(st.sampled_from(_PIECES), max_size=20).map("".join), st.booleans())
def test_transform_random_markup_returns_or_raises_a_reader_message(html, check):
    try:
        out, captured = transform_html(html, ["r"], [], check_end_names=check,
                                       track_added_attributes_for_tags_with_this_attribute="a")
    except ValueError as e:
        msg = str(e)
        assert msg in _MESSAGES or msg.startswith("ill-formed document: ")
    else:
        assert isinstance(out, str) and isinstance(captured, dict)
