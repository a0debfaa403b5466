"""Makes the freshly built extension importable.

The extension is taken from the build directory named by NUVIO_BUILD_DIR,
or build/<cache tag of this interpreter> (what scripts/setup.sh builds).
An installed nuvio_core._native is used only when no build exists.
"""
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SHARED_DATA = ROOT.parent / "shared" / "data"

_build = pathlib.Path(os.environ.get("NUVIO_BUILD_DIR", ROOT / "build" / sys.implementation.cache_tag))
if not _build.is_absolute():
    _build = ROOT / _build
if (_build / "python").is_dir():
    sys.path.insert(0, str(_build / "python"))

# Property tests draw the same examples on every run, so a CI result never
# depends on luck; set NUVIO_HYPOTHESIS_RANDOM=1 to explore new examples.
try:
    from hypothesis import settings as _hyp_settings
except ImportError:  # pragma: no cover - hypothesis is in requirements-dev.txt
    _hyp_settings = None
if _hyp_settings is not None:
    _hyp_settings.register_profile(
        "nuvio", derandomize=not os.environ.get("NUVIO_HYPOTHESIS_RANDOM"), database=None)
    _hyp_settings.load_profile("nuvio")
