"""Refused inputs raise ValueError with qelcu_mesh's messages; write writes every format."""

import os

import numpy as np
import pytest
import trimesh

import qelcuda
from conftest import sphere_volume

# (mesh arguments, the same inputs for qelcu_mesh, the message)
CLI_REFUSALS = {
    "no cells": (dict(cells=0), ["--cells", "0"], "--cells: counts must be at least 1, not 0"),
    "two counts": (dict(cells=(4, 5)), ["--cells", "4,5"], "--cells takes N or NX,NY,NZ, not '4,5'"),
    "box inside out": (dict(box=(1, 0, 0, 0, 1, 1)), ["--box", "1,0,0,0,1,1"], "--box: the x minimum must be below the maximum"),
    "box of five": (dict(box=(0, 0, 0, 1, 1)), ["--box", "0,0,0,1,1"], "--box takes six numbers XMIN,YMIN,ZMIN,XMAX,YMAX,ZMAX, not '0,0,0,1,1'"),
    "level not finite": (dict(level=float("nan")), ["--level", "nan"], "--level: 'nan' is not a finite number"),
    "unknown field": (dict(field="cube"), ["--field", "cube"], None),
    "parameter out of range": (dict(field="torus", params={"r": -1}), ["--field", "torus:r=-1"], None),
    "unknown parameter": (dict(field="torus", params={"q": 1}), ["--field", "torus:q=1"], "--field: torus: unknown parameter 'q' (parameters: R, r)"),
    "fractional iterations": (dict(field="mandelbulb", params={"iterations": 2.5}), ["--field", "mandelbulb:iterations=2.5"], None),
    "unknown name": (dict(expr="x+w"), ["--expr", "x+w"], "--expr: unknown name 'w' at column 3"),
    "unbalanced": (dict(expr="(x"), ["--expr", "(x"], "--expr: unbalanced parenthesis at column 1"),
    "argument count": (dict(expr="sin(x,y)"), ["--expr", "sin(x,y)"], None),
    "empty formula": (dict(expr=""), ["--expr", ""], "--expr: empty formula"),
    "orientation": (dict(orient="up"), ["--orient", "up"], "--orient must be inward or outward, not 'up'"),
    "no threads": (dict(threads=0), ["--threads", "0"], "--threads takes a count from 1 to 4096"),
    "grid too large": (dict(cells=(2**25, 1, 1)), ["--cells", "33554432,1,1"], None),
    "missing volume file": (dict(volume="/nonexistent/v.npy"), ["--volume", "/nonexistent/v.npy"], None),
}


@pytest.mark.parametrize("case", sorted(CLI_REFUSALS))
def test_refusals_carry_the_programs_message(case, qelcu_mesh, tmp_path):
    kwargs, options, message = CLI_REFUSALS[case]
    run = qelcu_mesh(*options, "--out", str(tmp_path / "never.stl"))
    assert run.returncode == 2
    line = run.stderr.strip().splitlines()[-1]
    assert line.startswith("qelcu_mesh: ")
    expected = line[len("qelcu_mesh: "):]
    if message is not None:
        assert expected == message
    with pytest.raises(ValueError) as raised:
        qelcuda.mesh(**kwargs)
    assert str(raised.value) == expected
    if "orient" not in kwargs:
        with pytest.raises(ValueError, match=None) as raised_area:
            qelcuda.area(**kwargs)
        assert str(raised_area.value) == expected
    assert not (tmp_path / "never.stl").exists()


SMALL = sphere_volume((6, 6, 6))

