#!/usr/bin/env python3
"""Times the whole job "field on a box -> ASCII STL file on disk" for qelcu_mesh and for the peer
pipeline (VTK: vtkSampleFunction, vtkFlyingEdges3D, vtkSTLWriter), alternating the two commands
in one run, at several grid sizes. Prints wall times (median), the ratio ours / peer, triangle
counts and file sizes.

usage: compare_peer.py [--mesh PATH] [--reps N] [--cells 125,250,500] [--dir DIR]
Installs Debian's python3-vtk9 when the system Python cannot import vtk."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The interpreter that runs VTK: QELCU_PEER_PYTHON, else the system one (Debian's python3-vtk9).
SYSTEM_PYTHON = os.environ.get("QELCU_PEER_PYTHON", "/usr/bin/python3")


def ensure_vtk():
    probe = [SYSTEM_PYTHON, "-c", "import vtk"]
    if subprocess.run(probe, capture_output=True).returncode == 0:
        return
    print("installing python3-vtk9 ...", flush=True)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "python3-vtk9"], check=True, env=env)
    subprocess.run(probe, check=True)


def timed(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("command failed (%d): %s\n%s%s" % (done.returncode, " ".join(cmd), done.stdout, done.stderr))
    return elapsed, done.stdout


def count_from(pattern, text):
    m = re.search(pattern, text)
    return int(m.group(1)) if m else -1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mesh", default=os.path.join(HERE, "..", "build", "host-release", "qelcu_mesh"))
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--cells", default="125,250,500")
    ap.add_argument("--dir", default=None, help="where the STL files go (default: a temporary directory)")
    args = ap.parse_args()
    ensure_vtk()
    if not os.access(args.mesh, os.X_OK):
        sys.exit("no qelcu_mesh at %s: build it first (cmake --build --preset host-release)" % args.mesh)

    workdir = args.dir or tempfile.mkdtemp(prefix="qelcu_peer_")
    print("%6s %10s %10s %8s %12s %12s %14s %14s" % (
        "cells", "ours s", "peer s", "ratio", "ours tris", "peer tris", "ours bytes", "peer bytes"))
    for cells in [int(c) for c in args.cells.split(",")]:
        ours_stl = os.path.join(workdir, "ours_%d.stl" % cells)
        peer_stl = os.path.join(workdir, "peer_%d.stl" % cells)
        ours_cmd = [args.mesh, "--cells", str(cells), "--no-area", "--out", ours_stl]
        peer_cmd = [SYSTEM_PYTHON, os.path.join(HERE, "peer_vtk.py"), str(cells), peer_stl]
        ours_t, peer_t = [], []
        for _ in range(args.reps):
            t, ours_out = timed(ours_cmd)
            ours_t.append(t)
            t, peer_out = timed(peer_cmd)
            peer_t.append(t)
        ours_tris = count_from(r"triangle count = (\d+)", ours_out)
        peer_tris = count_from(r"peer triangle count = (\d+)", peer_out)
        o, p = statistics.median(ours_t), statistics.median(peer_t)
        print("%6d %10.3f %10.3f %8.3f %12d %12d %14d %14d" % (
            cells, o, p, o / p, ours_tris, peer_tris, os.path.getsize(ours_stl), os.path.getsize(peer_stl)),
            flush=True)
        os.remove(ours_stl)
        os.remove(peer_stl)
    if args.dir is None:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
