#!/usr/bin/env bash
# qelcu_mesh_mpi: from the host-release build (or a build of its own), run with
# 1 to 4 ranks against qelcu_mesh --stream of the same build (same bytes, same lines), and failing
# runs that must stop every rank quickly (tests/mpi/compare_stream.sh). As root (CI) it also mounts a
# small tmpfs (a full disk) and a read-only bind mount seen by some ranks alone.
set -euo pipefail
if ! command -v mpirun >/dev/null; then
  echo "mpi step skipped: no mpirun (.ci/install.sh installs Open MPI)"
  exit 0
fi
# The host-release build of the earlier step has both programs when it found MPI; otherwise a
# build of its own.
build=build/host-release
if [ ! -x "$build/qelcu_mesh_mpi" ]; then
  build=build/ci-mpi
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQELCU_BUILD_TESTS=OFF -DQELCU_BUILD_BENCH=OFF -DQELCU_BUILD_MPI=ON
fi
cmake --build "$build" -j "$(nproc)" --target qelcu_mesh qelcu_mesh_mpi
# Open MPI refuses to start as root unless told twice; CI containers run as root.
if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
bash tests/mpi/compare_stream.sh "$build" 1 2 3 4
