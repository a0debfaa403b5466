"""The README's examples: every ```pycon block runs as a doctest against
the built extension, so the documented calls and their results stay true."""
import doctest
import re

import pytest

from conftest import ROOT

README = ROOT / "README.md"
BLOCK = re.compile(r"^```pycon\n(.*?)^```$", re.S | re.M)
HEADING = re.compile(r"^#+ (.*)$", re.M)
SUBMODULES = ("template_parser", "template_formatter", "safe_eval", "html_transform", "client_graph",
              "ownership", "i18n")


def sections():
    """The pycon blocks grouped by the heading they stand under, with the
    line of each block's first example."""
    text = README.read_text(encoding="utf-8")
    grouped = {}
    for match in BLOCK.finditer(text):
        headings = HEADING.findall(text, 0, match.start())
        line = text.count("\n", 0, match.start()) + 1
        grouped.setdefault(headings[-1] if headings else "top", []).append((match.group(1), line))
    return grouped


def test_every_submodule_has_an_example():
    text = README.read_text(encoding="utf-8")
    for name in SUBMODULES:
        section = re.search(rf"^### `{name}`.*?(?=^##)", text, re.S | re.M)
        assert section and "```pycon\n>>> " in section.group(), name


@pytest.mark.parametrize("heading", list(sections()))
def test_readme_examples(heading):
    # The blocks of one section share their names, as a reader's session would.
    names = {}
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    out = []
    for source, line in sections()[heading]:
        test = doctest.DocTestParser().get_doctest(source, names, heading, str(README), line)
        assert test.examples
        runner.run(test, out=out.append, clear_globs=False)
        names = test.globs
    assert runner.failures == 0, "".join(out)