# (mesh arguments, a part of the message)
MODULE_REFUSALS = {
    "two fields": (dict(field="torus", expr="x"), "choose one of field, expr and volume"),
    "field and volume": (dict(expr="x", volume=SMALL), "choose one of field, expr and volume"),
    "params without field": (dict(params={"R": 1}), "params go with field"),
    "params not a dict": (dict(field="torus", params=[1, 2]), "params must be a dict"),
    "parameter not a number": (dict(field="torus", params={"R": "big"}), "parameter R must be a number"),
    "field not a name": (dict(field=3), "field must be the name"),
    "flat volume": (dict(volume=np.zeros((4, 4))), "volume must be a 3-D array, not 2-D"),
    "one sample thick": (dict(volume=np.zeros((1, 4, 4), np.float32)), "volume: a volume needs at least 2 samples on each axis"),
    "NaN sample": (dict(volume=np.where(np.arange(27).reshape(3, 3, 3) == 13, np.nan, 1.0)), "volume: sample (1, 1, 1) is not a finite number"),
    "complex samples": (dict(volume=np.zeros((3, 3, 3), complex)), "volume must hold real numbers"),
    "text samples": (dict(volume=np.full((3, 3, 3), "a")), "volume must hold real numbers"),
    "zero spacing": (dict(volume=SMALL, spacing=(1, 0, 1)), "spacing must be positive"),
    "spacing of two": (dict(volume=SMALL, spacing=(1, 1)), "spacing takes a number or three numbers, not 2"),
    "infinite origin": (dict(volume=SMALL, origin=(0, np.inf, 0)), "origin takes finite numbers"),
    "spacing without volume": (dict(spacing=2.0), "spacing and origin go with volume"),
    "spacing with a file": (dict(volume="v.npy", spacing=2.0), "a volume file gives its own"),
    "fractional cells": (dict(cells=(4, 4.5, 4)), "cells takes whole numbers"),
    "cells as text": (dict(cells="12"), "cells takes whole numbers"),
    "level as text": (dict(level="0.5"), "level must be a number"),
    "threads as a float": (dict(threads=2.0), "threads takes a whole number"),
    "weld not a bool": (dict(weld="yes"), "weld must be True or False"),
    "level above the samples": (dict(volume=SMALL, level=2.0), "--level 2 is outside the samples' range ["),
    "level below the samples": (dict(volume=SMALL, level=-6.0), "--level -6 is outside the samples' range ["),
}


@pytest.mark.parametrize("case", sorted(MODULE_REFUSALS))
def test_bad_arguments_raise(case):
    kwargs, message = MODULE_REFUSALS[case]
    with pytest.raises(ValueError) as raised:
        qelcuda.mesh(**kwargs)
    assert message in str(raised.value)


# (file name, format argument, what the file starts with)
FORMATS = [
    ("m.stl", None, b"solid"),
    ("m.stl", "binary", None),
    ("m.STL", "stl-binary", None),
    ("m.ply", None, b"ply\nformat binary_little_endian 1.0\n"),
    ("m.ply", "ply-ascii", b"ply\nformat ascii 1.0\n"),
    ("m.obj", None, b"v "),
    ("m.mesh", "obj", b"v "),
]


@pytest.mark.parametrize("name, fmt, head", FORMATS)
def test_write_every_format_reads_back(name, fmt, head, tmp_path):
    vertices, faces = qelcuda.mesh(field="torus", cells=24)
    path = tmp_path / name
    qelcuda.write(path, vertices, faces, format=fmt)
    data = path.read_bytes()
    if head is not None:
        assert data.startswith(head)
    else:
        assert len(data) == 84 + 50 * len(faces)
    m = trimesh.load(path, file_type=os.path.splitext(name)[1][1:].lower() if fmt != "obj" else "obj", process=False, force="mesh")
    assert len(m.faces) == len(faces)
    triangles = np.asarray(m.triangles, np.float32)
    assert np.allclose(triangles, vertices[faces], atol=1e-5)


@pytest.mark.parametrize("fmt", ["ascii", "binary"])
def test_indexed_stl_is_the_soup_of_its_faces(fmt, tmp_path):
    vertices, faces = qelcuda.mesh(cells=20)
    qelcuda.write(tmp_path / "a.stl", vertices, faces, format=fmt)
    qelcuda.write(tmp_path / "b.stl", vertices[faces], format=fmt)
    assert (tmp_path / "a.stl").read_bytes() == (tmp_path / "b.stl").read_bytes()


