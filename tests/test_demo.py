"""examples/demo.py runs to its end in a child interpreter against the
same build as the tests and prints every section of the tour."""
import os
import pathlib
import subprocess
import sys

from conftest import ROOT
import nuvio_core._native as native

HEADINGS = [
    "template parser", "template compiler", "template formatter", "embedded script and style formatting",
    "Python expression sandbox", "HTML marking and browser scripts", "canonical JSON", "record table",
    "catalog compile", "message resolution", "locale formatting", "browser artifacts",
]


def test_demo_runs_and_prints_every_section():
    # The build that the tests import from: <build>/python/nuvio_core/_native*.so.
    build = pathlib.Path(native.__file__).resolve().parents[2]
    env = dict(os.environ, NUVIO_BUILD_DIR=str(build), PYTHONIOENCODING="utf-8")
    proc = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py")], capture_output=True, text=True,
                          encoding="utf-8", env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    assert "__NUVIO_SLOT_" not in proc.stdout  # the demo's markers never reach its output
    printed = [line[3:-3] for line in proc.stdout.splitlines() if line.startswith("== ") and line.endswith(" ==")]
    assert printed == HEADINGS
    # A few results that only a complete run prints.
    for needle in ("statistics: {'parsed_catalogs': 7,", "broken catalog: I18N_FORMAT_REQUIRED:",
                   "TextCatalog title, menu.cart: Shop, Cart", "providers: ['demo-formatter@1']",
                   "parser artifact for de-DE: ", '<li class="row" n-title="item.name">',
                   "the same with a fresh slot marker, cut at it: ['Przeczytaj ', '<link>', ' przed zapłatą.']"):
        assert needle in proc.stdout, needle
