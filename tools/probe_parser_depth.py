#!/usr/bin/env python3
"""How many levels of CPython's parser stack each expression construct costs.

CPython's parser gives up on a text that takes it too many levels of its rule
stack (6000 on 3.11 to 3.13), with a MemoryError ("Parser stack overflowed")
rather than a SyntaxError.  The sandbox therefore counts, for every text it
accepts, the levels its rewritten form will take (`rendered_parser_depth` in
src/python_syntax/writer.cpp, one cost per construct) and refuses a text past
its bound.  This tool measures what the interpreter running it spends, so that
the costs can be checked on every interpreter the tests run under
(tests/test_parser_depth_probe.py) and measured afresh for a new one.

Each construct is a sample text with a hole ("$").  The hole is filled with
padding of a known cost and a name: k copies of `lambda: ` (2 levels each) and
at most one `not ` (1) where the hole takes any expression, a chain of `not `
where it takes no lambda, a chain of `-` where it takes no `not` either.  The
padding is binary-searched to the most the parser still reads (the "edge"); a
lone name padded the same way is the reference, and the construct's figure is
the reference's edge minus its own: the levels it costs from the place where
its hole stands to the place inside the hole.  A sample with the hole first
("$") and a whole expression as its leaf is padded in front, so its figure is
what its deepest part costs.

Usage: probe_parser_depth.py [--json] [NAME ...]   (names select constructs)
       probe_parser_depth.py --texts < texts.json
The second form reads a JSON list of expressions, pads each in front the same
way, and prints the list of levels each takes beyond a lone name (each must
read after `not `: a call, a name, a bracket).
"""
import argparse
import ast
import json
import sys
import warnings

HOLE = "$"

# name -> (sample, padding, leaf).  Padding: "lambda" (the hole takes any
# expression), "not" (a disjunction or an operand of `not`), "minus" (an
# operand of a comparison, a binary operator or an unpacking).
CONSTRUCTS = {}


def construct(name, sample, pad="lambda", leaf="a"):
    assert sample.count(HOLE) == 1, sample
    assert name not in CONSTRUCTS, name
    CONSTRUCTS[name] = (sample, pad, leaf)


# The references: a lone name under each padding.
REFERENCE = {pad: f"a lone name ({pad} padding)" for pad in ("lambda", "not", "minus")}
for _pad, _name in REFERENCE.items():
    construct(_name, "$", _pad)

# Leaves, read where a name would stand.
for _name, _leaf in [("None", "None"), ("True", "True"), ("an integer", "1"), ("a float", "1.5"),
                     ("an imaginary number", "1j"), ("an ellipsis", "..."), ("a string", "'s'"),
                     ("bytes", "b's'"), ("concatenated strings", "'s' 't'"), ("an empty tuple", "()"),
                     ("an empty list", "[]"), ("an empty dict", "{}"), ("a call without arguments", "f()"),
                     ("an attribute of an integer", "(1).b"), ("an attribute", "a.b"),
                     ("an awaited name", "await a")]:
    construct(_name, "$", leaf=_leaf)

# Comprehension targets: a name nested k brackets deep in a `for` clause.
for _name, _leaf in [("a tuple target", "[0 for b, c in y]"),
                     ("a tuple target of one", "[0 for b, in y]"),
                     ("an empty tuple target", "[0 for () in y]"),
                     ("a starred target", "[0 for b, *c in y]"),
                     ("a target two brackets deep", "[0 for (b, c), d in y]"),
                     ("a target of one two brackets deep", "[0 for (b,), d in y]"),
                     ("a target three brackets deep", "[0 for ((b, c), d), e in y]"),
                     ("a target four brackets deep", "[0 for (((b, c), d), e), f in y]"),
                     ("a target three brackets deep, last", "[0 for b, (c, (d, e)) in y]"),
                     ("an empty tuple in a tuple target", "[0 for (), b in y]"),
                     ("an empty tuple two brackets deep", "[0 for ((),), b in y]"),
                     ("a starred target two brackets deep", "[0 for (b, *c), d in y]"),
                     ("a tuple target in a generator", "(0 for b, c in y)"),
                     ("a target in a second clause", "[0 for x in y for (b, c), d in z]")]:
    construct(_name, "$", leaf=_leaf)

