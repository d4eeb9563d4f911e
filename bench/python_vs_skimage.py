#!/usr/bin/env python3
"""From Python: qelcuda.mesh(volume=v, level=..., weld=True) against scikit-image's
measure.marching_cubes(v, level) on the same float32 volume (256^3 by default), in one run,
alternating which goes first, median of the repeats.

Both return a welded indexed mesh as numpy arrays (scikit-image also returns normals and values,
which it always computes). Times are wall clock of the one call, the volume already in memory.

    python3 -m venv build/pyvenv && build/pyvenv/bin/pip install . scikit-image
    build/pyvenv/bin/python bench/python_vs_skimage.py [--size 256] [--repeat 3] [--threads N]
"""

import argparse
import os
import statistics
import time

# Neither side calls BLAS; idle OpenBLAS threads would only take cores from the meshing workers.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import qelcuda  # noqa: E402
from skimage import measure  # noqa: E402


def make_volume(n: int, kind: str) -> np.ndarray:
    """A float32 n^3 volume, axis 0 as x: a gyroid over two periods per axis (a large surface
    everywhere) or a bumpy sphere (one closed surface, most cells empty)."""
    t = np.linspace(0.0, 4.0 * np.pi, n, dtype=np.float32)
    if kind == "gyroid":
        s, c = np.sin(t), np.cos(t)
        # sin x cos y + sin y cos z + sin z cos x, built by broadcasting without n^3 temporaries per term
        v = s[:, None, None] * c[None, :, None] + s[None, :, None] * c[None, None, :]
        v += s[None, None, :] * c[:, None, None]
        return np.ascontiguousarray(v, dtype=np.float32)
    u = np.linspace(-1.0, 1.0, n, dtype=np.float32)
    x, y, z = u[:, None, None], u[None, :, None], u[None, None, :]
    r = np.sqrt(x * x + y * y + z * z)
    return (0.8 - r + 0.05 * np.sin(8 * x) * np.sin(8 * y) * np.sin(8 * z)).astype(np.float32)


def same_surface_formula(n: int, kind: str):
    """The volume's function as a formula over the volume's box and grid: the mesher without
    sampling, for reference."""
    if kind == "gyroid":
        return dict(expr="sin(x)*cos(y)+sin(y)*cos(z)+sin(z)*cos(x)", box=[0.0] * 3 + [4.0 * np.pi] * 3, cells=n - 1)
    return dict(expr="0.8-sqrt(x*x+y*y+z*z)+0.05*sin(8*x)*sin(8*y)*sin(8*z)", box=[-1.0] * 3 + [1.0] * 3, cells=n - 1)


def time_call(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--size", type=int, default=256, help="samples per axis (default 256)")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each (default 3); the median is reported")
    ap.add_argument("--threads", type=int, default=None, help="qelcuda worker threads (default: all)")
    ap.add_argument("--volume", choices=["gyroid", "sphere"], nargs="+", default=["gyroid", "sphere"])
    args = ap.parse_args()

    workers = args.threads or int(os.environ.get("QELCU_HOST_THREADS", 0)) or os.cpu_count()
    print(f"qelcuda {qelcuda.__version__} on {workers} workers; skimage.measure.marching_cubes; "
          f"{args.size}^3 float32, median of {args.repeat}")
    for kind in args.volume:
        v = make_volume(args.size, kind)
        level = 0.0
        ours = lambda: qelcuda.mesh(volume=v, level=level, weld=True, threads=args.threads)
        theirs = lambda: measure.marching_cubes(v, level)
        ours()  # first calls pay for thread starts and page faults, not for meshing
        theirs()
        times = {"qelcuda": [], "skimage": []}
        sizes = {}
        for r in range(args.repeat):
            order = [("qelcuda", ours), ("skimage", theirs)]
            if r % 2 == 1:
                order.reverse()
            for name, fn in order:
                seconds, out = time_call(fn)
                times[name].append(seconds)
                sizes[name] = (len(out[0]), len(out[1]))
        med = {k: statistics.median(t) for k, t in times.items()}
        for name in ("qelcuda", "skimage"):
            nv, nf = sizes[name]
            runs = ", ".join(f"{t:.3f}" for t in times[name])
            print(f"{kind:7s} {name:8s} {med[name]:8.3f} s  ({runs})  {nv} vertices, {nf} faces")
        print(f"{kind:7s} skimage / qelcuda = {med['skimage'] / med['qelcuda']:.1f}x")
        formula = same_surface_formula(args.size, kind)
        seconds = statistics.median(
            time_call(lambda: qelcuda.mesh(**formula, weld=True, threads=args.threads))[0] for _ in range(args.repeat)
        )
        print(f"{kind:7s} for reference, the same function as a formula (no samples): {seconds:.3f} s, "
              f"skimage / that = {med['skimage'] / seconds:.1f}x")


if __name__ == "__main__":
    main()
