"""Benchmark: the sandbox's safe_eval against RestrictedPython's
compile_restricted_eval and against CPython's ast.parse alone, on the same
set of realistic template expressions.

    python bench/bench_safe_eval.py [--rounds N]

Prints the time per expression of each and the ratios.  Targets: at least 10
times faster than RestrictedPython, and no slower than twice ast.parse.

A second section times one comprehension of 2,000 to 16,000 `for` clauses
(one shared target name, and distinct names), through safe_eval and through
parse_template; the target is linear growth: the time per clause at 16,000
within 1.5 times that at 2,000.
"""
import argparse
import ast
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "build" / sys.implementation.cache_tag / "python"))

from nuvio_core import _native  # noqa: E402

try:
    from RestrictedPython import compile_restricted_eval
except ImportError:  # pragma: no cover
    compile_restricted_eval = None

EXPRESSIONS = [
    "user.name",
    "user.profile.avatar_url",
    "items[0].title",
    "len(items) > 0",
    "not user.is_authenticated",
    "post.title if post else 'Untitled'",
    "format_date(post.created_at, 'short')",
    "request.GET.get('page', 1)",
    "price * quantity",
    "total - discount if discount else total",
    "', '.join(tag.name for tag in post.tags)",
    "[item.name for item in items if item.visible]",
    "{'id': user.id, 'name': user.name, 'active': user.active}",
    "f'{user.first_name} {user.last_name}'",
    "f'Total: {price * quantity:.2f} EUR'",
    "items[1:10:2]",
    "user.roles and 'admin' in user.roles",
    "sorted(users, key=lambda u: u.last_login, reverse=True)[:5]",
    "count == 1 and 'item' or 'items'",
    "url_for('post_detail', slug=post.slug, page=page + 1)",
    "settings.DEBUG",
    "x if x is not None else default",
    "max(a, b, *rest)",
    "classes | {'active': is_active, 'disabled': not enabled}",
    "{k: v for k, v in attrs.items() if v is not None}",
    "(count := len(results)) > limit",
    "user.email.lower().endswith('@example.com')",
    "_('Hello, %(name)s') % {'name': user.name}",
    "row['cells'][col_index]",
    "-offset + width // 2",
]


def bench(fn, rounds):
    # Best of several runs of `rounds` passes over the whole set.
    best = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(rounds):
            for e in EXPRESSIONS:
                fn(e)
        best = min(best, time.perf_counter() - t0)
    return best / (rounds * len(EXPRESSIONS))


CLAUSE_COUNTS = (2000, 4000, 8000, 16000)


def comprehension(clauses, distinct):
    targets = (f"v{i}" if distinct else "_" for i in range(clauses))
    return "[1 " + " ".join(f"for {t} in b" for t in targets) + "]"


def clause_growth():
    """Time per clause of long comprehensions; the work must stay linear in
    the number of clauses and names."""
    safe_eval = _native.safe_eval.safe_eval
    parse_template = _native.template_parser.parse_template
    roads = {
        "safe_eval": safe_eval,
        "parse_template {{ }}": lambda text: parse_template("<p>{{ " + text + " }}</p>"),
    }
    print("comprehension clauses (time per clause, best of 5)")
    for road, fn in roads.items():
        for distinct in (False, True):
            per_clause = {}
            for n in CLAUSE_COUNTS:
                text = comprehension(n, distinct)
                fn(text)  # accepted
                best = float("inf")
                for _ in range(5):
                    t0 = time.perf_counter()
                    fn(text)
                    best = min(best, time.perf_counter() - t0)
                per_clause[n] = best / n
            names = "distinct names" if distinct else "one name"
            cells = "  ".join(f"{n:>6}: {per_clause[n] * 1e6:6.2f} us" for n in CLAUSE_COUNTS)
            growth = per_clause[CLAUSE_COUNTS[-1]] / per_clause[CLAUSE_COUNTS[0]]
            print(f"  {road:<22} {names:<15} {cells}")
            print(f"  {'':<22} {'':<15} ratio per clause 16000 / 2000: {growth:5.2f}  (target <= 1.5)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--clauses-only", action="store_true",
                    help="run only the comprehension-clause section")
    args = ap.parse_args()
    if args.clauses_only:
        clause_growth()
        return

    safe_eval = _native.safe_eval.safe_eval
    for e in EXPRESSIONS:
        safe_eval(e)  # every expression is accepted

    t_safe = bench(safe_eval, args.rounds)
    t_ast = bench(lambda e: ast.parse(e, mode="eval"), args.rounds)
    print(f"{len(EXPRESSIONS)} expressions, Python {sys.version.split()[0]}")
    print(f"  safe_eval                     {t_safe * 1e6:8.2f} us/expr")
    print(f"  ast.parse(mode='eval')        {t_ast * 1e6:8.2f} us/expr")
    if compile_restricted_eval is not None:
        t_rp = bench(lambda e: compile_restricted_eval(e), max(1, args.rounds // 10))
        print(f"  RestrictedPython compile_restricted_eval {t_rp * 1e6:8.2f} us/expr")
        print(f"  ratio RestrictedPython / safe_eval: {t_rp / t_safe:6.1f}x (target >= 10)")
    else:
        print("  RestrictedPython is not installed (requirements-bench.txt)")
    print(f"  ratio safe_eval / ast.parse:        {t_safe / t_ast:6.2f}  (target <= 2)")
    print()
    clause_growth()


if __name__ == "__main__":
    main()
