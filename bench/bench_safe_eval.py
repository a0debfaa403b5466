"""Benchmark: the sandbox's safe_eval against RestrictedPython's
compile_restricted_eval, on equal work, with CPython's ast.parse as an
engine figure.

    NUVIO_BUILD_DIR=DIR python bench/bench_safe_eval.py [--rounds N] [--min-seconds S]

The headline road starts from expression text and ends at a code object on
both sides: compile(safe_eval(text), ..., "eval") against
compile_restricted_eval(text).code (RestrictedPython parses, rewrites the
tree and compiles it).  Beside it, our share of that road: safe_eval's time
over safe_eval + compile(); the rest is CPython compiling the rewritten
text.  Sizes: the set of realistic template expressions below (time per
expression), and one list display of them repeated to about 1 KB, 10 KB and
100 KB (time per byte grows from the smallest to the largest).

Engine figures below: safe_eval alone (text to rewritten text) against
RestrictedPython, and against ast.parse(mode="eval") (text to a tree, no
checks): targets at least 10 times RestrictedPython and at most twice
ast.parse.

A second section times one comprehension of 125 to 999 `for` clauses (one
shared target name, and distinct names; an expression nests at most 1000
levels deep, each clause one level), through safe_eval and through
parse_template; the target is linear growth: the time per clause at 999
within 1.5 times that at 125.  It then times the refusal of comprehensions
of 2,000 to 16,000 clauses, past the bound: a refusal, too, must stay
linear in the length of the text.
"""
import argparse
import ast
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import growth, interleaved, record, record_growth, size_label, use_build  # noqa: E402

use_build()  # NUVIO_BUILD_DIR, else build/<cache tag>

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


CLAUSE_COUNTS = (125, 250, 500, 999)  # an expression nests at most 1000 levels deep
REFUSED_COUNTS = (2000, 4000, 8000, 16000)


def comprehension(clauses, distinct):
    targets = (f"v{i}" if distinct else "_" for i in range(clauses))
    return "[1 " + " ".join(f"for {t} in b" for t in targets) + "]"


# A loop clause leaves the host's comprehension one level: 998 clauses.
LOOP_CLAUSE_COUNTS = (125, 250, 500, 998)


def loop_clause(clauses, distinct):
    """`v0 in b if v0 for v1 in b if v1 ...`: an iterable and a condition per clause."""
    targets = [f"v{i}" if distinct else "_" for i in range(clauses)]
    return " for ".join(f"{t} in b if {t}" for t in targets)


def best_of_5(fn, text, refused):
    best = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        try:
            fn(text)
        except SyntaxError:
            if not refused:
                raise
        else:
            if refused:
                raise AssertionError(f"accepted past the bound: {len(text)} bytes")
        best = min(best, time.perf_counter() - t0)
    return best


def clause_growth():
    """Time per clause of long comprehensions; the work must stay linear in
    the number of clauses and names, also for texts refused past the
    bound."""
    safe_eval = _native.safe_eval.safe_eval
    parse_template = _native.template_parser.parse_template
    roads = {
        "safe_eval": (safe_eval, comprehension),
        "parse_template {{ }}": (lambda text: parse_template("<p>{{ " + text + " }}</p>"), comprehension),
        # A loop clause, each part checked as the host's comprehension holds
        # it: the names of every clause are bound in every later part.
        "parse_template n-for": (lambda text: parse_template('<n-for each="' + text + '">.</n-for>'),
                                 loop_clause),
    }
    for counts, refused, title in ((CLAUSE_COUNTS, False, "accepted"),
                                   (REFUSED_COUNTS, True, "refused, past 999 clauses")):
        print(f"comprehension clauses, {title} (time per clause, best of 5)")
        for road, (fn, make) in roads.items():
            sizes = LOOP_CLAUSE_COUNTS if make is loop_clause and not refused else counts
            # (A loop clause binds each name once: the one-name text is refused.)
            for distinct in (True,) if make is loop_clause else (False, True):
                per_clause = {n: best_of_5(fn, make(n, distinct), refused) / n for n in sizes}
                names = "distinct names" if distinct else "one name"
                cells = "  ".join(f"{n:>6}: {per_clause[n] * 1e6:6.2f} us" for n in sizes)
                growth = per_clause[sizes[-1]] / per_clause[sizes[0]]
                print(f"  {road:<22} {names:<15} {cells}")
                print(f"  {'':<22} {'':<15} ratio per clause {sizes[-1]} / {sizes[0]}: {growth:5.2f}"
                      "  (target <= 1.5)")


def list_display(target_bytes):
    """One expression: a list display of the set, repeated to the size."""
    items = []
    size = 2
    while size < target_bytes:
        e = EXPRESSIONS[len(items) % len(EXPRESSIONS)]
        items.append(e)
        size += len(e) + 2
    return "[" + ", ".join(items) + "]"


def to_code(text):
    return compile(_native.safe_eval.safe_eval(text), "<expr>", "eval")


def restricted_code(text):
    return compile_restricted_eval(text).code


