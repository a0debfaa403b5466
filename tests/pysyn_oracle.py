"""Conversion of CPython `ast` trees and of the native syntax-tree dump into
one comparable shape, for the differential tests of the Python expression
library.

Both sides become nested tuples ``(kind, start, end, *fields)`` with
absolute UTF-8 byte offsets into the parsed text.  f-strings are compared in
CPython's own shape (literal texts merged, `=` debug text as a literal, the
implied `!r` of a debug field).
"""
import ast
import pathlib
import random
import re
import sysconfig
import warnings

try:
    import _pysyn_probe as probe
except ImportError:  # pragma: no cover - the probe is built with the tests
    probe = None


_LINE_BREAK = re.compile(rb"\r\n|\r|\n")


def line_starts(data: bytes):
    """The offset of every line's start; CR LF, a lone CR and LF each end a line."""
    return [0] + [m.end() for m in _LINE_BREAK.finditer(data)]


class CPythonSide:
    """Converts a CPython ast into the comparable shape."""

    def __init__(self, text: str, with_ranges_in_fstrings: bool):
        self.data = text.encode("utf-8", "surrogatepass")
        self.starts = line_starts(self.data)
        self.fstring_ranges = with_ranges_in_fstrings
        self.in_fstring = 0

    def pos(self, node):
        if self.in_fstring and not self.fstring_ranges:
            return None, None
        s = self.starts[node.lineno - 1] + node.col_offset
        e = self.starts[node.end_lineno - 1] + node.end_col_offset
        return s, e

    def conv(self, node):
        if node is None:
            return None
        kind = type(node).__name__
        s, e = self.pos(node)
        c = self.conv
        if isinstance(node, ast.BoolOp):
            f = (type(node.op).__name__, [c(v) for v in node.values])
        elif isinstance(node, ast.NamedExpr):
            f = (c(node.target), c(node.value))
        elif isinstance(node, ast.BinOp):
            f = (c(node.left), type(node.op).__name__, c(node.right))
        elif isinstance(node, ast.UnaryOp):
            f = (type(node.op).__name__, c(node.operand))
        elif isinstance(node, ast.Lambda):
            a = node.args
            pos = a.posonlyargs + a.args
            defaults = [None] * (len(pos) - len(a.defaults)) + list(a.defaults)
            pairs = [(p.arg, c(d)) for p, d in zip(pos, defaults)]
            f = (pairs[: len(a.posonlyargs)], pairs[len(a.posonlyargs):],
                 a.vararg.arg if a.vararg else None,
                 [(p.arg, c(d)) for p, d in zip(a.kwonlyargs, a.kw_defaults)],
                 a.kwarg.arg if a.kwarg else None, c(node.body))
        elif isinstance(node, ast.IfExp):
            f = (c(node.test), c(node.body), c(node.orelse))
        elif isinstance(node, ast.Dict):
            f = ([(c(k), c(v)) for k, v in zip(node.keys, node.values)],)
        elif isinstance(node, (ast.Set, ast.List, ast.Tuple)):
            f = ([c(x) for x in node.elts],)
        elif isinstance(node, (ast.ListComp, ast.SetComp, ast.GeneratorExp)):
            f = (c(node.elt), None, self.gens(node.generators))
        elif isinstance(node, ast.DictComp):
            f = (c(node.key), c(node.value), self.gens(node.generators))
        elif isinstance(node, (ast.Await, ast.Yield, ast.YieldFrom, ast.Starred)):
            f = (c(node.value),)
        elif isinstance(node, ast.Compare):
            f = (c(node.left), [type(o).__name__ for o in node.ops], [c(x) for x in node.comparators])
        elif isinstance(node, ast.Call):
            f = (c(node.func), [c(a) for a in node.args], [(k.arg, c(k.value)) for k in node.keywords])
        elif isinstance(node, ast.JoinedStr) or kind == "TemplateStr":
            self.in_fstring += 1
            f = (self.fvalues(node.values),)
            self.in_fstring -= 1
        elif isinstance(node, ast.Constant):
            f = constant_value(node.value)
        elif isinstance(node, ast.Attribute):
            f = (c(node.value), node.attr)
        elif isinstance(node, ast.Subscript):
            f = (c(node.value), c(node.slice))
        elif isinstance(node, ast.Name):
            f = (node.id,)
        elif isinstance(node, ast.Slice):
            f = (c(node.lower), c(node.upper), c(node.step))
        else:
            raise AssertionError(kind)
        return (kind, s, e) + tuple(f)

    def gens(self, gens):
        return [(self.conv(g.target), self.conv(g.iter), [self.conv(i) for i in g.ifs], bool(g.is_async))
                for g in gens]

    def fvalues(self, values, in_spec=False):
        out = []
        for v in values:
            if isinstance(v, ast.Constant):
                if in_spec and v.value == "" and SPEC_KEEPS_EMPTY_PARTS:
                    continue
                out.append(("lit", v.value))
            else:
                spec = None if v.format_spec is None else self.fvalues(v.format_spec.values, True)
                out.append(("field", self.conv(v.value), v.conversion, spec))
        return out


