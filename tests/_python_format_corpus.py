"""Expression corpus of the built-in Python formatter's tests: expressions
mined from the interpreter's own test files, generated nesting, comments in
bracket positions, comments at every token gap of every expression form,
magic trailing commas and bare tuples; and the wrapper module the template
formatter hands to the Python formatter."""
import ast
import functools
import io
import pathlib
import random
import re
import sysconfig
import tokenize
import unicodedata
import warnings

import pysyn_oracle as o

WIDTHS = (0, 20, 40, 60, 94)


def wrap(expression, newline="\n"):
    return "x((" + newline + expression + newline + "))" + newline


def corpus_files():
    try:
        import test
        files = sorted(pathlib.Path(test.__file__).parent.glob("test_*.py"))
    except ImportError:
        files = []
    if not files:
        files = sorted(pathlib.Path(sysconfig.get_paths()["stdlib"]).glob("*.py"))
    return files


def stdlib_files():
    """The standard library's own top-level modules."""
    return sorted(pathlib.Path(sysconfig.get_paths()["stdlib"]).glob("*.py"))


def mined(stride=1, per_file=60, files=None):
    """The outermost expressions of every `stride`-th file (the interpreter's
    test files unless `files` is given), at most `per_file` from each, without
    repeats."""
    return list(_mined(stride, per_file, None if files is None else tuple(files)))


@functools.lru_cache(maxsize=None)
def _mined(stride, per_file, files):
    segs = []
    for f in (corpus_files() if files is None else files)[::stride]:
        try:
            src = f.read_text(encoding="utf-8")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                segs.extend(o.expression_segments(src, limit=per_file))
        except (SyntaxError, UnicodeDecodeError, ValueError, RecursionError):
            continue
    return tuple(dict.fromkeys(segs))


def _valid(text):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ast.parse(text, mode="eval")
        return True
    except (SyntaxError, ValueError, RecursionError, MemoryError):
        return False


def generated(seed=15, count=500):
    """Random nestings of every expression form, valid expressions only."""
    rnd = random.Random(seed)
    atoms = ["a", "bb", "ccc_ddd", "1", "0xff", "1.5", "'s'", '"t"', "None", "x.y", "f(z)", "k[1]",
             "'p' 'q'", "b'r'", "f'{a!r:>4}'", "-1", "..."]

    def gen(d):
        if d <= 0 or rnd.random() < 0.2:
            return rnd.choice(atoms)
        k = rnd.randrange(16)
        g = lambda: gen(d - 1)  # noqa: E731
        comma = lambda: "," if rnd.random() < 0.3 else ""  # noqa: E731
        if k == 0:
            return f"({g()} {rnd.choice(['+', '-', '*', '/', '%', '//', '|', '&', '**', '<<', '@'])} {g()})"
        if k == 1:
            return f"({g()} {rnd.choice(['and', 'or'])} {g()})"
        if k == 2:
            return f"({g()} {rnd.choice(['<', '==', 'in', 'not in', 'is not', '>='])} {g()})"
        if k == 3:
            return f"f({', '.join(g() for _ in range(rnd.randrange(4)))}{comma()})"
        if k == 4:
            return f"[{', '.join(g() for _ in range(rnd.randrange(4)))}{comma()}]"
        if k == 5:
            return f"{{{', '.join(g() + ': ' + g() for _ in range(rnd.randrange(3)))}{comma()}}}"
        if k == 6:
            return f"({g()}, {g()}{comma()})"
        if k == 7:
            return f"[{g()} for v in {g()} if {g()}]"
        if k == 8:
            return f"({g()} if {g()} else {g()})"
        if k == 9:
            return f"(lambda q, r=1: {g()})"
        if k == 10:
            return f"obj.meth({g()}).other({g()}).last()"
        if k == 11:
            return f"seq[{g()}:{g()}]"
        if k == 12:
            return f"(not {g()})"
        if k == 13:
            return f"(yield {g()})"
        if k == 14:
            return f"{{{g()} for w, v in {g()}}}"
        return f"call(key={g()}, *args, **kw)"

    out = set()
    tries = 0
    while len(out) < count and tries < count * 20:
        tries += 1
        t = gen(rnd.randrange(1, 6))
        if _valid(t):
            out.add(t)
    return sorted(out)


