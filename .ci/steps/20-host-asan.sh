#!/usr/bin/env bash
# Host backend under the address and undefined-behaviour sanitizers.
set -euo pipefail
cmake --preset host-asan -DQELCU_WERROR=ON
cmake --build --preset host-asan -j "$(nproc)"
ctest --preset host-asan
