"""Module start-up: submodules, export lists, constants, exception types."""
import subprocess
import sys
import textwrap
import types

import pytest

import nuvio_core._native as native

SUBMODULES = [
    "ownership",
    "html_transform",
    "client_graph",
    "i18n",
    "safe_eval",
    "template_formatter",
    "template_parser",
]


def test_module_identity_and_all():
    assert native.__name__ == "nuvio_core._native"
    assert native.__all__ == SUBMODULES
    assert native.__doc__ and "submodule" in native.__doc__
    for name in SUBMODULES:
        sub = getattr(native, name)
        assert isinstance(sub, types.ModuleType)
        assert sub.__name__ == name
        assert sub.__doc__ is None
        assert not hasattr(sub, "__file__")


def test_submodules_are_not_importable_as_dotted_modules():
    with pytest.raises(ModuleNotFoundError):
        __import__("nuvio_core._native.template_parser")
    assert native.template_parser is getattr(native, "template_parser")


def test_every_export_list_names_existing_items_once():
    for name in SUBMODULES:
        sub = getattr(native, name)
        exported = getattr(sub, "__all__", [])
        assert len(exported) == len(set(exported)), name
        for item in exported:
            assert hasattr(sub, item), (name, item)


def test_exports_keep_the_order_of_the_public_surface():
    # Items appear in this order once built; the export lists hold the
    # built ones as an ordered subsequence.
    expected = {
        "ownership": ["Journal", "RecordTable", "UnsupportedRetirement"],
        "html_transform": ["transform_html", "mark_html", "scan_alpine_html"],
        "client_graph": ["canonical_json_and_revision"],
        "i18n": ["canonicalize_locale", "locale_direction", "TextCatalog", "CatalogCompiler",
                 "CompiledCatalog", "I18nCompileError"],
        "safe_eval": ["safe_eval"],
        "template_formatter": ["format_template", "python_expression_provider",
                               "prepare_embedded_format", "finish_embedded_format",
                               "_EmbeddedFormatPlan", "TemplateFormatError"],
        "template_parser": [
            "parse_template", "compile_template", "analyze_browser_source",
            "analyze_component_scope_writes", "analyze_component_source",
            "analyze_component_members", "ParseDiagnostic", "Token", "Comment", "HtmlAttrKind",
            "FillDataField", "FillDataPattern", "HtmlAttr", "HtmlStartTag", "HtmlEndTag", "Expr",
            "Text", "ForeignSourcePart", "Node", "TemplateElement", "StaticNamedSlot", "Template",
            "TagRules", "ForeignSpan", "ParseOptions", "HTML_VOID_ELEMENTS", "RESERVED_TAG_NAMES",
            "NUVIO_DIRECTIVE_NAMES", "STRUCTURAL_TAG_ATTRIBUTE_NAMES"],
    }
    for name, order in expected.items():
        exported = getattr(getattr(native, name), "__all__", [])
        assert set(exported) <= set(order), (name, set(exported) - set(order))
        assert exported == [item for item in order if item in exported], name
    # Submodules whose whole surface is built list exactly their items.
    for name in ("ownership", "html_transform", "client_graph", "i18n", "safe_eval",
                 "template_parser"):
        assert getattr(native, name).__all__ == expected[name], name
    assert len(native.template_parser.__all__) == 29
    # The exceptions and constants exist from the start.
    assert native.ownership.__all__[-1] == "UnsupportedRetirement"
    assert native.i18n.__all__[-1] == "I18nCompileError"
    assert native.template_formatter.__all__[-1] == "TemplateFormatError"
    assert native.template_parser.__all__[-4:] == [
        "HTML_VOID_ELEMENTS", "RESERVED_TAG_NAMES", "NUVIO_DIRECTIVE_NAMES",
        "STRUCTURAL_TAG_ATTRIBUTE_NAMES"]


def test_functions_are_bound_to_their_submodule():
    for name in SUBMODULES:
        sub = getattr(native, name)
        for item in getattr(sub, "__all__", []):
            fn = getattr(sub, item)
            if isinstance(fn, types.BuiltinFunctionType):
                assert fn.__self__ is sub
                assert fn.__module__ == name
                assert fn.__doc__ is not None


