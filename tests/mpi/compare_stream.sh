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
full=$work/full # a small file system, mounted below where this runs as root
trap 'umount "$full" 2>/dev/null || true; rm -rf "$work"' EXIT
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
  "binary-cubes|--cells 120,120,40 --memory 1 --format binary --method cubes"
  "ply-cubes-torus-inward|--cells 67,101,53 --memory 1 --format ply --method cubes --field torus --box -1,-1,-0.5,1,1,0.4 --orient inward"
  "ply-cubes-few-slabs|--cells 260,260,3 --memory 1 --format ply --method cubes"
  "ply-nan-domain|--cells 120,120,40 --memory 1 --format ply --expr sqrt(x)-0.55 --box -1,-1,-1,1,1,1"
  "binary-plane-on-lattice-tets|--cells 120,120,40 --memory 1 --format binary --method tets --expr x --box -1,-1,-1,1,1,1"
  "ascii-stl-cubes-welded|--cells 90,70,70 --memory 1 --weld --method cubes --expr sin(4*x)+cos(3*y)+z"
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

# Ranks given the same run in other words (option order, --name=value) and their own --threads
# write the same file.
"$mesh" --stream --cells 120,120,40 --memory 1 --format binary --out "$work/ref-same" >/dev/null 2>&1
out=$work/mpi-same
if ! run_mpi -np 1 "$mpimesh" --cells 120,120,40 --memory 1 --format binary --threads 2 --out "$out" : \
     -np 2 "$mpimesh" --format=binary --threads 1 --out="$out" --memory=1 --cells=120,120,40 >/dev/null 2>"$out.err"; then
  echo "FAIL the same run in other words: exit status $?"; cat "$out.err"; failed=1
elif ! cmp -s "$work/ref-same" "$out"; then
  echo "FAIL the same run in other words: the file differs from qelcu_mesh --stream"; failed=1
else
  echo "ok   the same run in other words, 3 ranks"
fi
rm -f "$work/ref-same" "$out"