COMMENTS = [
    "f(  # c\n  a, b)", "f(a,  # c\n  b)", "f(a, b  # c\n)", "f(a, b\n  # c\n)", "f(\n  # c\n  a)",
    "[  # c\n  1, 2]", "[1,  # c\n 2]", "[1, 2  # c\n]", "[\n  # c\n]", "[  # c\n]", "{  # c\n}",
    "{'a': 1,  # c\n 'b': 2}", "(a,  # c\n b)", "a[  # c\n  1]", "a +  # c\n b", "a  # c\n + b",
    "(  # c\n  a + b)", "(a + b  # c\n)", "# c\na", "a  # c", "f(\n  a,  # c1\n  b,  # c2\n)",
    "[x  # c\n for x in y]", "[x for x in y  # c\n]", "f(a)(  # c\n)", "{**a,  # c\n **b}",
    "lambda: (  # c\n  a)", "f(k=1,  # c\n  j=2)", "f(*a,  # c\n **k)", "(\n  a  # c\n  and b\n)",
    "x[1:2,  # c\n 3]", "f(a, # noqa\n b)", "f(a, #no space\n b)", "{  # c\n  1: 2}", "(  # c\n)",
    "f(\n  a\n  # own line\n  , b)", "[1, 2,  # c\n]", "a.b(  # c\n  c).d(e).f(g)",
    "('a'  # c\n 'b')", "{1: (  # c\n  2)}", "a if b else (  # c\n c)",
]

# One expression of every form; commented() puts a comment in each of their
# token gaps.
COMMENT_BASES = [
    # operators
    "aaaa + bbbb", "aaaa + bbbb * cccc", "aaaa and bbbb or cccc", "aaaa < bbbb <= cccc",
    "aaaa not in bbbb", "aaaa is not bbbb", "aaaa + bbbb - cccc", "aaaa * bbbb + cccc", "aaaa ** bbbb", "-aaaa", "not aaaa", "~aaaa ** bbbb",
    "aaaa if bbbb else cccc", "aaaa if bbbb else cccc if dddd else eeee",
    "(aaaa := bbbb)", "aaaa @ bbbb", "'s' 't' + aaaa",
    # calls, attributes, subscripts
    "ffff(aaaa, bbbb)", "ffff(aaaa)", "ffff()", "ffff(kkkk=aaaa, *args, **kw)",
    "ffff(aaaa for aaaa in bbbb)", "oooo.mmmm(aaaa).nnnn(bbbb).pppp()", "oooo.aaaa.bbbb",
    "oooo[aaaa]", "oooo[aaaa, bbbb]", "oooo[aaaa:bbbb]", "oooo[aaaa:bbbb:cccc]", "oooo[::2]",
    "oooo[aaaa](bbbb)", "ffff(aaaa)[bbbb]", "1 .real", "ffff(aaaa,)",
    # collections
    "[aaaa, bbbb]", "[aaaa]", "[]", "(aaaa, bbbb)", "(aaaa,)", "()", "{aaaa, bbbb}",
    "{aaaa: bbbb, cccc: dddd}", "{**aaaa, bbbb: cccc}", "[*aaaa, bbbb]", "aaaa, bbbb", "aaaa,",
    "[aaaa, bbbb,]",
    # comprehensions
    "[aaaa for bbbb in cccc]", "[aaaa for bbbb in cccc if dddd]", "{aaaa: bbbb for cccc, dddd in eeee}",
    "(aaaa for bbbb in cccc for dddd in eeee)", "{aaaa async for bbbb in cccc}",
    "[aaaa for (bbbb, cccc) in dddd]",
    # lambdas
    "lambda: aaaa", "lambda aaaa: bbbb", "lambda aaaa, bbbb=1, *cccc, dddd, **eeee: ffff",
    "lambda aaaa, /, bbbb: cccc", "lambda *, aaaa: bbbb",
    # others
    "await aaaa", "(yield aaaa)", "(yield aaaa,)", "(yield aaaa, bbbb)", "(yield from aaaa)", "(yield)", "*aaaa, bbbb", "(aaaa)", "((aaaa))",
    "f'{aaaa}' 'bbbb'", "'aaaa' 'bbbb'", "aaaa", "ffff(aaaa)(bbbb)", "0xff + 1E5", "u'aaaa' + bbbb",
]

