"""The module makes the triangles qelcu_mesh makes for the same inputs: the same file bytes."""

import numpy as np
import pytest

import qelcuda
from conftest import sphere_volume

# (keyword arguments of mesh, the same inputs as qelcu_mesh options)
FIELD_CASES = {
    "default sphere": (dict(cells=20), ["--cells", "20"]),
    "sphere level, box, uneven cells": (
        dict(level=0.3, box=(-1, -0.9, -0.8, 1, 0.9, 0.8), cells=(17, 19, 23)),
        ["--level", "0.3", "--box", "-1,-0.9,-0.8,1,0.9,0.8", "--cells", "17,19,23"],
    ),
    "torus": (dict(field="torus", params={"R": 0.6, "r": 0.25}, cells=30), ["--field", "torus:R=0.6,r=0.25", "--cells", "30"]),
    "gyroid at a level": (dict(field="gyroid", level=0.1, cells=24), ["--field", "gyroid", "--level", "0.1", "--cells", "24"]),
    "mandelbulb": (
        dict(field="mandelbulb", params={"iterations": 8, "power": 8}, cells=24),
        ["--field", "mandelbulb:iterations=8,power=8", "--cells", "24"],
    ),
    "formula": (
        dict(expr="sin(3*x)*cos(2*y)+z*z-0.2", box=[-1.5] * 3 + [1.5] * 3, cells=21),
        ["--expr", "sin(3*x)*cos(2*y)+z*z-0.2", "--box", "-1.5,-1.5,-1.5,1.5,1.5,1.5", "--cells", "21"],
    ),
}


def same_bytes(a, b) -> bool:
    return a.read_bytes() == b.read_bytes()


@pytest.mark.parametrize("case", sorted(FIELD_CASES))
@pytest.mark.parametrize("fmt", ["binary", "ascii"])
@pytest.mark.parametrize("method", ["tets", "cubes"])
def test_soup_is_the_programs(case, fmt, method, qelcu_mesh, tmp_path):
    kwargs, options = FIELD_CASES[case]
    theirs, ours = tmp_path / "cli.stl", tmp_path / "module.stl"
    run = qelcu_mesh(*options, "--method", method, "--format", fmt, "--out", str(theirs))
    assert run.returncode == 0, run.stderr
    soup = qelcuda.mesh(**kwargs, weld=False, method=method)
    assert soup.dtype == np.float32 and soup.ndim == 3 and soup.shape[1:] == (3, 3)
    assert len(soup) > 0
    qelcuda.write(ours, soup, format=fmt)
    assert same_bytes(theirs, ours)


@pytest.mark.parametrize("case", sorted(FIELD_CASES))
@pytest.mark.parametrize("orient", ["inward", "outward"])
@pytest.mark.parametrize("method", ["tets", "cubes"])
def test_welded_mesh_is_the_programs(case, orient, method, qelcu_mesh, cli_welds, tmp_path):
    if not cli_welds:
        pytest.skip("this qelcu_mesh has no --weld")
    kwargs, options = FIELD_CASES[case]
    theirs, ours = tmp_path / "cli.ply", tmp_path / "module.ply"
    run = qelcu_mesh(*options, "--method", method, "--weld", "--orient", orient, "--format", "ply", "--out", str(theirs))
    assert run.returncode == 0, run.stderr
    vertices, faces = qelcuda.mesh(**kwargs, orient=orient, method=method)
    qelcuda.write(ours, vertices, faces)
    assert same_bytes(theirs, ours)


@pytest.mark.parametrize("method", ["tets", "cubes"])
def test_area_is_the_figure_the_program_prints(method, qelcu_mesh, tmp_path):
    kwargs, options = FIELD_CASES["torus"]
    run = qelcu_mesh(*options, "--method", method, "--out", str(tmp_path / "t.stl"))
    assert run.returncode == 0, run.stderr
    printed = [line for line in run.stdout.splitlines() if line.startswith("area=")]
    area = qelcuda.area(**kwargs, method=method)
    assert printed == ["area=%1.3f" % area]
    # 4 pi^2 R r within the grid's discretisation error (marching cubes' is 1.1% under at 30
    # cells, as scikit-image's on the same samples).
    assert area == pytest.approx(4 * np.pi**2 * 0.6 * 0.25, rel=0.01 if method == "tets" else 0.015)


# Volumes as .npy files in several dtypes and orders; the module takes the same array.
VOLUME_CASES = {
    "float32 C": (np.float32, "C", []),
    "float64 Fortran": (np.float64, "F", []),
    "int16 C at a level": (np.int16, "C", ["--level", "20"]),
    "uint8 Fortran, own box and cells": (np.uint8, "F", ["--box", "-3,-2,-1,30,25,20", "--cells", "15,16,17"]),
}


def volume_of(dtype, order):
    v = sphere_volume((24, 22, 20))
    if np.issubdtype(dtype, np.integer):
        v = np.round((v + 2.0) * 30.0)  # whole numbers from 0 to 90, exact in every dtype
    return np.asarray(v, dtype=dtype, order=order)


def mesh_kwargs(options):
    out = {}
    for flag, value in zip(options[::2], options[1::2]):
        if flag == "--level":
            out["level"] = float(value)
        elif flag == "--box":
            out["box"] = [float(b) for b in value.split(",")]
        elif flag == "--cells":
            out["cells"] = [int(c) for c in value.split(",")]
    return out