def _spec_keeps_empty_parts():
    # CPython 3.12 (3.12.1 at least) leaves empty `Constant('')` parts in a
    # format spec's `JoinedStr` that 3.11 and 3.13 do not write; they hold
    # no text, so on hosts that write them the comparison leaves them out.
    spec = ast.parse("f'{x:{y}}'", mode="eval").body.values[0].format_spec
    return any(isinstance(v, ast.Constant) and v.value == "" for v in spec.values)


SPEC_KEEPS_EMPTY_PARTS = _spec_keeps_empty_parts()


def _debug_field_in_spec_fault():
    # CPython 3.12.1 cannot build the tree of a field written with `=`
    # inside a format spec (`f'{x:{y=}}'`): parsing fails with a ValueError
    # about a Constant without a value, where 3.11 and 3.13 parse it.
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ast.parse("f'{x:{y=}}'", mode="eval")
    except ValueError as e:
        return str(e)
    return None


DEBUG_FIELD_IN_SPEC_FAULT = _debug_field_in_spec_fault()


def cpython_faults(text):
    """Whether the host fails on `text` with its known fault instead of
    giving a verdict (never on a host without the fault)."""
    if DEBUG_FIELD_IN_SPEC_FAULT is None:
        return False
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ast.parse(text, mode="eval")
    except ValueError as e:
        return str(e) == DEBUG_FIELD_IN_SPEC_FAULT
    except (SyntaxError, MemoryError, RecursionError):
        return False
    return False


def constant_value(v):
    if v is None:
        return ("None",)
    if v is True:
        return ("True",)
    if v is False:
        return ("False",)
    if v is Ellipsis:
        return ("Ellipsis",)
    if isinstance(v, int):
        return ("Int", v)
    if isinstance(v, float):
        return ("Float", repr(v))
    if isinstance(v, complex):
        return ("Complex", repr(v.imag))
    if isinstance(v, str):
        return ("Str", v)
    if isinstance(v, bytes):
        return ("Bytes", v)
    raise AssertionError(type(v))


class NativeSide:
    """Converts the probe's dump into the comparable shape."""

    def __init__(self, text: str, with_ranges_in_fstrings: bool):
        self.data = text.encode("utf-8", "surrogatepass")
        self.fstring_ranges = with_ranges_in_fstrings
        self.in_fstring = 0

    def conv(self, d):
        if d is None:
            return None
        kind, s, e, *f = d
        if self.in_fstring and not self.fstring_ranges:
            s = e = None
        c = self.conv
        if kind == "BoolOp":
            out = (f[0], [c(v) for v in f[1]])
        elif kind == "NamedExpr":
            out = (c(f[0]), c(f[1]))
        elif kind == "BinOp":
            out = (c(f[0]), f[1], c(f[2]))
        elif kind == "UnaryOp":
            out = (f[0], c(f[1]))
        elif kind == "Lambda":
            out = ([(n, c(x)) for n, x in f[0]], [(n, c(x)) for n, x in f[1]], f[2],
                   [(n, c(x)) for n, x in f[3]], f[4], c(f[5]))
        elif kind == "IfExp":
            out = (c(f[0]), c(f[1]), c(f[2]))
        elif kind == "Dict":
            out = ([(c(k), c(v)) for k, v in f[0]],)
        elif kind in ("Set", "List", "Tuple"):
            out = ([c(x) for x in f[0]],)
        elif kind in ("ListComp", "SetComp", "GeneratorExp", "DictComp"):
            out = (c(f[0]), c(f[1]), [(c(t), c(i), [c(x) for x in ifs], a) for t, i, ifs, a in f[2]])
        elif kind in ("Await", "Yield", "YieldFrom", "Starred"):
            out = (c(f[0]),)
        elif kind == "Compare":
            out = (c(f[0]), f[1], [c(x) for x in f[2]])
        elif kind == "Call":
            out = (c(f[0]), [c(a) for a in f[1]], [(k[0], c(k[1])) for k in f[2]])
        elif kind in ("JoinedStr", "TemplateStr"):
            self.in_fstring += 1
            vals = []
            for p in f[0]:
                if p[0] == "plain":
                    vals.append(("lit", p[1].decode("utf-8", "surrogatepass")))
                else:
                    vals.extend(self.elements(p[1]))
            out = (merge(vals),)
            self.in_fstring -= 1
        elif kind == "Constant":
            ck, v = f[0], f[1]
            if ck == "Int":
                out = ("Int", int(v[1], v[0]))
            elif ck == "Float":
                out = ("Float", repr(v))
            elif ck == "Complex":
                out = ("Complex", repr(v))
            elif ck == "Str":
                out = ("Str", v.decode("utf-8", "surrogatepass"))
            elif ck == "Bytes":
                out = ("Bytes", v)
            else:
                out = (ck,)
        elif kind == "Attribute":
            out = (c(f[0]), f[1])
        elif kind == "Subscript":
            out = (c(f[0]), c(f[1]))
        elif kind == "Name":
            out = (f[0],)
        elif kind == "Slice":
            out = (c(f[0]), c(f[1]), c(f[2]))
        else:
            raise AssertionError(kind)
        return (kind, s, e) + tuple(out)

    def elements(self, els):
        vals = []
        for el in els:
            if el[0] == "lit":
                vals.append(("lit", el[1].decode("utf-8", "surrogatepass")))
                continue
            _, value, conv, debug, _ds, _de, spec, _s, _e, shown = el
            if debug:
                vals.append(("lit", shown.decode("utf-8", "surrogatepass")))
            if conv:
                conversion = ord(conv)
            elif debug and spec is None:
                conversion = ord("r")
            else:
                conversion = -1
            vals.append(("field", self.conv(value), conversion,
                         None if spec is None else merge(self.elements(spec))))
        return vals


