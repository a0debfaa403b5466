"""The sandbox's analysis-only entry (what the template parser uses) against
its full rewrite: on every input, the same decision, the same refusal text,
and the same names and comments."""
import random

import pytest

import pysyn_oracle as o
import test_safe_eval as table

try:  # the mined corpus and its mutants, wherever the suite keeps them
    from pysyn_oracle import mined_segments, mutants
except ImportError:
    from test_python_syntax import mined_segments, mutants

pytestmark = pytest.mark.skipif(o.probe is None, reason="the test probe extension is not built")


def agree(text):
    full = o.probe.transform(text)
    only = o.probe.analyze(text)
    expected = full if full[0] == "err" else full[:3]
    if only != expected:
        return f"{text!r}: transform {expected!r}, analyze {only!r}"
    return None


HAND_CASES = [
    "user.name", "a + b", "[x for x in y if x]", "{k: v for k, v in d.items()}",
    "lambda u: u.last", "(z := a) + z", "f'{a!r:>{w}}'", "t'{a:{b}}'", "x  # note",
    "f(*a, **k)", "a[1:2:3]", "[await a, (yield b)]", "(await a)[b]", "[0 for a.b in c]",
    "[(x := 1) for x in d]", "lambda x: (x := 1)", "lambda context: 1", "[a async for a in b]",
    "f'{await x}'", "(yield from a)", "a +", "", "(", "1 if", "\u00e9t\u00e9 + s",
    "f'{x:\\x7b0.__class__\\x7d\\x7b{w}\\x7d}'",
    # Deep trees, on both sides of the depth up to which hook calls are not
    # built, and chains whose rewrite nests far more brackets than the text.
    "a" + ".b" * 31, "a" + ".b" * 40, "a" + ".b" * 150, "f(" * 30 + "x" + ")" * 30,
    "f(" * 60 + "x" + ")" * 60, "[" * 33 + "x" + "]" * 33, "a" + "[0]" * 120,
    "f'{" + "g(" * 40 + "x" + ")" * 40 + ":>{w}}'", "-" * 50 + "x", "lambda: " * 40 + "y",
]


@pytest.mark.parametrize("text", HAND_CASES + [s for s, _ in table.REWRITES] +
                         [s for s, _ in table.REFUSALS])
def test_table(text):
    assert agree(text) is None


def test_mined_expressions_and_mutants():
    segs = mined_segments(per_file=100)
    if len(segs) < 1000:
        pytest.skip("the interpreter ships too few sources to mine expressions from")
    rng = random.Random(22)
    picked = rng.sample(segs, min(len(segs), 4000))
    texts = picked + list(mutants(segs, 4000, seed=2222))
    bad = [r for r in map(agree, texts) if r]
    assert not bad, f"{len(bad)} of {len(texts)}:\n" + "\n".join(b[:300] for b in bad[:20])