@pytest.mark.parametrize("case", sorted(VOLUME_CASES))
def test_volume_is_the_programs(case, qelcu_mesh, tmp_path):
    dtype, order, options = VOLUME_CASES[case]
    v = volume_of(dtype, order)
    npy = tmp_path / "v.npy"
    np.save(npy, v)
    theirs = tmp_path / "cli.stl"
    run = qelcu_mesh("--volume", str(npy), *options, "--format", "binary", "--out", str(theirs))
    assert run.returncode == 0, run.stderr
    for source in (v, npy):  # the array, and the file read as the program reads it
        ours = tmp_path / "module.stl"
        soup = qelcuda.mesh(volume=source, **mesh_kwargs(options), weld=False)
        assert len(soup) > 0
        qelcuda.write(ours, soup, format="binary")
        assert same_bytes(theirs, ours), source if isinstance(source, type(npy)) else "array"


def test_volume_spacing_and_origin_are_the_files(qelcu_mesh, tmp_path):
    # A NRRD file carries spacings and an origin; the module is given the same as arguments.
    v = sphere_volume((20, 18, 16))
    spacing, origin = (0.5, 0.25, 2.0), (1.0, -2.0, 3.5)
    nrrd = tmp_path / "v.nrrd"
    header = (
        "NRRD0004\ntype: float\ndimension: 3\nspace: right-anterior-superior\nsizes: 20 18 16\n"
        "space directions: (0.5,0,0) (0,0.25,0) (0,0,2)\nspace origin: (1,-2,3.5)\n"
        "endian: little\nencoding: raw\n\n"
    )
    nrrd.write_bytes(header.encode() + v.astype("<f4").tobytes(order="F"))  # x varies fastest
    theirs, ours = tmp_path / "cli.stl", tmp_path / "module.stl"
    run = qelcu_mesh("--volume", str(nrrd), "--format", "binary", "--out", str(theirs))
    assert run.returncode == 0, run.stderr
    qelcuda.write(ours, qelcuda.mesh(volume=v, spacing=spacing, origin=origin, weld=False), format="binary")
    assert same_bytes(theirs, ours)


def test_a_tall_grid_is_meshed_whole(qelcu_mesh, cli_welds, tmp_path):
    # qelcu_mesh --stream --memory 1 cuts these cells into 9 slabs, each with its own tetrahedral
    # triangle order; the module meshes the whole grid at once, as qelcu_mesh does without --stream.
    if not cli_welds:
        pytest.skip("this qelcu_mesh has no --weld")
    kwargs = dict(cells=(40, 36, 800), box=(-1, -1, -1, 1, 1, 1), method="tets")
    options = ["--cells", "40,36,800", "--box", "-1,-1,-1,1,1,1", "--no-area", "--method", "tets"]
    for fmt, name in (("binary", "m.stl"), ("ply", "m.ply")):
        theirs, streamed, ours = tmp_path / f"cli.{name}", tmp_path / f"stream.{name}", tmp_path / name
        assert qelcu_mesh(*options, "--format", fmt, "--out", str(theirs)).returncode == 0
        assert qelcu_mesh(*options, "--format", fmt, "--stream", "--memory", "1", "--out", str(streamed)).returncode == 0
        if fmt == "binary":
            qelcuda.write(ours, qelcuda.mesh(**kwargs, weld=False), format=fmt)
        else:
            qelcuda.write(ours, *qelcuda.mesh(**kwargs))
        assert same_bytes(theirs, ours)
        assert not same_bytes(streamed, ours), "the slabs' order is the whole grid's: the case shows nothing"


# The masks, ties and NaN domains of real data: the module's bytes are the tool's on each.
def block_mask():
    v = np.zeros((4, 4, 4), dtype=np.uint8)
    v[1:3, 1:3, 1:3] = 1
    return v


SOUND_CASES = {
    "2x2x2 block at 0.5": (lambda: block_mask(), dict(level=0.5), ["--level", "0.5"]),
    "random mask at 0.5": (
        lambda: np.random.default_rng(11).integers(0, 2, size=(10, 9, 8), dtype=np.uint8),
        dict(level=0.5),
        ["--level", "0.5"],
    ),
    "mask at its maximum": (lambda: block_mask(), dict(level=1.0), ["--level", "1"]),
    "plane x through lattice points": (None, dict(expr="x", box=[-1] * 3 + [1] * 3, cells=16),
                                       ["--expr", "x", "--box", "-1,-1,-1,1,1,1", "--cells", "16"]),
    "sqrt(x)-0.55, NaN for x < 0": (None, dict(expr="sqrt(x)-0.55", box=[-1] * 3 + [1] * 3, cells=16),
                                    ["--expr", "sqrt(x)-0.55", "--box", "-1,-1,-1,1,1,1", "--cells", "16"]),
}


@pytest.mark.parametrize("case", sorted(SOUND_CASES))
@pytest.mark.parametrize("method", ["tets", "cubes"])
def test_masks_ties_and_nan_are_the_programs(case, method, qelcu_mesh, tmp_path):
    make, kwargs, options = SOUND_CASES[case]
    if make is not None:
        volume = make()
        np.save(tmp_path / "v.npy", volume)
        kwargs = dict(kwargs, volume=volume)
        options = ["--volume", str(tmp_path / "v.npy"), *options]
    for fmt, name in (("binary", "m.stl"), ("ply", "m.ply")):
        theirs, ours = tmp_path / f"cli.{name}", tmp_path / name
        run = qelcu_mesh(*options, "--method", method, "--format", fmt, "--out", str(theirs))
        assert run.returncode == 0, run.stderr
        if fmt == "binary":
            qelcuda.write(ours, qelcuda.mesh(**kwargs, weld=False, method=method), format=fmt)
        else:
            qelcuda.write(ours, *qelcuda.mesh(**kwargs, method=method))
        assert same_bytes(theirs, ours), f"{fmt} differs"