def merge(vals):
    out = []
    for v in vals:
        if v[0] == "lit":
            if not v[1]:
                continue
            if out and out[-1][0] == "lit":
                out[-1] = ("lit", out[-1][1] + v[1])
                continue
        out.append(v)
    return out


def cpython_shape(text, fstring_ranges=True):
    tree = ast.parse(text, mode="eval")
    return CPythonSide(text, fstring_ranges).conv(tree.body)


def native_shape(text, fstring_ranges=True):
    r = probe.parse(text)
    if r[0] != "ok":
        return None
    return NativeSide(text, fstring_ranges).conv(r[1])


def native_accepts(text):
    return probe.parse(text)[0] == "ok"


def cpython_accepts(text):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            ast.parse(text, mode="eval")
        except (SyntaxError, ValueError, MemoryError, RecursionError):
            return False
    return True


def first_difference(a, b, path="root"):
    """A readable pointer to the first place where two shapes differ."""
    if type(a) != type(b):
        return f"{path}: {a!r} != {b!r}"
    if isinstance(a, (tuple, list)):
        if len(a) != len(b):
            return f"{path}: length {len(a)} != {len(b)}: {a!r} != {b!r}"
        for i, (x, y) in enumerate(zip(a, b)):
            d = first_difference(x, y, f"{path}[{i}]")
            if d:
                return d
        return None
    return None if a == b else f"{path}: {a!r} != {b!r}"


def expression_segments(source: str, limit=None):
    """The source text of every outermost expression of a module (the
    expressions whose parent is not an expression), in walk order."""
    tree = ast.parse(source)
    data = source.encode("utf-8", "surrogatepass")
    starts = line_starts(data)
    out = []
    stack = [(tree, False)]
    while stack:
        node, parent_is_expr = stack.pop()
        is_expr = isinstance(node, ast.expr)
        if is_expr and not parent_is_expr and hasattr(node, "end_lineno"):
            s = starts[node.lineno - 1] + node.col_offset
            e = starts[node.end_lineno - 1] + node.end_col_offset
            try:
                out.append(data[s:e].decode("utf-8"))
            except UnicodeDecodeError:
                pass
            if limit and len(out) >= limit:
                break
        children = list(ast.iter_child_nodes(node))
        for ch in reversed(children):
            stack.append((ch, is_expr))
    return out


def corpus_files():
    """The interpreter's own test files, or without them the standard library."""
    try:
        import test
        files = sorted(pathlib.Path(test.__file__).parent.glob("test_*.py"))
    except ImportError:
        files = []
    if not files:
        files = sorted(pathlib.Path(sysconfig.get_paths()["stdlib"]).glob("*.py"))
    return files


def mined_segments(per_file=400):
    """Expressions mined from corpus_files(), at most `per_file` from each."""
    segs = []
    for f in corpus_files():
        try:
            src = f.read_text(encoding="utf-8")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                segs.extend(expression_segments(src, limit=per_file))
        except (SyntaxError, UnicodeDecodeError, ValueError, RecursionError):
            continue
    return segs


MUTATION_CHARS = list("()[]{},:;=.*'\"\\#@!+-<>~^|&%/ \nabfrtuj0123456789_xeo")


def mutants(segments, count, seed):
    """Single random edits (cut, drop, insert, splice) of `count` segments."""
    rng = random.Random(seed)
    pool = list(segments)
    rng.shuffle(pool)
    for seg in pool[:count]:
        if not seg:
            continue
        i = rng.randrange(len(seg) + 1)
        k = rng.randrange(4)
        if k == 0:
            yield seg[:i]
        elif k == 1:
            yield seg[:i] + seg[i + 1:]
        elif k == 2:
            yield seg[:i] + rng.choice(MUTATION_CHARS) + seg[i:]
        else:
            j = rng.randrange(len(seg) + 1)
            yield seg[:min(i, j)] + seg[max(i, j):]