# Failures: name | expected status | the line's text | mpirun arguments after -np K. The target
# (in $dir) holds "keep" beforehand and must still hold it; nothing else may be left in $dir.
# rank 1 started through a shell: a bad worker setting on that rank alone, and a file size limit
# that makes its writes fail (SIGXFSZ ignored: the write returns an error) or kill it (SIGXFSZ
# default: mpirun stops the job, rank 0's handler removes the temporary file).
check_failure() {
  local name=$1 want=$2 text=$3 args=$4 start status took own left
  find "$dir" -mindepth 1 -delete && echo keep >"$target"
  start=$(date +%s)
  set +e
  eval "run_mpi -np $args" >"$work/fail.out" 2>"$work/fail.err"
  status=$?
  set -e
  took=$(( $(date +%s) - start ))
  own=$(grep -c '^qelcu_mesh_mpi: ' "$work/fail.err" || true)
  left=$(ls -A "$dir")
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
}
grid=(--cells 120,120,40 --memory 1 --format binary)
dir=$work/fail
target=$dir/mesh.stl
mkdir -p "$dir"
# Two volume files of one name, of different sizes, in the ranks' working directories: the same
# options, different grids.
npy() {
  python3 - "$@" <<'PY'
import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
header = "{'descr': '<f4', 'fortran_order': False, 'shape': (%d, %d, %d), }" % (n, n, n)
header += " " * (63 - (10 + len(header)) % 64) + "\n"
with open(path, "wb") as f:
    f.write(b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode())
    c = (n - 1) / 2
    f.write(b"".join(struct.pack("<f", 1.0 - ((i - c) ** 2 + (j - c) ** 2 + (k - c) ** 2) / c ** 2)
                     for i in range(n) for j in range(n) for k in range(n)))
PY
}
mkdir -p "$work/va" "$work/vb"
npy "$work/va/v.npy" 9
npy "$work/vb/v.npy" 11
# A rank given other options: the first differing option named by the lowest such rank.
differ="the ranks were given different options"
in_shell="sh -c 'trap \"\" XFSZ; ulimit -f 64; exec \"\$0\" \"\$@\"'"
fail_cases=(
  "unwritable directory|2|could not write|2 $mpimesh ${grid[*]} --out $work/no/such/dir/mesh.stl"
  "bad option on all ranks|2|--cells|3 $mpimesh --cells 0 --out $target"
  "bad balance|2|--balance must be|2 $mpimesh --balance slabs ${grid[*]} --out $target"
  "standard output refused|2|--out -|2 $mpimesh ${grid[*]} --out -"
  "directory as output|2|could not write|2 $mpimesh ${grid[*]} --out $work/fail"
  "bad worker setting on rank 1|2|rank 1: QELCU_HOST_THREADS|1 $mpimesh ${grid[*]} --out $target : -np 1 env QELCU_HOST_THREADS=zero $mpimesh ${grid[*]} --out $target"
  "write refused on rank 1|1|rank 1: could not write|1 $mpimesh ${grid[*]} --out $target : -np 1 $in_shell $mpimesh ${grid[*]} --out $target"
  "ascii write refused on rank 1|1|rank 1: could not write|1 $mpimesh --cells 120,120,40 --memory 1 --out $target : -np 2 $in_shell $mpimesh --cells 120,120,40 --memory 1 --out $target"
  "rank 1 killed while writing|any||1 $mpimesh ${grid[*]} --out $target : -np 1 sh -c 'ulimit -f 64; exec \"\$0\" \"\$@\"' $mpimesh ${grid[*]} --out $target"
  "--field on rank 1 alone|2|rank 1: $differ: --field 'torus' here, not given on rank 0|1 $mpimesh ${grid[*]} --out $target : -np 1 $mpimesh ${grid[*]} --field torus --out $target"
  "--cells on ranks 1 and 2|2|rank 1: $differ: --cells '201' here, '120,120,40' on rank 0|1 $mpimesh ${grid[*]} --out $target : -np 2 $mpimesh --cells 201 --memory 1 --format binary --out $target"
  "--format on rank 2|2|rank 2: $differ: --format 'ascii' here, 'binary' on rank 0|2 $mpimesh ${grid[*]} --out $target : -np 1 $mpimesh --cells 120,120,40 --memory 1 --format ascii --out $target"
  "--memory on rank 1|2|rank 1: $differ: --memory '2' here|1 $mpimesh ${grid[*]} --out $target : -np 2 $mpimesh --cells 120,120,40 --memory 2 --format binary --out $target"
  "--balance on rank 1|2|rank 1: $differ: --balance|1 $mpimesh ${grid[*]} --out $target : -np 1 $mpimesh ${grid[*]} --balance cells --out $target"
  "volume differing between ranks|2|rank 1: the ranks made different grids: 10,10,10 cells|1 -wdir $work/va $mpimesh --volume v.npy --out $target : -np 1 -wdir $work/vb $mpimesh --volume v.npy --out $target"
  "--weld missing on rank 1|2|rank 1: $differ: --weld not given here, given on rank 0|1 $mpimesh ${grid[*]} --weld --out $target : -np 1 $mpimesh ${grid[*]} --out $target"
)
for c in "${fail_cases[@]}"; do
  IFS='|' read -r name want text args <<<"$c"
  check_failure "$name" "$want" "$text" "$args"
done

# A file system of its own: full (every format must stop every rank within seconds), and
# read-only for rank 1 alone (its own mount namespace), so that its open fails while the
# others' succeed.
if [ "$(id -u)" -eq 0 ] && mkdir -p "$full" && mount -t tmpfs -o size=64k qelcu-full "$full" 2>/dev/null; then
  dir=$full
  target=$dir/mesh.stl
  for f in ascii binary ply ply-ascii obj; do
    check_failure "full file system, $f" 1 "could not write $target: No space left on device" \
      "3 $mpimesh --cells 120,120,40 --memory 1 --format $f --out $target"
  done
  umount "$full"
  dir=$work/fail
  target=$dir/mesh.stl
else
  echo "skip full file system: mounting a small tmpfs needs root"
fi
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  read_only="unshare -m sh -c 'mount -o bind,ro \"$dir\" \"$dir\" && exec \"\$0\" \"\$@\"'"
  check_failure "open refused on rank 1" 1 "rank 1: could not write $target: opening it" \
    "1 $mpimesh ${grid[*]} --out $target : -np 2 $read_only $mpimesh ${grid[*]} --out $target"
else
  echo "skip open refused on rank 1: a read-only bind mount needs root"
fi

