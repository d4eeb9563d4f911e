"""The module under hostile or unlucky use: Ctrl-C during a run, faces changed by another thread
while they are written, and strings with NUL characters."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import qelcuda

# Runs of some seconds on one core (the mandelbulb's cells take hundreds of field steps each).
LONG_RUNS = {
    "welded mesh": lambda: qelcuda.mesh("mandelbulb", cells=250),
    "soup": lambda: qelcuda.mesh("mandelbulb", cells=250, weld=False),
    "area": lambda: qelcuda.area("mandelbulb", cells=250),
}


@pytest.mark.parametrize("case", sorted(LONG_RUNS))
def test_ctrl_c_stops_a_run_within_half_a_second(case):
    before = qelcuda.mesh("torus", cells=24)
    sent = {}

    def interrupt():
        sent["at"] = time.perf_counter()
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.3, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            LONG_RUNS[case]()
        latency = time.perf_counter() - sent["at"]
    finally:
        timer.cancel()
    assert latency < 0.5, f"KeyboardInterrupt {latency:.3f} s after SIGINT"
    # The next run works and makes what it made before.
    after = qelcuda.mesh("torus", cells=24)
    assert all(np.array_equal(a, b) for a, b in zip(before, after))


def test_ctrl_c_while_waiting_for_another_threads_run():
    # The main thread waits for the run of another thread to end before its own may start; a
    # SIGINT meanwhile interrupts the wait, and the other run is left to finish.
    other = {}
    worker = threading.Thread(
        target=lambda: other.setdefault("area", qelcuda.area("mandelbulb", cells=40, threads=1, method="tets")))
    worker.start()
    time.sleep(0.2)
    sent = {}

    def interrupt():
        sent["at"] = time.perf_counter()
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.2, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            qelcuda.area("mandelbulb", cells=40, method="tets")
        latency = time.perf_counter() - sent["at"]
        running = worker.is_alive()
    finally:
        timer.cancel()
        worker.join()
    assert running, "the other run ended before the interrupt: make it longer"
    assert latency < 0.5
    assert other["area"] == qelcuda.area("mandelbulb", cells=40, method="tets")


def run_script(body: str) -> subprocess.CompletedProcess:
    """Runs body in a fresh interpreter, so that a crash is a failed test, not a lost session."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(body)], capture_output=True, text=True, timeout=120)


def test_write_survives_faces_changed_by_another_thread():
    # Another thread points faces far beyond the vertices and back while they are written: each
    # write succeeds or is refused (ValueError), and none reads outside the vertices.
    run = run_script(
        """
        import threading, numpy as np, qelcuda, tempfile, os
        v, f = qelcuda.mesh(cells=60)
        f = f.astype(np.uint32)
        good = f[-1000:].copy()
        stop = False
        def scribble():
            while not stop:
                f[-1000:] = 4000000000
                f[-1000:] = good
        t = threading.Thread(target=scribble)
        t.start()
        outcomes = set()
        try:
            with tempfile.TemporaryDirectory() as d:
                for i in range(300):
                    try:
                        qelcuda.write(os.path.join(d, "m.stl"), v, f, format="binary")
                        outcomes.add("written")
                    except ValueError as e:
                        assert "faces refer to vertices outside" in str(e), e
                        outcomes.add("refused")
        finally:
            stop = True
            t.join()
        print(sorted(outcomes))
        """
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() in ("['written']", "['refused']", "['refused', 'written']")


# (mesh arguments with a NUL in a string, a part of the message)
NUL_STRINGS = {
    "formula": (dict(expr="0.5-x*x-y*y-z*z\0+1000"), "--expr: a NUL character at column 16"),
    "field": (dict(field="torus\0junk"), "--field: the text holds a NUL character"),
    "volume file": (dict(volume="b.npy\0.nii"), "--volume: the file name holds a NUL character"),
    "winding": (dict(orient="inward\0"), "--orient: the name holds a NUL character"),
}


@pytest.mark.parametrize("case", sorted(NUL_STRINGS))
def test_strings_with_nul_are_refused(case):
    kwargs, message = NUL_STRINGS[case]
    with pytest.raises(ValueError) as raised:
        qelcuda.mesh(**kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("name, fmt", [("m.ply\0.stl", None), ("m.ply", "ply\0"), ("m\0.ply", "ply")])
def test_write_refuses_nul_in_the_path_or_format(name, fmt, tmp_path):
    vertices, faces = qelcuda.mesh(cells=8)
    with pytest.raises(ValueError) as raised:
        qelcuda.write(str(tmp_path / name), vertices, faces, format=fmt)
    assert "NUL character" in str(raised.value)
    assert os.listdir(tmp_path) == []
