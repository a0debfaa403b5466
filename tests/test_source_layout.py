"""The folders of src/ form a graph without cycles: a folder reaches
another through the quoted #include lines of its files, and no folder may
reach itself that way (a subfolder counts as a folder of its own)."""
import re

from conftest import ROOT

SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def folder_edges(src):
    """Folder to the folders it includes, each edge with one include line
    that makes it (the first in path order)."""
    edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc") or not path.is_file():
            continue
        here = path.parent.relative_to(src).as_posix()
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if not (src / target).is_file():
                continue  # a header of the system or of a library
            there = (src / target).parent.relative_to(src).as_posix()
            if there != here:
                edges.setdefault(here, {}).setdefault(there, f"{path.relative_to(src).as_posix()}: {target}")
    return edges


def find_cycle(edges):
    """One cycle of the graph as its folders (the first folder repeated at
    the end), or None."""
    state = {}
    for start in sorted(edges):
        if start in state:
            continue
        stack = [(start, iter(sorted(edges.get(start, {}))))]
        path = [start]
        state[start] = "open"
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = "done"
                stack.pop()
                path.pop()
            elif state.get(child) == "open":
                return path[path.index(child):] + [child]
            elif child not in state:
                state[child] = "open"
                path.append(child)
                stack.append((child, iter(sorted(edges.get(child, {})))))
    return None


def test_finder_reports_a_cycle_and_passes_a_chain(tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "a" / "b").mkdir()
    (tmp_path / "c").mkdir()
    (tmp_path / "a" / "x.h").write_text('#include "a/b/y.h"\n#include <vector>\n')
    (tmp_path / "a" / "b" / "y.h").write_text('#include "c/z.h"\n#include "missing/w.h"\n')
    (tmp_path / "c" / "z.h").write_text("// nothing\n")
    assert find_cycle(folder_edges(tmp_path)) is None
    (tmp_path / "c" / "z.cpp").write_text('  #  include "a/x.h"\n')
    assert find_cycle(folder_edges(tmp_path)) == ["a", "a/b", "c", "a"]


def test_src_folders_have_no_include_cycle():
    edges = folder_edges(SRC)
    assert "i18n" in edges and "i18n/catalog" in edges  # the walk saw the tree
    cycle = find_cycle(edges)
    assert cycle is None, "include cycle between folders: " + " -> ".join(cycle) + "\n" + "\n".join(
        edges[a][b] for a, b in zip(cycle, cycle[1:]))