# A comment at the end of a line, on a line of its own, and both.
COMMENT_KINDS = ("  # c\n", "\n# c\n", "  # c\n# d\n")

_TRIVIA = (tokenize.COMMENT, tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT,
           tokenize.ENDMARKER)


def _gaps(text):
    """Offsets after each significant token of `text`, and its start."""
    toks = list(tokenize.generate_tokens(io.StringIO(text).readline))
    starts = [0]
    for line in text.splitlines(keepends=True):
        starts.append(starts[-1] + len(line))
    return [0] + [starts[t.end[0] - 1] + t.end[1] for t in toks if t.type not in _TRIVIA]


@functools.lru_cache(maxsize=None)
def _commented(bases):
    out = []
    for b in bases:
        for at in _gaps(b):
            for kind in COMMENT_KINDS:
                if at == 0 and not kind.startswith("\n"):
                    continue  # (a comment that ends a line needs a token before it)
                t = b[:at] + kind + b[at:].lstrip(" ")
                if _valid("(\n" + t + "\n)"):
                    out.append(t)
    return tuple(dict.fromkeys(out))


def commented(bases=None):
    """Every expression of `bases` (COMMENT_BASES) with a comment in one of
    its token gaps, of each kind in turn, as the template reads it (inside
    parentheses)."""
    return list(_commented(tuple(COMMENT_BASES if bases is None else bases)))



# Characters that can end a comment (CPython's tokenizer reads a comment to
# the line break, so they belong to its text): those of Unicode's
# White_Space are trailing white space, printed away as the reference
# formatter prints them; the separators U+001C..U+001F (line breaks and white
# space to str.splitlines and str.isspace, but not White_Space) and U+200B
# are not, and stay.
COMMENT_END_WHITE_SPACE = "\t\v\f \x85\xa0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"
COMMENT_END_KEPT = "\x1c\x1d\x1e\x1f\u200b"
_WHITE_SPACE_END = re.compile("[\t\n\v\f\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$")

# Comments that end in `{ch}`: at the end of the expression, at the end of
# an inner line, on lines of their own (inside, before and after it), after
# an opening bracket, empty, and a pragma; the first three came from the
# fuzzer (at width 24 a second pass joined what the first had broken).
COMMENT_END_SHAPES = [
    "ooooooo[aa:cccc]  ## c{ch}", "oo[aaG]  [aaa]  # c# c{ch}c{ch}", "o[oo/amcccc]  #m\\cE{ch}",
    "ooooooo[aa,  # c{ch}\n cccc]", "ooooooo[aa,\n# c{ch}\n cccc]", "ooooooo[aa:cccc]\n# c{ch}",
    "\n# c{ch}\nooooooo[aa:cccc]", "ooooooo[  # c{ch}\naa:cccc]", "ffff(aaaa, bbbb)  #{ch}",
    "aaaa + bbbb  # c{ch}{ch}", "aaaa  # c{ch}\n+ bbbb  # d{ch}", "ffff(aaaa)  # type: int{ch}",
]


def comment_endings(ch):
    """COMMENT_END_SHAPES with their comments ending in `ch`."""
    return [s.replace("{ch}", ch) for s in COMMENT_END_SHAPES]


