"""Level-set meshing by marching tetrahedra, from Python.

The zero level set of a field over a box is meshed on a grid of cells: a built-in field
(``field="torus"``), a formula in x, y and z (``expr="..."``), a sampled volume (``volume=array``)
or, with none of these, the default sphere. Meshes come back as numpy arrays::

    import qelcuda
    vertices, faces = qelcuda.mesh(volume=v, level=0.5)   # v: a 3-D numpy array
    vertices, faces = qelcuda.mesh("torus", params={"R": 0.6, "r": 0.25}, cells=200)
    qelcuda.write("torus.ply", vertices, faces)

Every run is the run of the command-line tool ``qelcu_mesh`` with the same inputs: the same
triangles, and the same messages when an input is refused (a ``ValueError``). The GIL is released
while a mesh is made, and Ctrl-C stops the run (a ``KeyboardInterrupt``, all its memory freed).
"""

from __future__ import annotations

import math
import numbers
import os
from typing import Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _qelcuda

__version__: str = _qelcuda.version

__all__ = ["mesh", "area", "write", "fields", "fields_text", "__version__"]

PathLike = Union[str, "os.PathLike[str]"]
Triple = Union[float, Sequence[float]]

_FORMATS = ("ascii", "binary", "stl", "stl-binary", "ply", "ply-ascii", "obj")
_SOUP_FORMATS = ("ascii", "binary", "stl", "stl-binary")
_EXTENSIONS = {".stl": "ascii", ".ply": "ply", ".obj": "obj"}


def _number(value: object, what: str) -> float:
    """A real number as the double the request takes (beyond a double: an infinity, refused
    later as not finite)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise ValueError(f"{what} must be a number, not {value!r}")
    try:
        return float(value)
    except OverflowError:
        return math.copysign(math.inf, value)  # type: ignore[arg-type]


def _whole(value: object, what: str) -> int:
    """A whole number within the 64 bits the request takes."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{what} takes whole numbers, not {value!r}")
    n = int(value)
    # Beyond 64 bits: qelcu_mesh's refusal of such a count, as it would word it.
    if n >= 2**63:
        raise ValueError(f"--cells: {n} is beyond a 32-bit count")
    if n < -(2**63):
        raise ValueError(f"--cells: counts must be at least 1, not {n}")
    return n


def _text(value: object, what: str) -> str:
    if not isinstance(value, str):
        raise ValueError(f"{what}, not {value!r}")
    return value


def _triple(value: Triple, what: str) -> Tuple[float, float, float]:
    """Three finite floats from a number or a sequence of three."""
    if isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)):
        values = [value] * 3
    else:
        try:
            values = list(value)  # type: ignore[arg-type]
        except TypeError:
            raise ValueError(f"{what} takes a number or three numbers, not {value!r}") from None
    if len(values) != 3:
        raise ValueError(f"{what} takes a number or three numbers, not {len(values)}")
    out = []
    for v in values:
        if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real) or not math.isfinite(float(v)):
            raise ValueError(f"{what} takes finite numbers, not {v!r}")
        out.append(float(v))
    return out[0], out[1], out[2]


def _params(params: Optional[Mapping[str, float]]):
    """The field's parameter values by name."""
    if params is None:
        return None
    if not isinstance(params, Mapping):
        raise ValueError(f"params must be a dict of parameter values, not {params!r}")
    items = []
    for key, value in params.items():
        if not isinstance(key, str):
            raise ValueError(f"parameter names are strings, not {key!r}")
        items.append((key, _number(value, f"parameter {key}")))
    return items


def _volume_array(volume: object) -> np.ndarray:
    """The samples as float32 with axis 0 as x. A float32 array with non-negative strides (C or
    Fortran order, or a view) passes as it is; others are converted into a new array."""
    v = np.asarray(volume)
    if v.ndim != 3:
        raise ValueError(f"volume must be a 3-D array, not {v.ndim}-D")
    if v.dtype == np.float32:
        if all(s >= 0 and s % v.itemsize == 0 for s in v.strides):
            return v
        return np.ascontiguousarray(v)
    if not (np.issubdtype(v.dtype, np.number) or v.dtype == np.bool_) or np.issubdtype(v.dtype, np.complexfloating):
        raise ValueError(f"volume must hold real numbers, not {v.dtype}")
    return v.astype(np.float32)


