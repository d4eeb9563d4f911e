#!/usr/bin/env bash
# The Python package: pip builds it (scikit-build-core, nanobind) into a virtual environment that
# is reused when present, and pytest checks it against the qelcu_mesh of the host-release build.
set -euo pipefail
venv=build/pyvenv
if [ ! -x "$venv/bin/python" ]; then
  "${PYTHON:-python3}" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q numpy pytest trimesh
# The wheel's build tree (build/pywheel, set in pyproject.toml) is reused from run to run.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
"$venv/bin/python" -m pip install -q .

# The program the module must agree with: host-release's (built by an earlier step), brought up
# to date, or a build of its own.
if [ -f build/host-release/CMakeCache.txt ]; then
  cmake --build build/host-release --target qelcu_mesh -j "$(nproc)"
  mesh=build/host-release/qelcu_mesh
else
  cmake -S . -B build/pycli -DCMAKE_BUILD_TYPE=Release -DQELCU_BUILD_TESTS=OFF -DQELCU_BUILD_BENCH=OFF
  cmake --build build/pycli --target qelcu_mesh -j "$(nproc)"
  mesh=build/pycli/qelcu_mesh
fi
QELCU_MESH="$PWD/$mesh" "$venv/bin/python" -m pytest python/tests -q -p no:cacheprovider