def test_reimport_returns_the_same_module_object():
    constants = native.template_parser.HTML_VOID_ELEMENTS
    saved = sys.modules.pop("nuvio_core._native")
    try:
        import importlib

        again = importlib.import_module("nuvio_core._native")
        assert again is saved
        assert again.template_parser.HTML_VOID_ELEMENTS is constants
    finally:
        sys.modules["nuvio_core._native"] = saved


CONSTANT_SETS = {
    "HTML_VOID_ELEMENTS": {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                           "meta", "param", "source", "track", "wbr"},
    "RESERVED_TAG_NAMES": {"n-if", "n-elif", "n-else", "n-for", "n-empty", "n-raw", "n-fill",
                           "n-slot"},
    "NUVIO_DIRECTIVE_NAMES": {"n-if", "n-elif", "n-else", "n-for", "n-empty", "n-bind", "#n-key",
                              "#n-ignore", "$n-props", "n-$n-props"},
}


@pytest.mark.parametrize("name", sorted(CONSTANT_SETS))
def test_constant_name_sets(name):
    value = getattr(native.template_parser, name)
    assert type(value) is frozenset
    assert value == CONSTANT_SETS[name]
    assert all(type(item) is str for item in value)


def test_directive_and_reserved_membership():
    tp = native.template_parser
    assert "n-$n-props" in tp.NUVIO_DIRECTIVE_NAMES and "$n-props" in tp.NUVIO_DIRECTIVE_NAMES
    assert "n-raw" in tp.RESERVED_TAG_NAMES and "n-raw" not in tp.NUVIO_DIRECTIVE_NAMES


def test_structural_tag_attribute_names():
    mapping = native.template_parser.STRUCTURAL_TAG_ATTRIBUTE_NAMES
    assert type(mapping) is types.MappingProxyType
    assert list(mapping) == ["n-if", "n-elif", "n-else", "n-for", "n-empty", "n-raw", "n-fill",
                             "n-slot"]
    assert mapping["n-if"] == frozenset({"cond"})
    assert mapping["n-else"] == frozenset()
    assert mapping["n-for"] == frozenset({"each"})
    assert mapping["n-fill"] == frozenset({"name", "n-name", "data", "fallback", "n-bind"})
    assert mapping["n-slot"] == frozenset({"name", "n-name", "required", "n-required", "n-bind",
                                           "n-if", "n-elif", "n-else", "n-for", "n-empty"})
    assert all(type(v) is frozenset for v in mapping.values())
    with pytest.raises(TypeError):
        mapping["n-new"] = frozenset()


EXCEPTIONS = [
    ("template_formatter", "TemplateFormatError", "nuvio_core.template_formatter", ValueError),
    ("i18n", "I18nCompileError", "nuvio_core.i18n", ValueError),
    ("ownership", "UnsupportedRetirement", "nuvio_core._ownership", Exception),
]


@pytest.mark.parametrize("sub,name,module,base", EXCEPTIONS)
def test_exception_types(sub, name, module, base):
    exc = getattr(getattr(native, sub), name)
    assert exc.__module__ == module
    assert exc.__name__ == name and exc.__qualname__ == name
    assert exc.__bases__ == (base,)
    assert exc.__doc__ is None
    err = exc("message")
    assert err.args == ("message",) and str(err) == "message"


def test_unsupported_retirement_is_not_a_value_error():
    assert not issubclass(native.ownership.UnsupportedRetirement, ValueError)


def test_panic_exception_is_registered_nowhere():
    for name in SUBMODULES:
        assert "PanicException" not in getattr(getattr(native, name), "__all__", [])
        assert not hasattr(getattr(native, name), "PanicException")


SUBINTERPRETER_SCRIPT = textwrap.dedent(
    """
    import sys, _testcapi
    sys.path[:0] = {path!r}
    import nuvio_core._native
    code = '''
    import sys
    sys.path[:0] = {path!r}
    try:
        import nuvio_core._native
        result = "imported"
    except ImportError as e:
        result = "ImportError: " + str(e)
    open({out!r}, "w").write(result)
    '''
    _testcapi.run_in_subinterp(code)
    """
)


def test_second_interpreter_import_fails(tmp_path):
    out = tmp_path / "result.txt"
    import nuvio_core

    paths = [p for p in sys.path if p]
    script = SUBINTERPRETER_SCRIPT.format(path=paths, out=str(out))
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    assert proc.returncode == 0, proc.stderr
    result = out.read_text()
    assert result.startswith("ImportError: "), result
    assert "more than one interpreter" in result
    assert nuvio_core  # the package itself imports fine in the main interpreter