def _request(
    field: Optional[str],
    params: Optional[Mapping[str, float]],
    expr: Optional[str],
    volume: object,
    spacing: Optional[Triple],
    origin: Optional[Triple],
    level: Optional[float],
    box: Optional[Sequence[float]],
    cells: Union[int, Sequence[int], None],
    threads: Optional[int],
    **run: object,
) -> "_qelcuda.Request":
    """The request of the inputs, in typed values; the extension checks them as qelcu_mesh does."""
    given = [name for name, v in (("field", field), ("expr", expr), ("volume", volume)) if v is not None]
    if len(given) > 1:
        raise ValueError("choose one of field, expr and volume")
    if params is not None and field is None:
        raise ValueError("params go with field")
    args = dict(run)
    if field is not None:
        args["field"] = _text(field, "field must be the name of a built-in field")
        args["params"] = _params(params)
    if expr is not None:
        args["expr"] = _text(expr, "expr must be a formula in x, y and z")
    if volume is not None and isinstance(volume, (str, os.PathLike)):
        if spacing is not None or origin is not None:
            raise ValueError("spacing and origin go with a volume array; a volume file gives its own")
        args["volume_file"] = os.fspath(volume)
    elif volume is not None:
        args["volume"] = _volume_array(volume)
        if spacing is not None:
            args["spacing"] = list(_triple(spacing, "spacing"))
            if min(args["spacing"]) <= 0.0:
                raise ValueError("spacing must be positive")
        if origin is not None:
            args["origin"] = list(_triple(origin, "origin"))
    elif spacing is not None or origin is not None:
        raise ValueError("spacing and origin go with volume")
    if level is not None:
        args["level"] = _number(level, "level")
    if box is not None:
        flat = np.asarray(box, dtype=object).reshape(-1).tolist()
        args["box"] = [_number(b, "box") for b in flat]
    if cells is not None:
        if isinstance(cells, numbers.Integral) and not isinstance(cells, (bool, np.bool_)):
            args["cells"] = [_whole(cells, "cells")]
        else:
            try:
                counts = list(cells)  # type: ignore[arg-type]
            except TypeError:
                raise ValueError(f"cells takes a count or three counts, not {cells!r}") from None
            args["cells"] = [_whole(c, "cells") for c in counts]
    if threads is not None:
        if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral):
            raise ValueError(f"threads takes a whole number, not {threads!r}")
        args["threads"] = max(min(int(threads), 2**31), -1)
    return _qelcuda.Request(**args)


def _index_array(faces: np.ndarray, nvertices: int) -> np.ndarray:
    """Face indices as int32 when every vertex number fits, else as int64."""
    if nvertices <= np.iinfo(np.int32).max:
        return faces.view(np.int32)
    return faces.astype(np.int64)


