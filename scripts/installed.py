"""Prints what the running interpreter has installed, one distribution a
line (name, version and the folder it lies in), sorted: scripts/setup.sh
records it for every interpreter outside build/ before it installs anything,
and tests/test_setup_env.py compares it afterwards."""
import importlib.metadata
import sys

seen = set()
for dist in importlib.metadata.distributions():
    name = dist.metadata["Name"] or "?"
    # The folder of the distribution's metadata: where pip put it.
    where = getattr(dist, "_path", None)
    seen.add(f"{sys.executable}\t{name}\t{dist.version}\t{where.parent if where else '?'}")
print("\n".join(sorted(seen)))
