"""A short tour of what nuvio_core._native offers so far."""
import os
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parent.parent
build = pathlib.Path(os.environ.get("NUVIO_BUILD_DIR", root / "build" / sys.implementation.cache_tag))
if not build.is_absolute():
    build = root / build
sys.path.insert(0, str(build / "python"))

import nuvio_core._native as native  # noqa: E402

print("submodules:", ", ".join(native.__all__))
tp = native.template_parser
print("void elements:", ", ".join(sorted(tp.HTML_VOID_ELEMENTS)))
print("reserved tags:", ", ".join(sorted(tp.RESERVED_TAG_NAMES)))
for tag, attrs in tp.STRUCTURAL_TAG_ATTRIBUTE_NAMES.items():
    print(f"  <{tag}> allows: {', '.join(sorted(attrs)) or '(nothing)'}")