# Grouping parentheses, which the writer opens where precedence asks.
construct("a group under a unary minus", "-($)")
construct("a group under not", "not ($)")
construct("a group as a left operand", "($) + b")
construct("a group as a right operand", "b * ($)")
construct("a group as a comparison operand", "b < ($)")
construct("a group as an attribute's value", "($).b")
construct("a group as a called value", "($)(b)")
construct("a group as a subscripted value", "($)[b]")
construct("a group as the left of a power", "($) ** b")
construct("a group under await", "await ($)")
construct("an assignment expression's value", "(b := $)")
construct("a yielded value", "(yield $)")
construct("a value yielded from", "(yield from $)")

# Tuples: bare at the top, parenthesised elsewhere.
construct("a bare tuple's first item", "$, b")
construct("a bare tuple's second item", "a, $")
construct("a bare tuple's later item", "a, b, $")
construct("a bare tuple's fourth item", "a, b, c, $")
construct("a tuple's first item", "-($, b)")
construct("a tuple's second item", "-(a, $)")
construct("a tuple's later item", "-(a, b, $)")
construct("a tuple of one", "-($,)")
construct("a tuple's first unpacking", "(*$, b)", "minus")
construct("a tuple's second unpacking", "(a, *$)", "minus")
construct("a tuple's later unpacking", "(a, b, *$)", "minus")
construct("a tuple's fourth item", "-(a, b, c, $)")
construct("a tuple's fourth unpacking", "(a, b, c, *$)", "minus")

# Lists, sets and dicts.
construct("a list's first item", "[$, b]")
construct("a list's only item", "[$]")
construct("a list's second item", "[a, $]")
construct("a list's later item", "[a, b, $]")
construct("a list's first unpacking", "[*$, b]", "minus")
construct("a list's later unpacking", "[a, *$]", "minus")
construct("a list's third unpacking", "[a, b, *$]", "minus")
construct("a set's first item", "{$, b}")
construct("a set's later item", "{a, $}")
construct("a set's first unpacking", "{*$, b}", "minus")
construct("a set's later unpacking", "{a, *$}", "minus")
construct("a dict's first key", "{$: b}")
construct("a dict's first value", "{a: $}")
construct("a dict's later key", "{a: b, $: c}")
construct("a dict's later value", "{a: b, c: $}")
construct("a dict's first unpacking", "{**$, b: c}", "minus")
construct("a dict's later unpacking", "{a: b, **$}", "minus")
construct("a key after a dict unpacking", "{**a, $: c}")

# Call arguments, in every order of the four kinds.
construct("a call's first argument", "f($, b)")
construct("a call's only argument", "f($)")
construct("a call's second argument", "f(a, $)")
construct("a call's later argument", "f(a, b, $)")
construct("a positional argument after an unpacking", "f(*a, $)")
construct("a first keyword argument", "f(k=$)")
construct("a keyword argument after a positional", "f(a, k=$)")
construct("a keyword argument after a keyword", "f(j=a, k=$)")
construct("a keyword argument after an unpacking", "f(*a, k=$)")
construct("a keyword argument after a double unpacking", "f(**a, k=$)")
construct("a first unpacking argument", "f(*$)", "minus")
construct("an unpacking after a positional", "f(a, *$)", "minus")
construct("an unpacking after an unpacking", "f(*a, *$)", "minus")
construct("an unpacking after a keyword", "f(k=a, *$)", "minus")
construct("an unpacking after a positional and a keyword", "f(a, k=b, *$)", "minus")
construct("a first double unpacking", "f(**$)", "minus")
construct("a double unpacking after a positional", "f(a, **$)", "minus")
construct("a double unpacking after a keyword", "f(k=a, **$)", "minus")
construct("a double unpacking after a double unpacking", "f(**a, **$)", "minus")
# The same after a positional argument, as every hook call has them.
construct("a keyword argument after a positional and a keyword", "f(a, j=b, k=$)")
construct("a keyword argument after a positional and an unpacking", "f(a, *b, k=$)")
construct("a keyword argument after a positional and a double unpacking", "f(a, **b, k=$)")
construct("a keyword argument after a keyword and an unpacking", "f(a, k=b, *c, j=$)")
construct("a keyword argument after a double unpacking and a keyword", "f(a, **b, k=c, j=$)")
construct("a keyword argument after a keyword and a double unpacking", "f(a, k=b, **c, j=$)")
construct("an unpacking after a positional and two keywords", "f(a, k=b, j=c, *$)", "minus")
construct("an unpacking after an unpacking and a keyword", "f(a, *b, k=c, *$)", "minus")
construct("a double unpacking after a positional and a keyword", "f(a, k=b, **$)", "minus")
construct("a double unpacking after two keywords", "f(a, k=b, j=c, **$)", "minus")
construct("a double unpacking after a positional and a double unpacking", "f(a, **b, **$)", "minus")
construct("a double unpacking after a keyword and an unpacking", "f(a, k=b, *c, **$)", "minus")

