"""Differential test of the built-in Python formatter against the pinned
reference formatter (ruff 0.17.4, requirements-dev.txt) with the template
formatter's settings: line length = width + 2, indent width 2, quotes
preserved, magic trailing commas respected, target Python 3.10, LF.

Every wrapper module of the corpus is formatted by both at every width; the
printed texts must be byte-equal in at least 98% of the cases outside the
listed deviations, and every remaining difference must belong to one of the
known causes below.  Inputs the reference refuses leave the comparison.

NUVIO_PYFMT_STRIDE (default 6) takes every n-th test file of the
interpreter for the mined part; 1 mines all of them.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

import _python_format_corpus as corpus

try:
    import _pyfmt_probe as probe
except ImportError:  # pragma: no cover - built with the tests
    probe = None

RUFF_VERSION = "0.17.4"


def ruff_binary():
    exe = shutil.which("ruff")
    if exe is None:
        cand = pathlib.Path(sys.executable).parent / "ruff"
        exe = str(cand) if cand.exists() else None
    if exe is None:
        return None
    out = subprocess.run([exe, "--version"], capture_output=True, text=True).stdout.split()
    return exe if out[-1:] == [RUFF_VERSION] else None


RUFF = ruff_binary()
pytestmark = [
    pytest.mark.skipif(probe is None, reason="the formatter probe extension is not built"),
    pytest.mark.skipif(RUFF is None, reason=f"ruff=={RUFF_VERSION} (requirements-dev.txt) is not installed"),
]

# Differences that remain, by cause.  Each entry: a predicate over the
# expression text, and why the output differs.
KNOWN_CAUSES = {
    "comment inside a conditional expression's branch": (
        lambda e: "#" in e and " else " in e,
        "the reference moves a comment after `else (` in front of `else`; we keep it in place",
    ),
}


def reference(texts, width):
    """Reference output per text (None where the reference refuses it)."""
    with tempfile.TemporaryDirectory() as d:
        for i, t in enumerate(texts):
            pathlib.Path(d, f"c{i}.py").write_text(t, encoding="utf-8", newline="")
        r = subprocess.run(
            [RUFF, "format", "--isolated", "--no-cache", "--line-length", str(width + 2),
             "--config", "indent-width=2", "--config", "format.quote-style='preserve'",
             "--config", "target-version='py310'", "--config", "format.line-ending='lf'",
             "--config", "format.preview=false", d],
            capture_output=True, text=True)
        refused = set()
        for line in r.stderr.splitlines():
            for part in line.replace("\\", "/").split():
                name = part.rsplit("/", 1)[-1].split(":", 1)[0]
                if name.startswith("c") and name.endswith(".py"):
                    refused.add(name)
        return [None if f"c{i}.py" in refused else pathlib.Path(d, f"c{i}.py").read_text(encoding="utf-8")
                for i in range(len(texts))]


@pytest.fixture(scope="module")
def expressions():
    stride = int(os.environ.get("NUVIO_PYFMT_STRIDE", "6"))
    mined = corpus.mined(stride=stride)
    if len(mined) < 500:
        pytest.skip("the interpreter ships too few sources to mine expressions from")
    return mined + corpus.generated() + corpus.COMMENTS + corpus.MAGIC_COMMAS + corpus.nesting()


@pytest.mark.parametrize("width", corpus.WIDTHS)
def test_printed_wrapper_equals_reference(expressions, width):
    cases = [e for e in expressions if corpus.deviation(e) is None]
    texts = [corpus.wrap(e) for e in cases]
    refs = reference(texts, width)
    compared = equal = 0
    unexplained, explained = [], {}
    for e, t, ref in zip(cases, texts, refs):
        if ref is None:
            continue
        compared += 1
        status, ours = probe.format_module(t, width + 2, "\n")
        if status == "ok" and ours == ref:
            equal += 1
            continue
        for name, (pred, _why) in KNOWN_CAUSES.items():
            if pred(e):
                explained.setdefault(name, []).append(e)
                break
        else:
            unexplained.append((e, ref, ours if status == "ok" else f"<error {ours}>"))
    assert compared > 0.9 * len(cases)
    ratio = equal / compared
    summary = {k: len(v) for k, v in explained.items()}
    detail = "\n".join(f"{e!r}\n--- reference\n{r}--- ours\n{o}" for e, r, o in unexplained[:5])
    assert not unexplained, f"{len(unexplained)} differences of unknown cause (known: {summary}):\n{detail}"
    assert ratio >= 0.98, f"only {ratio:.4f} equal; by cause: {summary}"


def test_deviations_are_kept():
    # Wide characters count one column each.
    status, out = probe.format_module(corpus.wrap("f('\u754c' * 30, bb)"), 40, "\n")
    assert status == "ok" and out == "x((f('\u754c' * 30, bb)))\n"