# Rank 0 killed (SIGKILL) once the temporary file exists: mpirun ends the other ranks, which
# remove it; the target stays as it was. The killed runs would take seconds; they end at once.
find "$dir" -mindepth 1 -delete && echo keep >"$target"
set +e
run_mpi -np 1 sh -c 'echo $$ >"$0.pid"; exec "$@"' "$work/rank0" "$mpimesh" --cells 400 --memory 4 --format binary --threads 1 --out "$target" : \
  -np 2 "$mpimesh" --cells 400 --memory 4 --format binary --threads 1 --out "$target" >/dev/null 2>"$work/kill.err" &
job=$!
for _ in $(seq 400); do
  [ "$(ls -A "$dir" | wc -l)" -gt 1 ] && [ -s "$work/rank0.pid" ] && break
  sleep 0.05
done
kill -KILL "$(cat "$work/rank0.pid")"
wait "$job"
status=$?
set -e
left=$(ls -A "$dir")
if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
  echo "FAIL rank 0 killed: exit status $status (0, or a timeout)"; failed=1
elif [ "$(cat "$target")" != keep ] || [ "$left" != mesh.stl ]; then
  echo "FAIL rank 0 killed: the target changed or files were left: $left"; failed=1
else
  echo "ok   rank 0 killed: exit $status, nothing left"
fi

# Every rank killed at once: the temporary file stays, marked; the next run to the same target
# removes it, and leaves alone a file of a similar name without the mark. Two runs at once to
# one target: neither removes the other's file.
find "$dir" -mindepth 1 -delete && echo keep >"$target" && echo mine >"$target.backup"
rm -f "$work/ranks.pid"
set +e
run_mpi -np 3 sh -c 'echo $$ >>"$0"; exec "$@"' "$work/ranks.pid" "$mpimesh" --cells 400 --memory 4 --format binary \
  --threads 1 --out "$target" >/dev/null 2>&1 &
job=$!
for _ in $(seq 400); do
  [ "$(ls -A "$dir" | wc -l)" -gt 2 ] && [ "$(wc -l <"$work/ranks.pid" 2>/dev/null)" = 3 ] && break
  sleep 0.05
done
kill -KILL $(cat "$work/ranks.pid")
wait "$job"
set -e
left=$(ls -A "$dir" | grep -v -x -e mesh.stl -e mesh.stl.backup || true)
if [ "$(echo "$left" | grep -c .)" -ne 1 ]; then
  echo "FAIL every rank killed: not one temporary file left to clean: $left"; failed=1
elif ! run_mpi -np 2 "$mpimesh" "${grid[@]}" --out "$target" >/dev/null 2>"$work/clean.err"; then
  echo "FAIL a run after every rank was killed: exit status $?"; cat "$work/clean.err"; failed=1
elif [ "$(ls -A "$dir" | tr '\n' ' ')" != "mesh.stl mesh.stl.backup " ] || [ "$(cat "$target.backup")" != mine ]; then
  echo "FAIL a run after every rank was killed: left $(ls -A "$dir")"; failed=1
elif ! grep -q "^qelcu_mesh_mpi: removed 1 temporary file of $target left by runs that were killed" "$work/clean.err"; then
  echo "FAIL a run after every rank was killed: no line saying what it removed"; cat "$work/clean.err"; failed=1
else
  echo "ok   every rank killed: the next run removed $left"
fi
find "$dir" -mindepth 1 -delete
set +e
run_mpi -np 2 "$mpimesh" --cells 300 --memory 4 --format binary --threads 1 --out "$target" >/dev/null 2>"$work/long.err" &
job=$!
for _ in $(seq 400); do
  [ -n "$(ls -A "$dir")" ] && break
  sleep 0.05
done
run_mpi -np 2 "$mpimesh" "${grid[@]}" --out "$target" >/dev/null 2>"$work/short.err"
short=$?
wait "$job"
long=$?
set -e
if [ "$short" -ne 0 ] || [ "$long" -ne 0 ] || [ "$(ls -A "$dir")" != mesh.stl ]; then
  echo "FAIL two runs at once: exit status $long and $short, left $(ls -A "$dir")"; cat "$work/long.err" "$work/short.err"
  failed=1
else
  echo "ok   two runs at once: both done, nothing left"
fi
exit $failed
