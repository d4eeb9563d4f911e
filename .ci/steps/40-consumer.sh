#!/usr/bin/env bash
# The library as an outside project uses it: a small consumer (tests/consumer) built against the
# installed package (find_package) and with add_subdirectory, run on a small grid and checked
# against the triangle count qelcu_mesh --method tets (the library's mesher) reports for the same
# grid. With nvcc present, the consumer also compiles and links against a cuda-backend install
# (no GPU to run it).
set -euo pipefail
cells=20
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The expected count comes from the host-release build's qelcu_mesh (an earlier step), or from a
# build of its own; the packages themselves are the library alone.
if [ -x build/host-release/qelcu_mesh ]; then
  mesh=build/host-release/qelcu_mesh
else
  cmake -S . -B "$work/tool" -DCMAKE_BUILD_TYPE=Release -DQELCU_BUILD_TESTS=OFF -DQELCU_BUILD_BENCH=OFF
  cmake --build "$work/tool" -j "$(nproc)" --target qelcu_mesh
  mesh="$work/tool/qelcu_mesh"
fi
cmake -S . -B "$work/lib" -DCMAKE_BUILD_TYPE=Release -DQELCU_BUILD_TESTS=OFF -DQELCU_BUILD_BENCH=OFF -DQELCU_BUILD_PROGRAMS=OFF
cmake --build "$work/lib" -j "$(nproc)"
cmake --install "$work/lib" --prefix "$work/prefix"
expected=$("$mesh" --cells "$cells" --method tets --out "$work/mesh.stl" | sed -n 's/^marchingtets_gpu: triangle count = \([0-9][0-9]*\)$/\1/p')
test -n "$expected"
echo "-- qelcu_mesh --cells $cells: $expected triangles"
cmake -S tests/consumer -B "$work/installed" -DCMAKE_PREFIX_PATH="$work/prefix"
cmake --build "$work/installed" -j "$(nproc)"
"$work/installed/qelcu_consumer" "$cells" "$expected"
cmake -S tests/consumer -B "$work/subdir" -DQELCUDA_SOURCE_DIR="$PWD"
grep -q '^QELCU_BUILD_TESTS:BOOL=OFF$' "$work/subdir/CMakeCache.txt"
grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$work/subdir/CMakeCache.txt"
cmake --build "$work/subdir" -j "$(nproc)"
"$work/subdir/qelcu_consumer" "$cells" "$expected"
if ! command -v nvcc >/dev/null && [ ! -x /usr/local/cuda/bin/nvcc ]; then
  echo "cuda consumer skipped: no nvcc on this machine"
  exit 0
fi
export PATH="$PATH:/usr/local/cuda/bin"
# Without link-time optimisation: a consumer device-links the installed relocatable device code.
cmake -S . -B "$work/cuda-lib" -DQELCU_BACKEND=cuda -DCMAKE_BUILD_TYPE=Release -DQELCU_CUDA_DLTO=OFF -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF -DQELCU_BUILD_PROGRAMS=OFF
cmake --build "$work/cuda-lib" -j "$(nproc)"
cmake --install "$work/cuda-lib" --prefix "$work/cuda-prefix"
cmake -S tests/consumer -B "$work/cuda-installed" -DCMAKE_PREFIX_PATH="$work/cuda-prefix"
cmake --build "$work/cuda-installed" -j "$(nproc)"
