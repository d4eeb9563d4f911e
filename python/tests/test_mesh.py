"""Meshes from the module: closed and oriented where they should be, volumes read as laid out,
the same triangles on every worker count, and the GIL released while meshing."""

import threading
import time
import tracemalloc

import numpy as np
import pytest
import trimesh

import qelcuda
from conftest import sphere_volume


def edge_counts(faces: np.ndarray) -> np.ndarray:
    """How many faces share each undirected edge."""
    edges = np.sort(np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]]), axis=1)
    _, counts = np.unique(edges, axis=0, return_counts=True)
    return counts


def signed_volume(vertices: np.ndarray, faces: np.ndarray) -> float:
    a, b, c = (vertices[faces[:, k]].astype(np.float64) for k in range(3))
    return float(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0)


def check_closed(vertices, faces, euler):
    assert vertices.dtype == np.float32 and vertices.shape[1] == 3
    assert faces.dtype == np.int32 and faces.shape[1] == 3
    assert faces.min() >= 0 and faces.max() < len(vertices)
    assert np.all(edge_counts(faces) == 2), "an edge not shared by exactly two faces"
    assert np.all((faces[:, 0] != faces[:, 1]) & (faces[:, 1] != faces[:, 2]) & (faces[:, 0] != faces[:, 2]))
    nedges = 3 * len(faces) // 2
    assert len(vertices) - nedges + len(faces) == euler
    assert len(np.unique(faces)) == len(vertices), "a vertex that no face uses"


CLOSED_CASES = {
    # (mesh arguments, Euler characteristic, exact volume)
    "default sphere": (dict(cells=40), 2, 4 / 3 * np.pi * 0.5**1.5),
    "surface through sample points": (dict(box=(-1, -1, -1, 1, 1, 1), cells=8, level=0.25), 2, 4 / 3 * np.pi * 0.125),
    "torus": (dict(field="torus", params={"R": 0.6, "r": 0.25}, cells=60), 0, 2 * np.pi**2 * 0.6 * 0.25**2),
    "numpy volume": (
        dict(volume=sphere_volume((48, 44, 40)), level=0.0, spacing=(2 / 47, 2 / 43, 2 / 39), origin=-1.0),
        2,
        4 / 3 * np.pi * 0.7**3,
    ),
}


@pytest.mark.parametrize("case", sorted(CLOSED_CASES))
def test_welded_meshes_are_closed_and_outward(case):
    kwargs, euler, exact = CLOSED_CASES[case]
    vertices, faces = qelcuda.mesh(**kwargs)
    check_closed(vertices, faces, euler)
    tolerance = 0.25 if case == "surface through sample points" else 0.03
    assert signed_volume(vertices, faces) == pytest.approx(exact, rel=tolerance)
    inward_vertices, inward_faces = qelcuda.mesh(**kwargs, orient="inward")
    assert np.array_equal(inward_vertices, vertices)
    assert np.array_equal(inward_faces, faces[:, [1, 0, 2]])


@pytest.mark.parametrize("case", sorted(CLOSED_CASES))
def test_trimesh_reads_a_watertight_mesh(case, tmp_path):
    kwargs, euler, exact = CLOSED_CASES[case]
    vertices, faces = qelcuda.mesh(**kwargs)
    for name in ("m.ply", "m.obj"):
        qelcuda.write(tmp_path / name, vertices, faces)
        m = trimesh.load(tmp_path / name, process=False, force="mesh")
        assert len(m.vertices) == len(vertices) and len(m.faces) == len(faces)
        assert np.array_equal(np.asarray(m.faces), faces)
        assert m.is_watertight and m.is_winding_consistent
        assert m.euler_number == euler
        assert m.volume > 0
    # PLY holds the float32 coordinates themselves.
    assert np.array_equal(np.asarray(trimesh.load(tmp_path / "m.ply", process=False).vertices, np.float32), vertices)


def test_a_surface_cut_by_the_box_has_its_boundary_on_the_box():
    vertices, faces = qelcuda.mesh(box=(-1, -1, 0, 1, 1, 1), cells=(30, 30, 15))
    counts_by_edge = {}
    for f in faces:
        for a, b in ((f[0], f[1]), (f[1], f[2]), (f[2], f[0])):
            key = (min(a, b), max(a, b))
            counts_by_edge[key] = counts_by_edge.get(key, 0) + 1
    assert set(counts_by_edge.values()) == {1, 2}
    border = {v for (a, b), n in counts_by_edge.items() if n == 1 for v in (a, b)}
    assert np.all(vertices[sorted(border), 2] == 0.0)


def test_soup_triangles_are_the_welded_faces():
    # No sample lies on the torus here, so no triangle collapses: the welded faces are the soup's
    # triangles in the same order, corners equal up to the rounding of the interpolation order.
    soup = qelcuda.mesh(field="torus", cells=30, weld=False)
    vertices, faces = qelcuda.mesh(field="torus", cells=30)
    assert soup.shape == (len(faces), 3, 3)
    assert np.abs(vertices[faces] - soup).max() <= 2.5e-7
    inward = qelcuda.mesh(field="torus", cells=30, weld=False, orient="inward")
    assert np.array_equal(soup, inward[:, [1, 0, 2], :])


def test_volume_axes_spacing_and_origin():
    # A ball off centre at sample (30, 6, 3) of a (40, 12, 8) volume: axis 0 is x.
    idx = np.indices((40, 12, 8)).astype(np.float32)
    centre = np.array([30.0, 6.0, 3.0], np.float32)[:, None, None, None]
    v = 3.0 - np.sqrt(((idx - centre) ** 2).sum(axis=0))
    spacing, origin = np.array([0.5, 2.0, 1.5]), np.array([10.0, -4.0, 1.0])
    vertices, faces = qelcuda.mesh(volume=v, level=0.0, spacing=spacing, origin=origin)
    check_closed(vertices, faces, 2)
    expected_centre = origin + np.array([30.0, 6.0, 3.0]) * spacing
    assert np.allclose((vertices.min(0) + vertices.max(0)) / 2, expected_centre, atol=0.05 * spacing.max())
    assert np.allclose(vertices.max(0) - vertices.min(0), 6.0 * spacing, rtol=0.05)