def comment_texts(text):
    """Every comment's text as CPython's tokenizer reads it (to the line
    break), of an expression as the template reads it (in parentheses)."""
    return [t.string for t in tokenize.generate_tokens(io.StringIO("(\n" + text + "\n)").readline)
            if t.type == tokenize.COMMENT]


def printed_comment(text):
    """A comment as the formatter prints it: without the White_Space at its
    end, a space after a hash that starts words."""
    text = _WHITE_SPACE_END.sub("", text)
    if len(text) > 1 and text[1] not in " !:#'":
        text = "# " + text[1:]
    return text

# Tuples written without parentheses whose layout, once the formatter has
# put them in parentheses of their own, must not change again.
BARE_TUPLES = [
    "complex_kind, (value.real, value.imag)", "'local', namespace[name]", "type_alias, (origin, args)",
    "id(self), get_ident()", "0, len(pattern)", "item, heap[0]", "*rest, (first, second)",
    "None, None, ('', '', kind_of_module)", "message, (file_name, line_number, offset, text)",
    "key_of(pair[0]), key_of(pair[1])", "name, os.path.normcase(name)",
    # A yield of a one-element tuple gets the tuple's own parentheses.
    "(yield item,)", "yield item,", "f((yield item,))",
    # Items that fit the lines a broken bare tuple gives them stay whole.
    "f(x), g(y)", "a.b(c), d[e]", "len(xs), sum(xs), max(xs)", "x for x in f(y) if g(x)",
]

# Strings that span lines, in the places an expression holds them: their
# lines keep their blanks wherever the code around them goes.
MULTI_LINE_STRINGS = [
    "'''a\nb'''", '"""x\n    y"""', "'''\n  a\n'''", "'''a\n\n    \n\tb'''.split()",
    "b'''x\n  y'''", "r'''x\\\n  y'''", "'a\\\n   b' + c", "f'''{a}\n  mid {b!r:>{w}}\n  end'''",
    "'p' '''q\n  r'''", "'''a\n''' + b", "'''%s\n  %d''' % (a, b)", "not '''x\n'''",
    "x if '''c\n  ''' else y", "lambda: '''a\n    b'''",
    "f('''x\n  y''', 1)", 'g("""x\n  y""")', "f(k='''v\n  w''')", "f(*'''a\n''')",
    "aaaaaaaaaaaa('''x\n    y''', bbbbbbbbbbbbbbbbbbbbb, cccccccccccccccccccccc)",
    # A call's only argument in parentheses of its own.
    'g(("""x\n  y"""))', "g(((b'''x\n''')))", 'o.m(("""\n    text\n    """)).strip()',
    "f(('''a\n  b'''),)", "f(\n  ('''a\n  b''')\n)", "f((\n'''a\n  b'''))", "h(g(('''a\n  b''')))",
    "[ '''a\n  b''', c ]", "{'k': '''v\n  w''', 'j': 2}", "d['''k\n  ''']", "(f('''a\n  b'''), g)",
    "[c for c in '''ab\n  cd''']",
]


# Fields whose text is part of the value: every field of a t-string (the
# text is its interpolation's expression) and an f-string field written
# with `=`.  They stay as written, their lines included.
VALUE_FIELDS = [
    "t'{x,y}'", "t'{ x }'", "t'{x+1!r:>{w}}'", "t'{a\n  + b}'", "t'''x\n{a\n    + b}\n  y'''",
    "t'{a  # c\n   + b}' + 1", "t'a' t'{x}'", "f(t'{x,y:>{w}}', 1)",
    "f'{x+1=}'", "f'{ x = }'", "f'{a\n  + b=}'", "f'{a  # c\n   + b=}'",
]


# Concatenations whose parts cannot be joined where a part ends with an
# octal escape of one or two digits and the next begins with an octal
# digit (joined, the escape would take the digit), beside ones that join.
OCTAL_JOINS = [
    "'a\\1' '2'", "'a\\12' '3'", "b'\\0' b'0x'", "'^\\'0x\\0''0'", "f'{x}\\7' f'7'", "'a\\1' '' '2'",
    "f('\\0' '1', y)", "'a\\123' '4'", "'a\\\\1' '2'", "'a\\1' '8'", "'\\x41' '1'",
]


