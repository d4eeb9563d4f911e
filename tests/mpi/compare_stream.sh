#!/usr/bin/env bash
# qelcu_mesh_mpi against qelcu_mesh --stream: for every case and every rank count the file must
# have the same bytes and the standard output the same lines (the processor-time figures
# aside); failures must stop every rank quickly with one line, a non-zero exit, the target as it
# was and no temporary file left.
#   tests/mpi/compare_stream.sh BUILD_DIR [RANK COUNTS...]   (default 1 2 3 4)
set -euo pipefail
build=$(cd "$1" && pwd)
shift
ranks=("$@")
[ ${#ranks[@]} -gt 0 ] || ranks=(1 2 3 4)
mesh=$build/qelcu_mesh
mpimesh=$build/qelcu_mesh_mpi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_mpi() { timeout -k 5 60 mpirun --oversubscribe "$@"; }
# The timings of the run lines are processor time, which differ from run to run.
lines() { sed -E 's/^(marchingtets[a-z_]*: )[0-9.]+ msec/\1T msec/' "$1"; }

# name | options of both programs | options of qelcu_mesh_mpi alone. --memory 1 takes 1 MB / (8 bytes x cells per layer) layers a slab: 120x120
# cells a layer give slabs of 9 layers, several per rank; 260x260x3 gives three slabs of one
# layer, fewer slabs than four ranks.
cases=(
  "binary-sphere|--cells 120,120,40 --memory 1 --format binary"
  "binary-sphere-by-cells|--cells 120,120,40 --memory 1 --format binary|--balance cells"
  "ply-welded-by-cells|--cells 67,101,53 --memory 1 --format ply --field torus --box -1,-1,-0.5,1,1,0.4|--balance=cells"
  "ascii-sphere|--cells 120,120,40 --memory 1"
  "binary-few-slabs|--cells 260,260,3 --memory 1 --format binary"
  "ascii-torus-uneven|--cells 67,101,53 --memory 1 --field torus --box -1,-1,-0.5,1,1,0.4"
  "binary-formula-noarea|--cells 90,70,70 --memory 1 --format binary --expr sin(4*x)+cos(3*y)+z --no-area"
  "binary-empty|--cells 120,120,20 --memory 1 --format binary --level -1"
  "ascii-empty|--cells 120,120,20 --memory 1 --level -1"
  "binary-quiet-threads|--cells 120,120,40 --memory 1 --format binary --threads 1 --quiet"
  "ply-welded-sphere|--cells 120,120,40 --memory 1 --format ply"
  "ply-welded-torus-outward|--cells 67,101,53 --memory 1 --format ply --field torus --box -1,-1,-0.5,1,1,0.4 --orient outward"
  "ply-welded-few-slabs|--cells 260,260,3 --memory 1 --format ply"
  "ply-ascii-welded|--cells 90,70,70 --memory 1 --format ply-ascii --expr sin(4*x)+cos(3*y)+z --no-area"
  "obj-welded|--cells 120,120,40 --memory 1 --format obj"
  "binary-stl-welded|--cells 120,120,40 --memory 1 --format binary --weld"
  "ascii-stl-welded|--cells 67,101,53 --memory 1 --weld --field torus --box -1,-1,-0.5,1,1,0.4"
  "ply-welded-empty|--cells 120,120,20 --memory 1 --format ply --level -1"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name common own <<<"$c"
  read -r -a opts <<<"$common"
  read -r -a mpiopts <<<"${own:-}"
  "$mesh" --stream "${opts[@]}" --out "$work/ref-$name" >"$work/ref-$name.out" 2>/dev/null
  for k in "${ranks[@]}"; do
    out=$work/mpi-$name-$k
    if ! run_mpi -np "$k" "$mpimesh" "${opts[@]}" ${mpiopts[@]+"${mpiopts[@]}"} --out "$out" >"$out.out" 2>"$out.err"; then
      echo "FAIL $name, $k ranks: exit status $?"; cat "$out.err"; failed=1; continue
    fi
    if ! cmp -s "$work/ref-$name" "$out"; then
      echo "FAIL $name, $k ranks: the file differs from qelcu_mesh --stream"; failed=1
    elif ! diff <(lines "$work/ref-$name.out") <(lines "$out.out") >/dev/null; then
      echo "FAIL $name, $k ranks: standard output differs"; diff <(lines "$work/ref-$name.out") <(lines "$out.out") || true
      failed=1
    else
      echo "ok   $name, $k ranks ($(stat -c %s "$out") bytes)"
    fi
  done
  rm -f "$work"/mpi-"$name"-* "$work/ref-$name"
done

# Failures: name | expected status | the line's text | mpirun arguments after -np K. The target
# holds "keep" beforehand and must still hold it; nothing else may be left in its directory.
# rank 1 started through a shell: a bad worker setting on that rank alone, and a file size limit
# that makes its writes fail (SIGXFSZ ignored: the write returns an error) or kill it (SIGXFSZ
# default: mpirun stops the job, rank 0's handler removes the temporary file).
grid=(--cells 120,120,40 --memory 1 --format binary)
target=$work/fail/mesh.stl
fail_cases=(
  "unwritable directory|2|could not write|2 $mpimesh ${grid[*]} --out $work/no/such/dir/mesh.stl"
  "bad option on all ranks|2|--cells|3 $mpimesh --cells 0 --out $target"
  "bad balance|2|--balance must be|2 $mpimesh --balance slabs ${grid[*]} --out $target"
  "standard output refused|2|--out -|2 $mpimesh ${grid[*]} --out -"
  "directory as output|2|could not write|2 $mpimesh ${grid[*]} --out $work/fail"
  "bad worker setting on rank 1|2|rank 1: QELCU_HOST_THREADS|1 $mpimesh ${grid[*]} --out $target : -np 1 env QELCU_HOST_THREADS=zero $mpimesh ${grid[*]} --out $target"
  "write refused on rank 1|1|rank 1: could not write|1 $mpimesh ${grid[*]} --out $target : -np 1 sh -c 'trap \"\" XFSZ; ulimit -f 64; exec \"\$0\" \"\$@\"' $mpimesh ${grid[*]} --out $target"
  "rank 1 killed while writing|any||1 $mpimesh ${grid[*]} --out $target : -np 1 sh -c 'ulimit -f 64; exec \"\$0\" \"\$@\"' $mpimesh ${grid[*]} --out $target"
)
for c in "${fail_cases[@]}"; do
  IFS='|' read -r name want text args <<<"$c"
  rm -rf "$work/fail" && mkdir "$work/fail" && echo keep >"$target"
  start=$(date +%s)
  set +e
  eval "run_mpi -np $args" >"$work/fail.out" 2>"$work/fail.err"
  status=$?
  set -e
  took=$(( $(date +%s) - start ))
  own=$(grep -c '^qelcu_mesh_mpi: ' "$work/fail.err" || true)
  left=$(ls -A "$work/fail")
  if [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "FAIL $name: exit status $status (0, or a timeout)"; failed=1
  elif [ "$want" != any ] && [ "$status" -ne "$want" ]; then
    echo "FAIL $name: exit status $status, not $want"; cat "$work/fail.err"; failed=1
  elif [ -n "$text" ] && { [ "$own" -ne 1 ] || ! grep -q "^qelcu_mesh_mpi: .*$text" "$work/fail.err"; }; then
    echo "FAIL $name: not one line naming '$text'"; cat "$work/fail.err"; failed=1
  elif [ "$(cat "$target")" != keep ] || [ "$left" != mesh.stl ]; then
    echo "FAIL $name: the target changed or files were left: $left"; failed=1
  elif [ "$took" -gt 20 ]; then
    echo "FAIL $name: took $took s"; failed=1
  else
    echo "ok   $name: exit $status in ${took} s"
  fi
done
exit $failed