# Subscripts and slices.
construct("an index", "a[$]")
construct("an index tuple's first item", "a[$, b]")
construct("an index tuple's later item", "a[b, $]")
construct("a slice's lower bound", "a[$:]")
construct("a slice's upper bound", "a[:$]")
construct("a slice's step", "a[::$]")
construct("a slice's bound in a tuple", "a[b, :$]")

# Comprehensions.
construct("a list comprehension's element", "[$ for x in y]")
construct("a generator's element", "($ for x in y)")
construct("a set comprehension's element", "{$ for x in y}")
construct("a dict comprehension's key", "{$: b for x in y}")
construct("a dict comprehension's value", "{a: $ for x in y}")
construct("a comprehension's iterable", "[a for x in $]", "not")
construct("a comprehension's condition", "[a for x in y if $]", "not")
construct("a comprehension's second condition", "[a for x in y if b if $]", "not")
construct("a second clause's iterable", "[a for x in y for z in $]", "not")
construct("a second clause's condition", "[a for x in y for z in w if $]", "not")

# Lambdas.
construct("a lambda's body", "lambda: $")
construct("the body of a lambda with parameters", "lambda x, *y, z, **w: $")
construct("a lambda default", "lambda x=$: 0")
construct("a second lambda default", "lambda x, y=$: 0")
construct("a positional-only lambda default", "lambda x=$, /: 0")
construct("a keyword-only lambda default", "lambda *, k=$: 0")
construct("a keyword-only default after a star parameter", "lambda *a, k=$: 0")
construct("a keyword-only default after a default", "lambda x=a, *, k=$: 0")

# Operators.
for _op in ("==", "!=", "<", "<=", ">", ">=", "in", "not in", "is", "is not"):
    construct(f"an operand after {_op}", f"a {_op} $", "minus")
construct("a comparison's first operand", "$ < a", "minus")
construct("an operand after a chained comparison", "a < b <= $", "minus")
construct("an operand after and", "a and $", "not")
construct("an operand after or", "a or $", "not")
construct("the first operand of and", "$ and a", "not")
construct("the first operand of or", "$ or a", "not")
construct("a later operand of and", "a and b and $", "not")
construct("an operand of and after or", "a or b and $", "not")
construct("an operand of not", "not $", "not")
construct("an operand of unary plus", "+$", "minus")
construct("an operand of inversion", "~$", "minus")
for _op in ("+", "-", "*", "/", "//", "%", "@", "<<", ">>", "&", "^", "|"):
    construct(f"a right operand of {_op}", f"a {_op} $", "minus")
    construct(f"a left operand of {_op}", f"$ {_op} a", "minus")
construct("an exponent", "a ** $", "minus")
construct("an exponent of an exponent", "a ** b ** $", "minus")
construct("a conditional's value", "$ if b else c", "not")
construct("a conditional's test", "a if $ else c", "not")
construct("a conditional's alternative", "a if b else $")

# Replacement fields (which the sandbox rewrites into calls, but which the
# module's own writer still writes).
construct("an f-string field", "f'{$}'", "not")
construct("a second f-string field", "f'{a}{$}'", "not")
construct("a field after text", "f's{$}'", "not")
construct("a field with a conversion", "f'{$!r}'", "not")
construct("a field with a format spec", "f'{$:>5}'", "not")
construct("a field of a concatenated f-string", "'s' f'{$}'", "not")
construct("a field in a format spec", "f'{a:{$}}'", "not")
construct("a field in a spec after a conversion", "f'{a!r:>{$}}'", "not")
construct("a second field in a format spec", "f'{a:{b}{$}}'", "not")