# Named expressions where they stand in code: parenthesised with operators
# and brackets in the value, as call arguments, in comprehensions (element,
# condition, iterable), in conditions and in subscripts; and with comments
# beside `:=`.  The target and `:=` stay on the line of the value's first
# operand while it has room for them.
NAMED_EXPRESSIONS = [
    "_sum((d := x - c) * d for x in data)", "(total := price * count + shipping_cost)",
    "(found := pattern.search(line, position))", "(outer := (inner := base + extra) * factor)",
    "(picked := first if flag else second)", "(kept := [element for element in source if element])",
    "print(value := compute(alpha, beta) - offset)", "f(first, second := items[index] + delta, third)",
    "f(key=(found := lookup(name) or default))", "any((hit := probe(x) - floor) > 0 for x in xs)",
    "[y for x in data if (y := transform(x) - bias) > limit]", "[(square := x * x) + square for x in values]",
    "{key: (v := weight(key)) for key in keys if v}", "[name for line in lines if (name := line.strip().lower())]",
    "[z for x in (pool := fetch(source, limit)) for z in x]",
    "value if (n := len(items) - skipped) > 10 else fallback", "(m := regex.match(text)) and m.group(1) or None",
    "not (done := counter >= maximum)", "(size := len(buffer)) > capacity - reserved",
    "buffer[i := start + step]", "table[(row := lookup(key)), column]", "data[(lo := a - b) : lo + width]",
    "matrix[i := row * stride + column][j := offset - 1]",
    "(target :=  # c\nvalue - other)", "(target :=\n# c\nvalue)", "(target  # c\n:= value)",
    "(target\n# c\n:= value - other)", "f(target :=  # c\nvalue(a, b))",
    "[y for x in z if (target :=  # c\nx - c)]", "(target := value  # c\n- other)",
]


# Lambdas whose body is a chain of calls, subscripts and attributes: the
# first links stay on the line of `lambda` while the last brackets can
# break, and a body that ends in an attribute gets parentheses instead;
# then the same chains where no lambda holds them.
LAMBDA_CHAINS = [
    "lambda: f(a)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)", "lambda: g(x, y)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)",
    "lambda: f(a)[i](bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)", "lambda k: d.get(k)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)",
    "lambda q: obj.meth(a).other(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)",
    "lambda: f(a)(b)(cccccccccccccccccccc, dddddddddddddddddd)", "lambda: f(aaaaaaaaaaaa)[kkkkkkkkkkkkkkkk](x, y)",
    "lambda: f(b).attribute_name_very_long_xxxxxxxxxxxxxxxxxxxx(c)", "lambda: f(b)(c).dddddddddddddddddddddd()",
    "lambda: f(b).dddddddddddddddddddddd()", "lambda *a, **kw: g(key=value)(ddddddddddddddddddd).attribute_name",
    "lambda: f(bbbbbbbbbbbb)(cccccccccccccccccccccc).dd", "lambda item: f(g(hhhhhhhhhhhh, iiiiiiiiiii))[i][kkkkkkkkkkkkkkkk].get",
    "lambda q, r=1: f()", "lambda: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb(c)",
    "h(lambda: f(a)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc), z)", "h(z, k=lambda: f(*args).attribute_name())",
    "{'key': lambda: f(a)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)}", "[lambda: f(b).attribute_name[0](lambda: q), 1]",
    "sorted(items, key=lambda k: d.get(k)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc))",
    "cond and (lambda: f(a)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc))", "not (lambda: f(a)[i](bbbbbbbbbbbbbbbbbbbbb))",
    "x if c else lambda q: obj.meth(a).other(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)",
    "f(a)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)", "h(f(a)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc))",
    "{'key': f(a)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)}", "not f(a)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)",
    "-f(a)[i](bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)", "await d.get(k)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)",
    # Magic trailing commas in the chain: what follows a link they keep
    # broken is measured flat.
    "lambda: f(a)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc,)", "lambda: f(a,)[i](bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)",
    "lambda q: g(b)(key=value)(b)(a,)", "lambda x=1: self.x(*args).other(x, y)(a,)",
]


