"""Helpers shared by the parse_template tests: an independent model of the
line/column rules, and small builders for options and rules."""
from nuvio_core._native import template_parser as tp


def line_col(text: str, offset: int):
    """1-based line and column (in characters) of a byte offset: lines end at
    line feeds only, a carriage return is an ordinary character."""
    before = text.encode()[:offset].decode()
    line = before.count("\n") + 1
    return line, len(before) - (before.rfind("\n") + 1) + 1


def end_line_col(text: str, offset: int):
    """Where a diagnostic span ends: the position of the end, or, when that is
    the start of a line, just after the character before it."""
    line, col = line_col(text, offset)
    if col != 1:
        return line, col
    if offset == 0:
        return 1, 2
    before = text.encode()[:offset].decode()
    prev = len(before[:-1].encode())
    line, col = line_col(text, prev)
    return line, col + 1


def span_of(text: str, needle: str, occurrence: int = 0):
    """Byte span of the n-th occurrence of `needle` in `text`."""
    i = -1
    for _ in range(occurrence + 1):
        i = text.index(needle, i + 1)
    start = len(text[:i].encode())
    return start, start + len(needle.encode())


def options(spans=(), offset=0, root=None):
    return tp.ParseOptions([tp.ForeignSpan(*s) for s in spans], offset, root)


def parse_error(source, **kwargs):
    """The exception parse_template raises for `source`."""
    try:
        tp.parse_template(source, **kwargs)
    except (SyntaxError, ValueError) as e:
        return e
    raise AssertionError(f"{source!r} parsed")


def walk_tokens(obj, seen=None):
    """Every Token reachable from a syntax-tree object."""
    if isinstance(obj, tp.Token):
        yield obj
        return
    if isinstance(obj, (list, tuple)):
        for x in obj:
            yield from walk_tokens(x)
        return
    if obj is None or isinstance(obj, (str, int, bool, tp.HtmlAttrKind)):
        return
    names = [n for n in dir(obj) if not n.startswith("__")]
    for n in names:
        if n in ("kind",) and isinstance(getattr(obj, n, None), tp.HtmlAttrKind):
            continue
        v = getattr(obj, n)
        if callable(v) and not isinstance(v, (list, tuple)):
            continue
        yield from walk_tokens(v)