def test_write_takes_other_dtypes_as_float32_and_int(tmp_path):
    vertices, faces = qelcuda.mesh(cells=12)
    qelcuda.write(tmp_path / "a.ply", vertices, faces)
    qelcuda.write(tmp_path / "b.ply", vertices.astype(np.float64), faces.astype(np.uint16))
    assert (tmp_path / "a.ply").read_bytes() == (tmp_path / "b.ply").read_bytes()


# (arguments after the path, a part of the message)
WRITE_REFUSALS = {
    "unknown extension": (("m.xyz",), "cannot tell the format of"),
    "unknown format": (("m.stl", "fmt=xyz"), "--format must be ascii, binary, ply, ply-ascii or obj, not 'xyz'"),
    "soup as ply": (("m.ply", "soup"), "format ply holds an indexed mesh"),
    "index past the end": (("m.ply", "faces+1000000"), "faces refer to vertices outside"),
    "negative index": (("m.ply", "faces-1000000"), "faces refer to vertices outside"),
    "float faces": (("m.ply", "float faces"), "faces must hold vertex numbers"),
    "faces of four": (("m.ply", "quads"), "faces have the shape (F, 3)"),
    "flat soup": (("m.stl", "flat"), "a soup has the shape (F, 3, 3)"),
}


@pytest.mark.parametrize("case", sorted(WRITE_REFUSALS))
def test_write_refusals(case, tmp_path):
    (name, *how), message = WRITE_REFUSALS[case]
    vertices, faces = qelcuda.mesh(cells=8)
    how = how[0] if how else ""
    kwargs = {}
    args = (vertices, faces)
    if how == "fmt=xyz":
        kwargs["format"] = "xyz"
    elif how == "soup":
        args = (vertices[faces],)
    elif how == "faces+1000000":
        args = (vertices, faces + 1000000)
    elif how == "faces-1000000":
        args = (vertices, faces - 1000000)
    elif how == "float faces":
        args = (vertices, faces.astype(float))
    elif how == "quads":
        args = (vertices, np.zeros((2, 4), np.int32))
    elif how == "flat":
        args = (vertices,)
    with pytest.raises(ValueError) as raised:
        qelcuda.write(tmp_path / name, *args, **kwargs)
    assert message in str(raised.value)
    assert not (tmp_path / name).exists()


def test_an_unwritable_path_is_an_oserror_and_leaves_the_old_file(tmp_path):
    vertices, faces = qelcuda.mesh(cells=8)
    with pytest.raises(OSError) as raised:
        qelcuda.write(tmp_path / "no" / "such" / "dir.ply", vertices, faces)
    assert str(tmp_path / "no" / "such" / "dir.ply") in str(raised.value)
    target = tmp_path / "kept.stl"
    target.write_bytes(b"old")
    with pytest.raises(ValueError):
        qelcuda.write(target, vertices, faces + 100000)
    assert target.read_bytes() == b"old"


def test_fields_lists_the_table():
    table = qelcuda.fields()
    assert list(table) == ["sphere", "torus", "gyroid", "mandelbulb", "julia"]
    assert table["torus"] == {"R": 0.6, "r": 0.25}
    assert table["mandelbulb"]["iterations"] == 64
    # The defaults, passed back, are the defaults.
    assert np.array_equal(qelcuda.mesh("torus", params=table["torus"], cells=16, weld=False),
                          qelcuda.mesh("torus", cells=16, weld=False))
    text = qelcuda.fields_text()
    assert all(name in text for name in table)


def test_help_documents_every_argument():
    doc = qelcuda.mesh.__doc__
    for word in ("field", "params", "expr", "volume", "spacing", "origin", "level", "box", "cells", "weld", "orient", "threads", "Returns", "ValueError"):
        assert word in doc
