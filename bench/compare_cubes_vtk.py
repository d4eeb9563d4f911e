#!/usr/bin/env python3
"""Marching cubes against VTK's flying edges on the same samples: triangle counts and areas of
the sphere, the torus and the gyroid, and the time of each side measured in the same run.

Our side is qelcu_bench's BM_CubesPipeline (every pass, the indexed mesh in host memory). VTK's
side meshes the same float32 samples, computed here at the lattice points as the cells take
them (box_min + float32(i) * step) with the fields' float operations, through vtkFlyingEdges3D;
its time adds vtkSampleFunction's (vtkSphere) for the sphere, the peer pipeline a user would
run. Targets: triangles within 1% and areas within 0.1% of VTK's.

usage: compare_cubes_vtk.py BUILD_DIR [--cases sphere:125,sphere:250,...]"""
import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np
import vtk
from vtk.util import numpy_support

FIELDS = {"sphere": 0, "torus": 1, "gyroid": 2}


def lattice(n):
    f = np.float32
    step = f(f(1.2) - f(-1.2)) / f(n)
    return (f(-1.2) + np.arange(n + 1, dtype=f) * step).astype(f)


def samples(name, n):
    """Values at the lattice points, indexed [z, y, x] (x fastest, as VTK's images)."""
    c = lattice(n)
    z, y, x = np.meshgrid(c, c, c, indexing="ij")
    f = np.float32
    if name == "sphere":
        return -(((x * x + y * y) + z * z) - f(0.5))
    if name == "torus":
        q = np.sqrt(x * x + y * y) - f(0.6)
        return f(0.25) * f(0.25) - (q * q + z * z)
    s = f(5.0)
    sx, sy, sz = s * x, s * y, s * z
    g = (np.sin(sx) * np.cos(sy) + np.sin(sy) * np.cos(sz)) + np.sin(sz) * np.cos(sx)
    return f(0.3) - np.abs(g)


def area_of(poly):
    pts = numpy_support.vtk_to_numpy(poly.GetPoints().GetData()).astype(np.float64)
    cells = numpy_support.vtk_to_numpy(poly.GetPolys().GetConnectivityArray()).reshape(-1, 3)
    a, b, c = pts[cells[:, 0]], pts[cells[:, 1]], pts[cells[:, 2]]
    return 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1).sum()


def vtk_flying_edges(values, n):
    step = 2.4 / n
    image = vtk.vtkImageData()
    image.SetDimensions(n + 1, n + 1, n + 1)
    image.SetOrigin(-1.2, -1.2, -1.2)
    image.SetSpacing(step, step, step)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(values.ravel(), deep=1))
    fe = vtk.vtkFlyingEdges3D()
    fe.SetInputData(image)
    fe.SetValue(0, 0.0)
    fe.ComputeNormalsOff()
    fe.ComputeGradientsOff()
    fe.ComputeScalarsOff()
    t = time.perf_counter()
    fe.Update()
    return fe.GetOutput(), time.perf_counter() - t


def vtk_sample_time(n):
    sphere = vtk.vtkSphere()
    sphere.SetRadius(0.5 ** 0.5)
    sample = vtk.vtkSampleFunction()
    sample.SetImplicitFunction(sphere)
    sample.SetModelBounds(-1.2, 1.2, -1.2, 1.2, -1.2, 1.2)
    sample.SetSampleDimensions(n + 1, n + 1, n + 1)
    sample.SetOutputScalarTypeToFloat()
    sample.ComputeNormalsOff()
    t = time.perf_counter()
    sample.Update()
    return time.perf_counter() - t


def ours(build, cases):
    exe = os.path.join(build, "bench", "qelcu_bench")
    pattern = "BM_CubesPipeline/(%s)/real_time$" % "|".join("%d/%d" % (FIELDS[f], n) for f, n in cases)
    out = subprocess.run([exe, "--benchmark_filter=" + pattern, "--benchmark_format=json"], check=True,
                         capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        _, field, n = b["name"].split("/")[:3]
        rows[(int(field), int(n))] = b
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build_dir")
    ap.add_argument("--cases", default="sphere:125,sphere:250,torus:250,gyroid:250")
    a = ap.parse_args()
    cases = [(c.split(":")[0], int(c.split(":")[1])) for c in a.cases.split(",")]
    mine = ours(a.build_dir, cases)
    print("%-8s %5s %12s %12s %9s %12s %12s %11s %10s %10s" % ("field", "n", "triangles", "vtk", "ratio-1", "area",
                                                            "vtk area", "ratio-1", "ours ms", "vtk ms"))
    worst = 0.0
    for name, n in cases:
        b = mine[(FIELDS[name], n)]
        poly, fe_s = vtk_flying_edges(samples(name, n), n)
        vt, va = poly.GetNumberOfPolys(), area_of(poly)
        vtk_ms = 1e3 * (fe_s + (vtk_sample_time(n) if name == "sphere" else 0.0))
        dt, da = b["triangles"] / vt - 1.0, b["area"] / va - 1.0
        worst = max(worst, abs(dt) / 0.01, abs(da) / 0.001)
        print("%-8s %5d %12d %12d %+9.2e %12.6f %12.6f %+11.2e %10.1f %10.1f" % (
            name, n, b["triangles"], vt, dt, b["area"], va, da, b["real_time"], vtk_ms))
    print("targets (triangles 1%%, area 0.1%%) %s" % ("met" if worst <= 1.0 else "NOT met"))
    return 0 if worst <= 1.0 else 1


if __name__ == "__main__":
    sys.exit(main())
