#!/usr/bin/env bash
# Strong scaling of qelcu_mesh_mpi on this machine: the same grid with ranks x threads = cores
# (every divisor of the core count), binary STL into a RAM-backed directory, the best of a few
# runs each. Prints wall-clock seconds, the ranks' meshing spread, cells per second, and the
# efficiency against one rank on every core; every file must equal the first one's bytes.
#   bench/mpi_scaling.sh BUILD_DIR [CELLS] [OUT_DIR]     (defaults 1000, /dev/shm)
#   environment: MEMORY (slab budget in MB, default 64), REPEATS (default 2), CONFIGS ("1x15 3x5")
set -euo pipefail
build=$(cd "$1" && pwd)
cells=${2:-1000}
dir=${3:-/dev/shm}
memory=${MEMORY:-64}
repeats=${REPEATS:-2}
cores=$(nproc)
if [ -z "${CONFIGS:-}" ]; then
  CONFIGS=""
  for r in $(seq 1 "$cores"); do
    [ $((cores % r)) -eq 0 ] && CONFIGS="$CONFIGS ${r}x$((cores / r))"
  done
fi
if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
out=$dir/qelcu_mpi_scaling.$$.stl
first=$dir/qelcu_mpi_scaling.$$.first.stl
trap 'rm -f "$out" "$first"' EXIT
ncells=$((cells * cells * cells))
echo "grid ${cells}^3, --memory $memory, binary STL to $dir, best of $repeats; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %9s %9s %9s %9s %17s %12s %6s\n' ranksxthr wall_s mesh_s write_s area_s rank_mesh_s Mcells/s eff
base=""
for c in $CONFIGS; do
  r=${c%x*}
  t=${c#*x}
  best=""
  for _ in $(seq 1 "$repeats"); do
    start=$(date +%s.%N)
    # No binding: each rank's threads spread over the cores (one rank bound to one core would
    # run all its threads there).
    summary=$(timeout 900 mpirun --oversubscribe --bind-to none -np "$r" "$build/qelcu_mesh_mpi" --cells "$cells" \
      --memory "$memory" --format binary --threads "$t" --quiet --out "$out" 2>&1 >/dev/null | grep '^qelcu_mesh_mpi: [0-9]')
    wall=$(echo "$(date +%s.%N) - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc -l)" -eq 1 ]; then
      best=$wall
      best_summary=$summary
    fi
    if [ -f "$first" ]; then
      cmp -s "$first" "$out" || { echo "the file of $c differs from the first configuration's"; exit 1; }
    else
      mv "$out" "$first"
    fi
  done
  mesh=$(sed -E 's/.*; mesh ([0-9.]+) s.*/\1/' <<<"$best_summary")
  spread=$(sed -E 's/.*ranks ([0-9.]+) to ([0-9.]+) s\).*/\1-\2/' <<<"$best_summary")
  write=$(sed -E 's/.*write ([0-9.]+) s.*/\1/' <<<"$best_summary")
  area=$(sed -E 's/.*area ([0-9.]+) s.*/\1/' <<<"$best_summary")
  [ -n "$base" ] || base=$best
  printf '%-8s %9.2f %9.2f %9.2f %9.2f %17s %12.1f %5.0f%%\n' "$c" "$best" "$mesh" "$write" "$area" "$spread" \
    "$(echo "$ncells / $best / 1000000" | bc -l)" "$(echo "100 * $base / $best" | bc -l)"
done
