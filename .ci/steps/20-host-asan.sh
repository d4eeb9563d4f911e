#!/usr/bin/env bash
# Host backend under the address and undefined-behaviour sanitizers.
set -euo pipefail
cmake --preset host-asan
cmake --build --preset host-asan -j "$(nproc)"
ctest --preset host-asan
