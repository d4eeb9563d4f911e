#!/usr/bin/env bash
# Host backend, optimised: build and run every test.
set -euo pipefail
cmake --preset host-release -DQELCU_WERROR=ON
cmake --build --preset host-release -j "$(nproc)"
ctest --preset host-release
