#!/usr/bin/env bash
# cuda backend: configure, compile and link (no GPU here to run it).
set -euo pipefail
if ! command -v nvcc >/dev/null && [ ! -x /usr/local/cuda/bin/nvcc ]; then
  echo "cuda backend skipped: no nvcc on this machine"
  exit 0
fi
export PATH="$PATH:/usr/local/cuda/bin"
cmake --preset cuda
cmake --build --preset cuda -j "$(nproc)"