# Lambdas whose defaults hold brackets: the head stays on the line of
# `lambda`, however long, and the body gets parentheses when it breaks.
# Several parameters, stars, keyword-only and positional-only ones, nested
# brackets, strings and lambdas in defaults, bodies bracketed or not, heads
# too long even unbroken, lambdas inside calls and displays; then defaults
# with magic trailing commas and parts written on several lines, which go
# flat and keep only the nearest enclosing sequence expanded.
LAMBDA_DEFAULTS = [
    "lambda a=f(x): g(bbbbbbbbbbbbbbbbbbb, a)", "lambda a=[1, 2]: g(bbbbbbbbbbbbbbbbbbb, a)",
    "lambda a=obj.m(x).n(y): g(bbbbbbbbbbbbbbbbbbb, a)", "lambda a=f(x): a + bbbbbbbbbbbbbbbbbbbbbbbb",
    "lambda a=f(x): a", "lambda a=f(x): [a, bbbbbbbbbbbbbbbbbbbbbb]", "lambda a=(1, 2): (a, bbbbbbbbbbbbbbbbbbbbbbbb)",
    "lambda a=f(x): a, bbbbbbbbbbbbbbbbbbb", "lambda a={'k': v}: a if bbbbbbbbbbbbbbbbbbbb else c",
    "lambda a=d[1:2]: f(a)(bbbbbbbbbbbbbbbbbbbbb, cccccccccccccc)",
    "lambda a={1, 2}: obj.meth(a).other(bbbbbbbbbbbbbbbbbbbbb)",
    "lambda a=f(g(x), [y]): d[aaaaaaaaaaaaaaaaaaaa]", "lambda a=f(x)[0].y: x.y(a).z",
    "lambda a, b=f(x), *c, d=[1], **kw: g(bbbbbbbbbbbbbbbbbbb, a)",
    "lambda *, a=f(x), b: {a: bbbbbbbbbbbbbbbbbbbbbbbbb}",
    "lambda a, /, b=[x for x in y]: [x for x in aaaaaaaaaaaaaaaaaaaaaaaa]",
    "lambda a=f(*a, **k), /: 'ssssssssssssssssssssssssss'",
    "lambda aaaaaaa, bbbbbbb=f(aaaaaaaaaaaaaaaa, bbbbbbbbbbbbbbbbbbbb): g(a)",
    "lambda a=f(xxxxxxxxxxxxxxxxxxxxxxxxxxxx, yyyyyyyyyyyyyyyyyyyyyy), b=[1, 2]: a",
    "lambda a='s', b=\"a\" 'b', c=f'{a}': g(bbbbbbbbbbbbbbbbbbb, a)",
    "lambda a=g(lambda: h(i)): lambda: g(a, bbbbbbbbbbbbbbbbbbbbbbbbbb)",
    "lambda a=(lambda q=f(r): q(ssssssssssssss)): g(bbbbbbbbbbbbbbbbbbb, a)",
    "lambda a=d[1,], b=(): g(a)[bbbbbbbbbbbbbbbbbbbbbbbbbbb]",
    "lambda a=f(x): (g(a, bbbbbbbbbbbbbbbbbbbbbbbb))", "lambda a=f(x): not a", "lambda a=[]: f()",
    "h(lambda a=f(x): g(bbbbbbbbbbbbbbbbbbbbbbb, a), z)",
    "sorted(items, key=lambda k, d=f(x): d.get(k, bbbbbbbbbbbbbbbbbbbb))",
    "[lambda a=[1, 2]: a + bbbbbbbbbbbbbbbbbbbbbbbb, 1]", "{'key': lambda a=obj.m(x).n(y): g(bbbbbbbbbbbbbbbbbbb, a)}",
    "cond and (lambda a=f(x): g(bbbbbbbbbbbbbbbbbbb, a))", "x if c else lambda a=f(x), **kw: a.b.c",
    "f(g(lambda a=f(x, y): a + bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb))", "lambda a=f('''x\ny''', bbb): c",
    # Magic trailing commas and lines of parts in a default.
    "lambda a=f(x,): g(bbbbbbbbbbbbbbbbbbb, a)", "lambda a, b=[1, 2,]: f()", "(lambda a=[1, 2,], *b: a)",
    "[lambda a=f(x,): f(), 1]", "h(z, k=lambda a, /, b=[1, 2,]: a.b.c)", "h(lambda a=f(g(x,)): a, lambda b=[1,]: b)",
    "[(lambda a=f(x,): a), 1]", "lambda a=(r'a'\n'b'): c", "[lambda a=(r'a'\n'b'): c, 1]",
]


