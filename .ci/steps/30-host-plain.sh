#!/usr/bin/env bash
# Host backend without the SSE2 paths: the plain code that the cuda backend compiles.
set -euo pipefail
cmake --preset host-plain
cmake --build --preset host-plain -j "$(nproc)"
ctest --preset host-plain
