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
