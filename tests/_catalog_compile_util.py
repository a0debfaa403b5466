"""Shared helpers of the catalog compile tests: request builders and the
revision recomputed with Python's json and hashlib."""
import copy
import hashlib
import json

from nuvio_core._native import i18n

PLAIN = {"number": {"plain": {"input": {"notation": "decimal"}}}}


def dumps(v):
    return json.dumps(v, separators=(",", ":"), ensure_ascii=False)


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def catalog(path, source, package="app", locale="en", layer="base", precedence=0, mpt="warning"):
    return {"path": path, "package": package, "layer": layer, "precedence": precedence,
            "locale": locale, "source": source, "missing_param_type": mpt}


def request(catalogs, packages=None, active=("en",), fallbacks=None, link_units=(), formats=None):
    return {"schema_version": 1, "active_locales": list(active), "fallbacks": fallbacks or {},
            "packages": packages if packages is not None else
            [{"name": "app", "source_locale": "en", "exports": []}],
            "catalogs": list(catalogs), "link_units": list(link_units),
            "formats": copy.deepcopy(PLAIN if formats is None else formats)}


def compile_doc(req, compiler=None):
    compiler = compiler or i18n.CatalogCompiler()
    cat = compiler.compile(dumps(req))
    return cat, json.loads(cat.artifact_json())


def failure(req, compiler=None, link=False):
    compiler = compiler or i18n.CatalogCompiler()
    call = compiler.compile_link_unit if link else compiler.compile
    try:
        call(dumps(req))
    except i18n.I18nCompileError as e:
        d = json.loads(e.diagnostic_json)
        assert d["code"] == e.code and d["message"] == str(e)
        return d
    raise AssertionError("the request compiled")


def recomputed_revisions(doc):
    formats_revision = sha(dumps(doc["formats"]))
    rev = sha(dumps(["0.1.0", doc["artifacts"], doc["manifest"], doc["source_maps"], doc["diagnostics"],
                     doc["formats"], doc["formats_revision"]]))
    return rev, formats_revision
