"""Shared fixtures: the qelcu_mesh program the module is checked against, and small volumes."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _program() -> pathlib.Path:
    given = os.environ.get("QELCU_MESH")
    return pathlib.Path(given) if given else ROOT / "build" / "host-release" / "qelcu_mesh"


@pytest.fixture(scope="session")
def qelcu_mesh():
    """Runs qelcu_mesh with the given options; returns the completed process (text output)."""
    program = _program()
    if not program.is_file():
        pytest.fail(f"qelcu_mesh not found at {program}: build it, or set QELCU_MESH")

    def run(*args: str) -> subprocess.CompletedProcess:
        return subprocess.run([str(program), *args], capture_output=True, text=True, check=False)

    return run


@pytest.fixture(scope="session")
def cli_welds(qelcu_mesh, tmp_path_factory) -> bool:
    """Whether this qelcu_mesh has --weld (the indexed formats need it)."""
    out = tmp_path_factory.mktemp("probe") / "probe.ply"
    return qelcu_mesh("--cells", "4", "--weld", "--format", "ply", "--out", str(out)).returncode == 0


def sphere_volume(shape=(40, 36, 32), radius=0.7, dtype=np.float32) -> np.ndarray:
    """1 - |p|^2 / radius^2 sampled over [-1, 1] on each axis, axis 0 as x."""
    axes = [np.linspace(-1.0, 1.0, n) for n in shape]
    x, y, z = np.meshgrid(*axes, indexing="ij")
    return (1.0 - (x * x + y * y + z * z) / (radius * radius)).astype(dtype)