DTYPES = [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64, np.float16, np.float64, np.bool_]


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("order", ["C", "F"])
def test_every_dtype_and_order_meshes_its_values(dtype, order):
    v = sphere_volume((20, 18, 16))
    if dtype == np.bool_:
        v = v > 0
    elif np.issubdtype(dtype, np.integer):
        v = np.round((v + 2.0) * 30.0)
    typed = np.asarray(v, dtype=dtype, order=order)
    reference = np.ascontiguousarray(typed, dtype=np.float32)
    ours = qelcuda.mesh(volume=typed, weld=False)
    assert len(ours) > 0
    assert np.array_equal(ours, qelcuda.mesh(volume=reference, weld=False))


def test_strided_and_reversed_views_mesh_their_values():
    base = sphere_volume((41, 38, 36))
    for view in (base[::2, 1::3, :], base[::-1, :, ::-2], base.transpose(2, 0, 1)):
        assert np.array_equal(qelcuda.mesh(volume=view, weld=False),
                              qelcuda.mesh(volume=np.ascontiguousarray(view), weld=False))


def test_float32_volume_is_not_copied():
    v = sphere_volume((96, 96, 96))  # 3.5 MB
    qelcuda.mesh(volume=v, cells=8)  # warm up
    tracemalloc.start()
    try:
        qelcuda.mesh(volume=v, cells=8)
        _, f32_peak = tracemalloc.get_traced_memory()
        tracemalloc.reset_peak()
        qelcuda.mesh(volume=v.astype(np.float64), cells=8)
        _, f64_peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert f32_peak < v.nbytes / 4
    assert f64_peak > v.nbytes  # the float64 copy and its float32 conversion are seen


def test_same_triangles_on_every_worker_count():
    kwargs = dict(field="gyroid", cells=40)
    welded = [qelcuda.mesh(**kwargs, threads=n) for n in (1, 2, 7)]
    soups = [qelcuda.mesh(**kwargs, threads=n, weld=False) for n in (1, 3)]
    welded.append(qelcuda.mesh(**kwargs))
    for v, f in welded[1:]:
        assert np.array_equal(v, welded[0][0]) and np.array_equal(f, welded[0][1])
    assert np.array_equal(soups[0], soups[1])
    assert qelcuda.area(**kwargs, threads=1) == qelcuda.area(**kwargs)


def test_an_empty_mesh_has_empty_arrays(tmp_path):
    vertices, faces = qelcuda.mesh(level=-1.0)  # the sphere level - |p|^2 is negative everywhere
    assert vertices.shape == (0, 3) and faces.shape == (0, 3)
    assert qelcuda.mesh(level=-1.0, weld=False).shape == (0, 3, 3)
    assert qelcuda.area(level=-1.0) == 0.0
    qelcuda.write(tmp_path / "empty.ply", vertices, faces)
    assert b"element vertex 0\n" in (tmp_path / "empty.ply").read_bytes()


def test_arrays_outlive_nothing_and_are_writable():
    vertices, faces = qelcuda.mesh(cells=10)
    soup = qelcuda.mesh(cells=10, weld=False)
    copy_v, copy_f, copy_s = vertices.copy(), faces.copy(), soup.copy()
    del faces
    for _ in range(3):
        qelcuda.mesh(cells=30)
    assert np.array_equal(vertices, copy_v)
    assert np.array_equal(soup, copy_s)
    vertices *= 2.0  # the caller's to change
    assert np.array_equal(vertices, 2.0 * copy_v)
    assert copy_f.dtype == np.int32


@pytest.mark.parametrize("nvertices, dtype", [(10, np.int32), (2**31 - 1, np.int32), (2**31, np.int64), (2**32 - 1, np.int64)])
def test_face_index_type_follows_the_vertex_count(nvertices, dtype):
    raw = np.array([[0, 5, min(nvertices, 2**32) - 1]], dtype=np.uint32)
    out = qelcuda._index_array(raw, nvertices)
    assert out.dtype == dtype
    assert out.tolist() == [[0, 5, min(nvertices, 2**32) - 1]]


def test_the_gil_is_released_while_meshing():
    ticks = []
    done = threading.Event()
    span = {}

    def work():
        t0 = time.perf_counter()
        qelcuda.mesh(cells=220, threads=2, method="tets")
        span["seconds"] = time.perf_counter() - t0
        done.set()

    worker = threading.Thread(target=work)
    worker.start()
    while not done.is_set():
        ticks.append(time.perf_counter())
        time.sleep(0.001)
    worker.join()
    assert span["seconds"] > 0.1
    gaps = np.diff(ticks)
    assert gaps.max() < span["seconds"] / 3, "the main thread was held for most of the run"


def test_concurrent_calls_give_the_serial_results():
    cases = [dict(field="torus", cells=50), dict(expr="x*x+y*y+z*z-0.4", cells=45), dict(volume=sphere_volume(), level=0.2)]
    serial = [qelcuda.mesh(**c) for c in cases]
    results = [None] * (2 * len(cases))

    def run(i):
        results[i] = qelcuda.mesh(**cases[i % len(cases)], threads=1 + i % 3)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, (v, f) in enumerate(results):
        sv, sf = serial[i % len(cases)]
        assert np.array_equal(v, sv) and np.array_equal(f, sf)
