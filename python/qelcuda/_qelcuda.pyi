"""The extension behind the qelcuda package; use the package's functions."""

from typing import List, Optional, Sequence, Tuple, Union

import numpy as np

version: str

class Request:
    def __init__(
        self,
        *,
        field: Optional[str] = None,
        params: Optional[Sequence[Tuple[str, float]]] = None,
        expr: Optional[str] = None,
        volume_file: Optional[str] = None,
        volume: Optional[np.ndarray] = None,
        spacing: Sequence[float] = (1.0, 1.0, 1.0),
        origin: Sequence[float] = (0.0, 0.0, 0.0),
        level: Optional[float] = None,
        box: Optional[Sequence[float]] = None,
        cells: Optional[Sequence[int]] = None,
        weld: bool = False,
        orient: str = "inward",
        threads: Optional[int] = None,
        method: str = "cubes",
    ) -> None: ...

def mesh(args: Request) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]: ...
def area(args: Request) -> float: ...
def write_soup(path: str, format: str, threads: Optional[int], triangles: np.ndarray) -> None: ...
def write_indexed(path: str, format: str, threads: Optional[int], vertices: np.ndarray, faces: np.ndarray) -> None: ...
def field_table() -> List[Tuple[str, str, List[Tuple[str, str, float, float, float, bool, bool]]]]: ...
def field_list_text() -> str: ...