def headline(min_seconds):
    """The road to a code object: per expression over the set, then the
    list displays by size.  Returns rows (label, bytes, times)."""
    safe_eval = _native.safe_eval.safe_eval
    rewritten = {e: safe_eval(e) for e in EXPRESSIONS}

    def each(fn, texts):
        return lambda: [fn(e) for e in texts]

    contenders = lambda texts, outs: {  # noqa: E731
        "safe_eval": each(safe_eval, texts),
        "compile": each(lambda o: compile(o, "<expr>", "eval"), outs),
        "ours": each(to_code, texts),
        "ast": each(lambda e: ast.parse(e, mode="eval"), texts),
        **({"rp": each(restricted_code, texts)} if compile_restricted_eval else {}),
    }
    rows = []
    t = interleaved(contenders(EXPRESSIONS, [rewritten[e] for e in EXPRESSIONS]), min_seconds)
    n = len(EXPRESSIONS)
    rows.append((f"{n} exprs, each", sum(len(e.encode()) for e in EXPRESSIONS) / n,
                 {k: v / n for k, v in t.items()}))
    for size in (1_000, 10_000, 100_000):
        text = list_display(size)
        t = interleaved(contenders([text], [safe_eval(text)]), min_seconds)
        rows.append((size_label(len(text.encode())), len(text.encode()), t))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=200, help="rounds of the engine figures")
    ap.add_argument("--min-seconds", type=float, default=0.3)
    ap.add_argument("--clauses-only", action="store_true",
                    help="run only the comprehension-clause section")
    args = ap.parse_args()
    if args.clauses_only:
        clause_growth()
        return

    safe_eval = _native.safe_eval.safe_eval
    for e in EXPRESSIONS:
        safe_eval(e)  # every expression is accepted

    rows = headline(args.min_seconds)
    print(f"{len(EXPRESSIONS)} expressions, Python {sys.version.split()[0]}; "
          "expression text -> code object on both sides")
    print(f"{'size':>16} {'bytes':>7} {'safe_eval+compile':>18} {'RestrictedPython':>17} {'ratio':>7} "
          f"{'our share':>10} {'safe_eval':>10} {'ast.parse':>10} {'vs ast':>7}")
    for label, nbytes, t in rows:
        rp = t.get("rp")
        ratio = f"{rp / t['ours']:>6.1f}x" if rp else f"{'-':>7}"
        rps = f"{rp * 1e6:>15.1f}us" if rp else f"{'-':>17}"
        print(f"{label:>16} {nbytes:>7.0f} {t['ours'] * 1e6:>16.1f}us {rps} {ratio} "
              f"{t['safe_eval'] / (t['safe_eval'] + t['compile']):>10.0%} "
              f"{t['safe_eval'] * 1e6:>8.1f}us {t['ast'] * 1e6:>8.1f}us "
              f"{t['safe_eval'] / t['ast']:>7.2f}")
        share = t["safe_eval"] / (t["safe_eval"] + t["compile"])
        record("safe_eval to code", label, t["ours"], rp,
               f"expression text -> code object; peer: RestrictedPython compile_restricted_eval; "
               f"our share {share:.0%}", peer_name="RestrictedPython")
        record("safe_eval", label, t["safe_eval"], rp,
               "rewritten text only (no compile()); peer: RestrictedPython to a code object",
               section="engine", peer_name="RestrictedPython")
        record("safe_eval vs ast.parse", label, t["safe_eval"], t["ast"],
               "rewritten text vs ast.parse(mode='eval') tree (ratio below 1: slower)",
               section="engine", peer_name="ast.parse")
    sized = [(b, t["ours"]) for label, b, t in rows[1:]]
    g = growth(sized)
    gp = growth([(b, t["rp"]) for label, b, t in rows[1:]]) if compile_restricted_eval else None
    print("our share: safe_eval over safe_eval + compile() of its output")
    print(f"time per byte, largest over smallest list display: ours {g:.2f}"
          + (f", RestrictedPython {gp:.2f}" if gp else "") + " (1.00 = linear)")
    record_growth("safe_eval to code", g, f"RestrictedPython {gp:.2f}" if gp else "")

    # The engine figures as before: safe_eval alone per expression.
    t_safe = bench(safe_eval, args.rounds)
    t_ast = bench(lambda e: ast.parse(e, mode="eval"), args.rounds)
    print(f"engine: safe_eval {t_safe * 1e6:.2f} us/expr, ast.parse(mode='eval') {t_ast * 1e6:.2f} us/expr, "
          f"ratio safe_eval / ast.parse {t_safe / t_ast:.2f} (target <= 2)")
    if compile_restricted_eval is not None:
        t_rp = bench(lambda e: compile_restricted_eval(e), max(1, args.rounds // 10))
        print(f"engine: RestrictedPython / safe_eval (text only): {t_rp / t_safe:.1f}x (target >= 10)")
    else:
        print("  RestrictedPython is not installed (requirements-bench.txt)")
    print()
    clause_growth()


if __name__ == "__main__":
    main()
