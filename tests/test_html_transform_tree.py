"""The tree builder of the HTML scanners against the tree-construction
tests of html5lib-tests (read in place from ../shared/data): every
document and fragment case, read with scripting on as the module reads,
must give the expected tree less its text and comments.

The probe builds the tree from what the tree builder reports (the elements
it makes and where each goes); its one piece of DOM behaviour beyond that
is the copy of a selected option's contents into its select's
selectedcontent element when the option closes.  The cases read with
scripting off are left out, as are those that run a script (scripted/),
which no reader without a script engine can follow.  The corpus at this
commit already follows the current standard where it changed select
(selectedcontent included), so no case needs another judge."""
import pytest

import _html5lib_oracle as oracle

probe = pytest.importorskip("_html_probe", reason="the test probe extension is not built")

if not oracle.corpus_present():  # pragma: no cover
    pytest.skip("../shared/data/html5lib-tests is absent", allow_module_level=True)

CASES = [c for c in oracle.tree_construction_cases()
         if c[4] is not False and not c[0].startswith("scripted/")]


@pytest.mark.parametrize("case_id, html, context, document, scripting", CASES,
                         ids=[c[0] for c in CASES])
def test_tree_builder_makes_the_corpus_tree(case_id, html, context, document, scripting):
    assert probe.tree(html, context) == oracle.elements_only(document)



def test_a_reset_builder_builds_what_a_new_one_does():
    # Each case read by a builder that read the case before it (a
    # document that may leave elements open, templates, tables, formatting
    # elements and a frameset behind), then was reset, as a batch of
    # fragments is read.
    wrong = [case_id for (case_id, html, context, document, _), before in zip(CASES, [CASES[-1]] + CASES)
             if probe.tree(html, context, before[1]) != oracle.elements_only(document)]
    assert wrong == []


# A template start tag in the head sets the frameset-ok flag to "not ok",
# so a frameset after the body has begun is ignored.  lexbor, the browser
# the placement tests ask, leaves the flag alone there and swaps the body
# for the frameset; these cases keep the standard's reading.
@pytest.mark.parametrize("html, tree", [
    ("<template></template><p></p><frameset>",
     "| <html>\n|   <head>\n|     <template>\n|       content\n|   <body>\n|     <p>"),
    ("<template></template><frameset>",
     "| <html>\n|   <head>\n|     <template>\n|       content\n|   <frameset>"),
    ("<p></p><frameset>", "| <html>\n|   <head>\n|   <frameset>"),
])
def test_a_template_in_the_head_rules_a_later_frameset_out(html, tree):
    assert probe.tree(html) == tree