# Lambdas whose body a comment follows, before a closing parenthesis: when
# the line does not fit, the body goes in parentheses of its own with the
# comment after its last token, inside them (the reference puts it after
# the closing parenthesis, which changes the comment's neighbours); a body
# that is a lambda hands the comment on; a comma after a broken body
# follows its parentheses.  Then the places where the comment keeps the
# body's line: before a bracket other than a parenthesis, before a comma,
# after a display, after a body written in parentheses.
LAMBDA_CLOSING_COMMENTS = [
    'f(key=lambda p0=b if c else d, *, k1="x(y", p2={"k": [1, (2, 3)]}: lambda y: y  # c\n)',
    "f(key=lambda aaaa, bbbb=[1, 2], *cc: y  # c\n)", "f(lambda aaaa, bbbb=[1, 2], *cc: aaaa + bbbb  # c\n)",
    "f(g(lambda aaaa=f(x,): g(y)  # c\n))", "f(lambda: obj.method(arg).other(arg2)  # c\n)",
    "sorted(items, key=lambda item=[1,  # d\n2]: item.attribute_name  # c\n)",
    "obj.method(arg, cb=lambda p0, p1=f(x,), p2=f(x): aaaa or bbbb  # c\n)",
    "f(key=lambda: lambda y, z=(1, 2): lambda: y + z  # c\n)", "f(lambda a=f(x): d[kkkk]  # c\n)",
    "(aaaa, lambda bbbb=[1, 2]: cccc if dddd else eeee  # c\n)", "f(lambda: f(a)(bbbb)  # c\n)",
    "f(key=lambda a=[1, 2]: 'ssssssssssssssss'  # c\n)", "f(key=lambda a=[1, 2]: not aaaa  # c\n)",
    "[lambda aaaa, bbbb=[1, 2]: aaaa + bbbb  # c\n]", "{kk: lambda aaaa, bbbb=[1, 2]: aaaa + bbbb  # c\n}",
    "lambda aaaa, bbbb=[1, 2], *cc: aaaa + bbbb  # c\n", "f(a, lambda aaaa, bbbb=[1, 2]: aaaa + bbbb  # c\n, b)",
    "f(key=lambda aaaa, bbbb=[1, 2]: [aaaa, bbbb]  # c\n)", "f(key=lambda aaaa, bbbb=[1, 2]: (aaaa + bbbb)  # c\n)",
    "f((lambda aaaa, bbbb=[1, 2]: aaaa + bbbb  # c\n))", "f(key=lambda aaaa, bbbb=[1, 2]: aaaa +  # d\nbbbb  # c\n)",
]


