#!/usr/bin/env python3
"""Times "volume file -> mesh -> binary STL on disk" on one 256^3 float32 volume for qelcu_mesh
--volume, for scikit-image's measure.marching_cubes and for VTK's vtkFlyingEdges3D, alternating
the three in one run (median of --reps). The peers are used as black boxes through their public
APIs: numpy.load, marching_cubes, a numpy binary STL writer; vtkImageData, vtkFlyingEdges3D,
vtkSTLWriter.

usage: compare_volume_peers.py [--mesh PATH] [--python PY] [--reps N] [--size 256] [--dir DIR]
--python names an interpreter with numpy and scikit-image (default: this one); VTK comes from
Debian's python3-vtk9 under /usr/bin/python3 (installed when missing)."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The interpreter that runs VTK: QELCU_PEER_PYTHON, else the system one (Debian's python3-vtk9).
SYSTEM_PYTHON = os.environ.get("QELCU_PEER_PYTHON", "/usr/bin/python3")

MAKE_VOLUME = r"""
import numpy as np, sys
n = int(sys.argv[2])
t = np.linspace(-1.2, 1.2, n, dtype=np.float32)
x, y, z = np.meshgrid(t, t, t, indexing="ij")
# A lumpy blob: a sphere modulated by waves, so that the surface has detail everywhere.
v = (x * x + y * y + z * z) + 0.08 * np.sin(9 * x) * np.sin(9 * y) * np.sin(9 * z)
np.save(sys.argv[1], np.ascontiguousarray(v, dtype=np.float32))
"""

SKIMAGE = r"""
import numpy as np, sys
from skimage import measure
v = np.load(sys.argv[1])
verts, faces, normals, values = measure.marching_cubes(v, float(sys.argv[3]))
tri = verts[faces].astype(np.float32)
rec = np.zeros(len(faces), dtype=[("n", "<f4", 3), ("v", "<f4", (3, 3)), ("a", "<u2")])
rec["v"] = tri
with open(sys.argv[2], "wb") as f:
    f.write(b"skimage".ljust(80, b"\0"))
    f.write(np.uint32(len(faces)).tobytes())
    rec.tofile(f)
print(len(faces))
"""

VTK = r"""
import sys, numpy as np, vtk
from vtk.util import numpy_support
v = np.load(sys.argv[1])
img = vtk.vtkImageData()
img.SetDimensions(v.shape[0], v.shape[1], v.shape[2])
# VTK's x runs fastest: the Fortran order of an array whose axis 0 is x.
arr = numpy_support.numpy_to_vtk(np.ravel(v, order="F"), deep=1, array_type=vtk.VTK_FLOAT)
img.GetPointData().SetScalars(arr)
fe = vtk.vtkFlyingEdges3D()
fe.SetInputData(img)
fe.SetValue(0, float(sys.argv[3]))
fe.ComputeNormalsOff()
fe.ComputeGradientsOff()
fe.ComputeScalarsOff()
w = vtk.vtkSTLWriter()
w.SetInputConnection(fe.GetOutputPort())
w.SetFileName(sys.argv[2])
w.SetFileTypeToBinary()
w.Write()
print(fe.GetOutput().GetNumberOfCells())
"""


def ensure_vtk():
    probe = [SYSTEM_PYTHON, "-c", "import vtk, numpy"]
    if subprocess.run(probe, capture_output=True).returncode == 0:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "python3-vtk9", "python3-numpy"], check=True, env=env)
    subprocess.run(probe, check=True)


def timed(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("command failed (%d): %s\n%s%s" % (done.returncode, " ".join(cmd), done.stdout, done.stderr))
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mesh", default=os.path.join(HERE, "..", "build", "host-release", "qelcu_mesh"))
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--size", type=int, default=256)
    ap.add_argument("--dir", default=None)
    args = ap.parse_args()
    ensure_vtk()
    work = args.dir or tempfile.mkdtemp(prefix="qelcu_volpeers_")
    vol = os.path.join(work, "v.npy")
    subprocess.run([args.python, "-c", MAKE_VOLUME, vol, str(args.size)], check=True)
    level = "0.5"
    runs = {
        "qelcu_mesh": [args.mesh, "--volume", vol, "--level", level, "--format", "binary", "--quiet", "--no-area",
                       "--out", os.path.join(work, "ours.stl")],
        "skimage": [args.python, "-c", SKIMAGE, vol, os.path.join(work, "skimage.stl"), level],
        "vtk": [SYSTEM_PYTHON, "-c", VTK, vol, os.path.join(work, "vtk.stl"), level],
    }
    times = {k: [] for k in runs}
    for _ in range(args.reps):
        for name, cmd in runs.items():
            times[name].append(timed(cmd))
    ours = statistics.median(times["qelcu_mesh"])
    for name in runs:
        t = statistics.median(times[name])
        size = os.path.getsize(os.path.join(work, {"qelcu_mesh": "ours", "skimage": "skimage", "vtk": "vtk"}[name] + ".stl"))
        print("%-10s %7.3f s  (ours / this = %.3f)  %d bytes" % (name, t, ours / t, size))


if __name__ == "__main__":
    main()