def mesh(
    field: Optional[str] = None,
    params: Optional[Mapping[str, float]] = None,
    *,
    expr: Optional[str] = None,
    volume: Union[np.ndarray, PathLike, None] = None,
    spacing: Optional[Triple] = None,
    origin: Optional[Triple] = None,
    level: Optional[float] = None,
    box: Optional[Sequence[float]] = None,
    cells: Union[int, Sequence[int], None] = None,
    weld: bool = True,
    orient: str = "outward",
    threads: Optional[int] = None,
    method: str = "cubes",
) -> Union[Tuple[np.ndarray, np.ndarray], np.ndarray]:
    """Mesh the level set of a field and return it as numpy arrays.

    The field is one of (none of them: the sphere ``level - |p|^2``, level 0.5):

    field, params
        A built-in field by name, ``"sphere"``, ``"torus"``, ``"gyroid"``, ``"mandelbulb"`` or
        ``"julia"``, with parameters as a dict, e.g. ``mesh("torus", params={"R": 0.6, "r": 0.25})``
        (``qelcuda.fields()`` lists them with their defaults). Meshed where field = level (0).
    expr
        A formula in x, y, z: ``+ - * / ^``, unary minus, parentheses, sin cos tan asin acos atan
        atan2 exp log sqrt abs min max pow floor, pi and e; evaluated in float in the order
        written. Meshed where it equals level (0); positive is inside.
    volume, spacing, origin
        A 3-D array of samples (any real dtype, any order; a float32 array is used in place,
        without a copy, on CPU threads; a GPU build copies it to device memory), axis 0 as x, sample ``v[i, j, k]`` at ``origin + (i, j, k) * spacing``
        (default spacing 1, origin 0), as scikit-image orders its vertices. The solid is where the
        trilinearly interpolated value exceeds ``level`` (default: the midpoint of the sample
        range). The grid defaults to the samples' own (cells = shape - 1) and the box to their
        extent. A path to a .npy, .nii, .nii.gz, .nrrd or .nhdr file is read as qelcu_mesh reads
        it (spacing and origin then come from the file). NaN samples are refused.

    Grid and output:

    level
        The value meshed (see above).
    box
        ``(xmin, ymin, zmin, xmax, ymax, zmax)``; default ``±1.2`` (a volume: its extent).
    cells
        Cells per axis, a count or ``(nx, ny, nz)``; default 125 (a volume: its own grid).
    weld
        True (default): a watertight indexed mesh, every vertex shared by its faces. False: the
        triangle soup of the passes, each triangle with its own three corners.
    orient
        ``"outward"`` (default): normals point out of the solid, so the enclosed volume is
        positive (what STL, PLY and OBJ readers, trimesh and scikit-image expect). ``"inward"``:
        the passes' own winding, normals toward increasing field, as qelcu_mesh writes by default.
    threads
        Worker threads for this run (default: every hardware thread).
    method
        ``"cubes"`` (default): marching cubes, each crossed edge's vertex made once.
        ``"tets"``: six tetrahedra per cell, about seven times the triangles.

    Returns ``(vertices, faces)``: float32 ``(V, 3)`` and ``(F, 3)`` vertex numbers, int32 (int64
    when V exceeds 2**31 - 1). With ``weld=False``: the soup, float32 ``(F, 3, 3)``.

    Raises ValueError for refused input, with qelcu_mesh's message (e.g. ``"--expr: unknown name
    'w' at column 7"``); RuntimeError when the mesh cannot be made (memory).
    """
    if not isinstance(weld, (bool, np.bool_)):
        raise ValueError(f"weld must be True or False, not {weld!r}")
    if not isinstance(orient, str):
        raise ValueError(f"orient must be 'inward' or 'outward', not {orient!r}")
    if not isinstance(method, str):
        raise ValueError(f"method must be 'cubes' or 'tets', not {method!r}")
    request = _request(field, params, expr, volume, spacing, origin, level, box, cells, threads,
                       weld=bool(weld), orient=orient, method=method)
    result = _qelcuda.mesh(request)
    if not weld:
        return result
    vertices, faces = result
    return vertices, _index_array(faces, len(vertices))


def area(
    field: Optional[str] = None,
    params: Optional[Mapping[str, float]] = None,
    *,
    expr: Optional[str] = None,
    volume: Union[np.ndarray, PathLike, None] = None,
    spacing: Optional[Triple] = None,
    origin: Optional[Triple] = None,
    level: Optional[float] = None,
    box: Optional[Sequence[float]] = None,
    cells: Union[int, Sequence[int], None] = None,
    threads: Optional[int] = None,
    method: str = "cubes",
) -> float:
    """The surface area of the mesh that ``mesh`` makes with the same inputs.

    Summed in double; the figure ``qelcu_mesh`` prints as ``area=``. With ``method="tets"`` it is
    measured without building the mesh. Raises as ``mesh`` does.
    """
    if not isinstance(method, str):
        raise ValueError(f"method must be 'cubes' or 'tets', not {method!r}")
    return _qelcuda.area(_request(field, params, expr, volume, spacing, origin, level, box, cells, threads,
                                  method=method))


