#!/usr/bin/env bash
# cuda backend: configure, compile and link with device LTO (no GPU here to run it), then the
# per-kernel resource report over the passes of every field, which fails when a mesher kernel is
# over its limits.
set -euo pipefail
python3 cmake/cuda_resources_test.py
if ! command -v nvcc >/dev/null && [ ! -x /usr/local/cuda/bin/nvcc ]; then
  echo "cuda backend skipped: no nvcc on this machine"
  exit 0
fi
export PATH="$PATH:/usr/local/cuda/bin"
cmake --preset cuda
grep -q '^QELCU_CUDA_DLTO:BOOL=ON' build/cuda/CMakeCache.txt || { echo "device LTO did not configure"; exit 1; }
cmake --build --preset cuda -j "$(nproc)"
python3 cmake/cuda_resources.py build/cuda --fields