def padding(pad, m):
    if pad == "lambda":
        return "lambda: " * (m // 2) + "not " * (m % 2)
    if pad == "not":
        return "not " * m
    return "-" * m


def text(name, m):
    """The sample of construct `name` with `m` levels of padding in its hole."""
    sample, pad, leaf = CONSTRUCTS[name]
    if sample == HOLE:
        return padding(pad, m) + leaf
    return sample.replace(HOLE, padding(pad, m) + leaf)


def parses(source):
    """Whether CPython's parser reads `source` without running out of stack."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            compile(source, "<probe>", "eval", ast.PyCF_ONLY_AST)
        except MemoryError:
            return False
        except RecursionError as e:
            # 3.11 and 3.12 build the Python objects of a tree thousands of
            # `not` deep under a recursion limit of their own, after the
            # parser has read it.
            if "ast construction" in str(e):
                return True
            raise
    return True


def edge(name, near=None):
    """The most padding with which the parser still reads the sample."""
    # With a hint (the reference's edge), search a window below it first:
    # no construct costs hundreds of levels.
    lo, hi = (near - 256, near + 1) if near is not None else (0, 1 << 13)
    lo = max(lo, 0)
    if not parses(text(name, lo)):
        lo, hi = 0, lo
        if not parses(text(name, lo)):
            raise ValueError(f"{name}: the sample does not parse even without padding")
    while parses(text(name, hi)):
        lo, hi = hi, 2 * hi
        if hi > 1 << 16:
            raise ValueError(f"{name}: no edge found below {hi} levels of padding")
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if parses(text(name, mid)):
            lo = mid
        else:
            hi = mid
    return lo


def text_levels(sources):
    """The levels each whole expression in `sources` takes beyond a lone name."""
    ref = edge(REFERENCE["lambda"])
    out = []
    for source in sources:
        # Padding in front reads a bare tuple's first item alone, as a
        # lambda's body: such a text would be measured short.
        try:
            whole = isinstance(ast.parse("not " + source, mode="eval").body, ast.UnaryOp)
        except (MemoryError, RecursionError):
            whole = True  # too deep to check here; an operand all the same
        if not whole:
            raise ValueError(f"not one operand after `not `: {source[:80]!r}")
        construct("the text", "$", leaf=source)
        try:
            out.append(ref - edge("the text", ref))
        finally:
            del CONSTRUCTS["the text"]
    return out


def measure(names=None):
    refs = {pad: edge(REFERENCE[pad]) for pad in REFERENCE}
    out = []
    for name, (sample, pad, leaf) in CONSTRUCTS.items():
        if names and name not in names and name not in REFERENCE.values():
            continue
        e = refs[pad] if name == REFERENCE[pad] else edge(name, refs[pad])
        out.append({"name": name, "sample": sample, "padding": pad, "leaf": leaf,
                    "edge": e, "levels": refs[pad] - e})
    return out


def main(argv):
    usage, _, forms = __doc__.partition("Usage: ")
    parser = argparse.ArgumentParser(
        prog="probe_parser_depth.py", formatter_class=argparse.RawDescriptionHelpFormatter,
        usage="%(prog)s [--json] [NAME ...]\n       %(prog)s --texts < texts.json",
        description=usage.strip(), epilog=forms.split("\n", 2)[2].strip())
    parser.add_argument("names", nargs="*", metavar="NAME", help="constructs to measure (all by default)")
    parser.add_argument("--json", action="store_true", help="print the figures as one JSON object")
    parser.add_argument("--texts", action="store_true",
                        help="read a JSON list of expressions from standard input and print the levels of each")
    args = parser.parse_args(argv)
    if args.texts:
        if args.names or args.json:
            parser.error("--texts takes no names and no --json")
        json.dump(text_levels(json.load(sys.stdin)), sys.stdout)
        print()
        return 0
    unknown = [n for n in args.names if n not in CONSTRUCTS]
    if unknown:
        print("unknown constructs: " + ", ".join(unknown), file=sys.stderr)
        return 2
    rows = measure(args.names)
    if args.json:
        json.dump({"python": sys.version.split()[0], "constructs": rows}, sys.stdout)
        print()
        return 0
    print(f"CPython {sys.version.split()[0]}: levels each construct costs from its place to its hole ($)")
    for r in rows:
        sample = r["sample"] if r["sample"] != HOLE else "$" + r["leaf"]
        print(f"{r['levels']:5}  {r['name']:<48} {sample}   (edge {r['edge']}, {r['padding']} padding)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
