#!/usr/bin/env python3
"""Loop templates at the parser's bounds, through an old and a new build.

    tools/loop_clause_differential.py OLD_CHECKOUT NEW_CHECKOUT [--json FILE]

Each checkout is a worktree whose extension is built for the interpreter
running this tool (build/<cache tag>/python); its README host
(examples/host.py) renders what its parser accepts.  The templates are the
loop families of tests/test_parse_template_loop_host.py (of this checkout)
from n = 0 to 3 and around the bound of each family in either build, in
both tag forms (`<n-for each>` and `<li n-for>`), with their targets as
written and with a starred item added to the first and second targets,
and the target forms, assignment expressions and ranged refusals of that
file.  Each build parses each template and, where it parses, its host
renders it over a little data.

A template "rendered" when its host ran the clause: the page came out, or a
hook refused what the clause reads (`Refused`), or the unpacking raised its
own error; it "failed at render" when the host could not compile the clause
(a SyntaxError or MemoryError).  The tool prints how many templates the new
build refuses that the old one rendered (which must be none but the targets
the host cannot bind), how many the new build accepts that fail at render
(none), and the other moves between the two.
"""
import argparse
import json
import os
import subprocess
import sys
import sysconfig
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = {"xs": [(1, 2), (3, 4)], "ys": [(5, 6)], "y": [(7, 8)], "a": 0, "b": 1, "c": 1, "pairs": [(1, (2,))]}


def worker(root, request):
    """Runs in a child whose path holds one build: edges or outcomes."""
    sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(root, "examples")]
    import host
    import test_parse_template_loop_host as loops
    from nuvio_core._native import template_parser

    def text(each, form):
        return f'<n-for each="{each}"><li>.</li></n-for>' if form == "tag" else f'<li n-for="{each}">.</li>'

    if request["kind"] == "templates":
        return templates(loops, request["edges"])
    if request["kind"] == "edges":
        out = {}
        for name, make in loops.make_family().items():
            for form in ("tag", "element"):
                try:
                    out[f"{name}|{form}"] = loops.edge(make, form)
                except AssertionError:  # the form does not read the family at 0
                    out[f"{name}|{form}"] = None
        return out
    out = []
    for each, form in request["templates"]:
        page = text(each, form)
        try:
            template_parser.parse_template(page)
        except (SyntaxError, ValueError) as error:
            out.append(["refused", str(error).rsplit("= ", 1)[-1]])
            continue
        try:
            host.run(page, dict(DATA))
            out.append(["accepted", "rendered"])
        except host.Refused:
            out.append(["accepted", "rendered"])
        except (SyntaxError, MemoryError) as error:
            out.append(["accepted", f"failed at render: {type(error).__name__}: {error}"[:300]])
        except (TypeError, ValueError, NameError) as error:  # the clause ran: its own error
            out.append(["accepted", "rendered"])
    return out


def ask(root, request):
    build = os.path.join(root, "build", sys.implementation.cache_tag, "python")
    env = dict(os.environ, PYTHONPATH=build)
    proc = subprocess.run([sys.executable, __file__, "--worker", root], input=json.dumps(request),
                          capture_output=True, text=True, env=env, timeout=3600)
    if proc.returncode != 0:
        sys.exit(f"the worker for {root} failed:\n{proc.stderr[-3000:]}")
    return json.loads(proc.stdout)


def templates(loops, both_edges):
    out = []
    for name, make in loops.make_family().items():
        for form in ("tag", "element"):
            ns = set(range(4))
            for edges in both_edges:
                if edges.get(f"{name}|{form}") is not None:
                    ns |= {n for n in range(edges[f"{name}|{form}"] - 3, edges[f"{name}|{form}"] + 4) if n >= 0}
            for n in sorted(ns):
                each = make(n)
                out += [(each, form), (loops.starred(each), form)]
    for each in loops.TARGET_FORMS + loops.WALRUS_CLAUSES:
        out += [(each, "tag"), (each, "element")]
    for part, _, _ in loops.RANGED.values():
        for place in loops.PLACES.values():
            out += [(place.format(part), "tag"), (place.format(part), "element")]
    return list(dict.fromkeys(out))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--worker":
        json.dump(worker(sys.argv[2], json.load(sys.stdin)), sys.stdout)
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old", help="the checkout of the old build")
    parser.add_argument("new", help="the checkout of the new build")
    parser.add_argument("--json", help="write every template's two outcomes to this file")
    args = parser.parse_args()
    old_root, new_root = os.path.abspath(args.old), os.path.abspath(args.new)
    edges_old, edges_new = ask(old_root, {"kind": "edges"}), ask(new_root, {"kind": "edges"})
    cases = [tuple(case) for case in ask(new_root, {"kind": "templates", "edges": [edges_old, edges_new]})]
    old = ask(old_root, {"kind": "outcomes", "templates": cases})
    new = ask(new_root, {"kind": "outcomes", "templates": cases})
    moves, listed = Counter(), {}
    for (each, form), before, after in zip(cases, old, new):
        was = "rendered" if before == ["accepted", "rendered"] else (
            "failed at render" if before[0] == "accepted" else "refused")
        now = "rendered" if after == ["accepted", "rendered"] else (
            "failed at render" if after[0] == "accepted" else "refused")
        key = f"{was} -> {now}"
        if was == now == "refused" and before[1] != after[1]:
            key += " (message changed)"
        moves[key] += 1
        listed.setdefault(key, []).append({"each": each, "form": form, "old": before, "new": after})
    print(f"{len(cases)} loop templates (python {sysconfig.get_python_version()})")
    for key, count in sorted(moves.items()):
        print(f"{count:7}  {key}")
    for key in ("rendered -> refused", "rendered -> failed at render", "refused -> failed at render",
                "failed at render -> failed at render"):
        for case in listed.get(key, [])[:20]:
            print(f"  {key}: {case['form']} {case['each'][:100]!r}: {case['new'][1][:160]}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(listed, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