def lambda_closing_comments(seed=72, count=400):
    """Lambdas with bracketed, commented and magic-comma defaults whose body
    a comment follows, in the places a lambda stands; valid texts only."""
    rnd = random.Random(seed)
    defaults = ["f(x)", "[1, 2]", '{"k": [1, (2, 3)]}', '"x(y"', "b if c else d", "f(x,)", "[1,  # d\n2]",
                "g(a)[0].y", "(1, 2)", "None", "obj.m(x).n(y)", "{1, 2,}", "'s'", "lambda q=[1,]: q"]
    bodies = ["y", "g(y)", "aaaa + bbbb", "lambda y: y", "lambda y=[1, 2]: g(y, zzzz)", "x.yyyy", "[aaaa, bbbb]",
              "aaaa if bbbb else cccc", "not aaaa", "f(a)(bbbb)", "d[kkkk]", "'ssssssss'", "a.b(c).d(eeee)",
              "{kk: vv}", "aaaa or bbbb", "-aaaa", "g(aaaa, bbbb)", "obj.method(arg).other(arg2)", "(aaaa, bbbb)",
              "f'{a}b'", "x[1:2]", "await aaaa", "aaaa == bbbb", "[x for x in yyyy]"]
    places = ["{}\n", "f(key={}\n)", "f({}\n)", "[{}\n]", "f(a, {}\n, b)", "{{kk: {}\n}}", "f(g({}\n))",
              "sorted(items, key={}\n)", "obj.method(arg, cb={}\n)", "(aaaa, {}\n)", "f(a or {}\n)"]
    out = []
    while len(out) < count:
        params = [f"p{i}={rnd.choice(defaults)}" if rnd.random() < 0.7 else f"p{i}" for i in range(rnd.randrange(4))]
        if params and rnd.random() < 0.3:
            params.insert(rnd.randrange(len(params)), "*")
        head = "lambda" + (" " + ", ".join(params) if params else "") + ": "
        text = rnd.choice(places).format(head + rnd.choice(bodies) + "  # c")
        if _valid("(\n" + text + "\n)"):
            out.append(text)
    return list(dict.fromkeys(out))


def bare_tuples(seed=72, count=120):
    """Tuples and generators written without brackets of their own, whose
    items are calls, subscripts, attributes, operators and displays."""
    rnd = random.Random(seed)
    items = ["f(x)", "g(y)", "a[i]", "obj.attr", "h(a, b)", "d[k][j]", "'text'", "n + 1", "x if c else y", "[p, q]",
             "(u, v)", "{k: v}", "not z", "await w", "call(arg)(more)", "s.m(t).n(u)", "lambda: q", "f(*a, **k)",
             "x[1:2]", "name"]
    out = []
    while len(out) < count:
        picked = [rnd.choice(items) for _ in range(rnd.choice([2, 2, 3, 4]))]
        if rnd.random() < 0.12:
            text = f"{picked[0]} for v in {picked[1]}"
        else:
            text = ", ".join(picked) + ("," if rnd.random() < 0.15 else "")
        if _valid("(\n" + text + "\n)"):
            out.append(text)
    return list(dict.fromkeys(out))


MAGIC_COMMAS = [
    "foo(a, b,)", "[1,]", "(1,)", "{1,}", "{'a': 1,}", "f(x)(y,)", "a[1, 2,]", "a[1,]", "f(a=1,)",
    "[[1, 2,], [3,]]", "f(g(h,),)", "lambda: [1,]", "(a, b,)", "f(*a,)", "{**a,}", "f'{[1,]}'",
    "[a for a in (1, 2,)]", "{a: b for a, b in [(1, 2),]}",
]


def nesting():
    out = []
    for depth in (5, 20, 60):
        out.append("f(" * depth + "x" + ")" * depth)
        out.append("[" * depth + "1" + "]" * depth)
        out.append(" + ".join(f"v{i}" for i in range(depth)))
        out.append("a" + ".b(c)" * depth)
        out.append("(" * depth + "a" + ")" * depth)
        out.append("{'k': " * depth + "1" + "}" * depth)
        out.append("lambda: " * depth + "1")
    return out


def deviation(expression):
    """The listed deviation from the reference that applies, or None."""
    if any(unicodedata.east_asian_width(ch) in "WF" for ch in expression):
        return "widths count Unicode scalar values (the reference counts wide characters as 2)"
    return None