def write(
    path: PathLike,
    vertices: np.ndarray,
    faces: Optional[np.ndarray] = None,
    *,
    format: Optional[str] = None,
    threads: Optional[int] = None,
) -> None:
    """Write a mesh to a file in any format qelcu_mesh writes.

    ``write(path, vertices, faces)`` writes an indexed mesh (``(V, 3)`` vertices, ``(F, 3)``
    vertex numbers); ``write(path, soup)`` writes a soup ``(F, 3, 3)`` (STL only). ``format`` is
    ``"ascii"`` or ``"stl"`` (ASCII STL), ``"binary"`` or ``"stl-binary"`` (binary STL), ``"ply"``
    (binary little-endian), ``"ply-ascii"`` or ``"obj"``; by default it follows the extension:
    ``.stl`` ASCII STL (as qelcu_mesh), ``.ply`` binary PLY, ``.obj`` OBJ. Coordinates are written
    as float32. The file is written beside its target and renamed into place, so a failed write
    leaves no half-written file. Raises ValueError for bad arguments, OSError when the file cannot
    be written.
    """
    target = os.fspath(path)
    if not isinstance(target, str):
        raise ValueError(f"path must be a file name, not {path!r}")
    if format is None:
        ext = os.path.splitext(target)[1].lower()
        if ext not in _EXTENSIONS:
            raise ValueError(
                f"cannot tell the format of '{target}' from its extension: pass format= (one of {', '.join(_FORMATS)})"
            )
        format = _EXTENSIONS[ext]
    if not isinstance(format, str):
        raise ValueError(f"format must be one of {', '.join(_FORMATS)}, not {format!r}")
    if threads is not None:
        if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral):
            raise ValueError(f"threads takes a whole number, not {threads!r}")
        threads = max(min(int(threads), 2**31), -1)
    v = np.asarray(vertices)
    if not np.issubdtype(v.dtype, np.floating) and not np.issubdtype(v.dtype, np.integer):
        raise ValueError(f"vertices must hold real numbers, not {v.dtype}")
    v = np.ascontiguousarray(v, dtype=np.float32)
    if faces is None:
        if v.ndim != 3 or v.shape[1:] != (3, 3):
            raise ValueError(f"a soup has the shape (F, 3, 3), not {v.shape}; an indexed mesh needs faces")
        if format in _FORMATS and format not in _SOUP_FORMATS:
            raise ValueError(f"format {format} holds an indexed mesh: give vertices and faces (mesh(..., weld=True))")
        _qelcuda.write_soup(target, format, threads, v)
        return
    if v.ndim != 2 or v.shape[1] != 3:
        raise ValueError(f"vertices have the shape (V, 3), not {v.shape}")
    f = np.asarray(faces)
    if not np.issubdtype(f.dtype, np.integer):
        raise ValueError(f"faces must hold vertex numbers (integers), not {f.dtype}")
    if f.ndim != 2 or f.shape[1] != 3:
        raise ValueError(f"faces have the shape (F, 3), not {f.shape}")
    if len(v) > np.iinfo(np.uint32).max:
        raise ValueError("at most 4294967295 vertices can be written")
    if f.dtype != np.uint32:
        # Checked on the converted copy, this call's own, before uint32 could wrap a number;
        # uint32 faces the extension copies and checks itself.
        f = f.astype(np.int64)
        if f.size > 0 and (f.min() < 0 or f.max() >= len(v)):
            raise ValueError(f"faces refer to vertices outside 0 .. {len(v) - 1}")
        f = f.astype(np.uint32)
    _qelcuda.write_indexed(target, format, threads, v, np.ascontiguousarray(f))


def fields() -> dict:
    """The built-in fields: ``{name: {parameter: default}}``, in the table's order."""
    def value(default: float, integer: bool) -> Union[int, float]:
        # The float32 default as its shortest decimal, which reads back to the same float.
        return int(default) if integer else float(str(np.float32(default)))

    return {name: {p[0]: value(p[2], p[6]) for p in params} for name, _, params in _qelcuda.field_table()}


def fields_text() -> str:
    """The built-in fields with their descriptions, parameters, defaults and ranges, as
    ``qelcu_mesh --list-fields`` prints them."""
    return _qelcuda.field_list_text()
