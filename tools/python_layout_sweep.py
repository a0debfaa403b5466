"""Large generated sweeps of two layouts of the built-in Python formatter
against the pinned reference formatter (ruff, requirements-dev.txt), with an
optional second build to count what a change kept:

    python3 tools/python_layout_sweep.py [--build-dir build/cpython-311]
        [--old PYTHONPATH] [--lambdas N] [--tuples N] [--seed S]

- lambdas whose body a comment follows (corpus.lambda_closing_comments), at
  three widths each: printed wrapper modules equal to the reference's;
  where not, whether the reference moves the comment to other tokens while
  ours keeps them; whether each output formats to itself;
- bare tuples and generators (corpus.bare_tuples), at every width 0 to 94:
  the expression the template formatter makes of each equal to the one it
  takes out of the reference's printed wrapper; whether it formats to
  itself.

With --old (the python folder of another build, holding _pyfmt_probe), both
builds format every case; the counts of cases equal to the reference before
and after, and of those equal before and not after, are printed.  The test
suite runs a small slice of the same generators
(tests/test_python_format_reference.py)."""
import argparse
import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

_OUTPUTS = r"""
import json, sys
import _pyfmt_probe as p
cases = json.load(open(sys.argv[1]))
out = []
for e, w in cases:
    m = p.format_module("x((\n" + e + "\n))\n", w + 2, "\n")
    again = p.format_module(m[1], w + 2, "\n") if m[0] == "ok" else None
    s, t = p.format_expression(e, w, "\n")
    eagain = p.format_expression(t, w, "\n") if s == "ok" else None
    out.append([m, again, [s, t], eagain])
json.dump(out, open(sys.argv[2], "w"))
"""


def outputs(python_dir, cases):
    """[module, module again, expression, expression again] per case, from
    the _pyfmt_probe in `python_dir` (in a process of its own: two builds'
    probes share one name)."""
    with tempfile.TemporaryDirectory() as d:
        src, dst, script = (os.path.join(d, n) for n in ("cases.json", "out.json", "outputs.py"))
        with open(src, "w") as f:
            json.dump(cases, f)
        with open(script, "w") as f:
            f.write(_OUTPUTS)
        env = dict(os.environ, PYTHONPATH=str(python_dir))
        subprocess.run([sys.executable, script, src, dst], env=env, check=True)
        with open(dst) as f:
            return json.load(f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=None)
    ap.add_argument("--old", default=None, help="python folder of a build to compare with")
    ap.add_argument("--lambdas", type=int, default=20000)
    ap.add_argument("--tuples", type=int, default=400)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    build = pathlib.Path(args.build_dir) if args.build_dir else ROOT / "build" / sys.implementation.cache_tag
    if not build.is_absolute():
        build = ROOT / build
    sys.path.insert(0, str(build / "python"))
    sys.path.insert(0, str(ROOT / "tests"))
    import _python_format_corpus as corpus
    import test_python_format_reference as ref_run
    if ref_run.RUFF is None:
        sys.exit(f"ruff=={ref_run.RUFF_VERSION} is not installed")
    moves = ref_run.KNOWN_CAUSES["comment the reference moves to other tokens"][0]

    rnd = random.Random(args.seed)
    lambdas = corpus.lambda_closing_comments(seed=args.seed, count=args.lambdas)
    lambda_cases = [(e, w) for e in lambdas for w in rnd.sample(range(95), 3)]
    tuples = corpus.bare_tuples(seed=args.seed, count=args.tuples)
    tuple_cases = [(e, w) for e in tuples for w in range(95)]
    cases = lambda_cases + tuple_cases
    print(f"{len(lambda_cases)} lambda cases, {len(tuple_cases)} tuple cases", flush=True)
    refs = ref_run.reference([(corpus.wrap(e), w) for e, w in cases])
    new = outputs(build / "python", cases)
    old = outputs(pathlib.Path(args.old), cases) if args.old else None

    def expected(i, ref):
        return ("ok", ref) if i < len(lambda_cases) else ("ok", ref_run._expression_of(ref))

    def got(out, i):
        return tuple(out[0]) if i < len(lambda_cases) else tuple(out[2])

    for name, lo, hi in (("lambdas", 0, len(lambda_cases)), ("tuples", len(lambda_cases), len(cases))):
        counts = dict(compared=0, equal_after=0, equal_before=0, equal_before_not_after=0, not_fixed=0,
                      refused=0, comment_moved_by_reference=0)
        for i in range(lo, hi):
            ref = refs[i]
            if ref is None:
                continue
            counts["compared"] += 1
            n = new[i]
            after = got(n, i) == expected(i, ref)
            counts["equal_after"] += after
            if old is not None:
                before = got(old[i], i) == expected(i, ref)
                counts["equal_before"] += before
                counts["equal_before_not_after"] += before and not after
            if n[2][0] != "ok":
                counts["refused"] += 1
            elif n[1] != n[0] or n[3] != n[2]:
                counts["not_fixed"] += 1
            e, w = cases[i]
            if not after and name == "lambdas" and moves(e, ref, n[0][1], w):
                counts["comment_moved_by_reference"] += 1
        if old is None:
            del counts["equal_before"], counts["equal_before_not_after"]
        print(name, json.dumps(counts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
