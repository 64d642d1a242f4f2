"""Nivelux's enhancement of eye-fundus photographs for numpy arrays."""

import os
from typing import Optional, TypedDict, Union

import numpy as np
import numpy.typing as npt

__version__: str

# "from" is a keyword, hence the functional form.
Slider = TypedDict("Slider", {"from": float, "to": float, "step": float, "default": float})

class _Settings(TypedDict):
    p: Slider
    q: Slider
    K: Slider
    clahe_clips: tuple[float, ...]
    clahe_grid: int

settings: _Settings

# uint8, uint16, float32 or float64; H x W or H x W x C (C from 1 to 4), BGR order.
Image = npt.NDArray[Union[np.uint8, np.uint16, np.float32, np.float64]]
PathLike = Union[str, os.PathLike[str]]

def restore(image: Image, p: float = 0.34, q: float = 0.6, K: float = 0.04) -> Image:
    """The frequency-domain restoration of `image`, at its own depth and channels."""

def clahe(image: Image, clip: float) -> Image:
    """The lightness CLAHE of a BGR (or grey) picture at one of settings["clahe_clips"]."""

def enhance(
    image: Image,
    p: float = 0.34,
    q: float = 0.6,
    K: float = 0.04,
    clahe: Optional[float] = None,
) -> Image:
    """The picture the window saves and nivelux-batch writes for `image`."""

def read(path: PathLike) -> Image:
    """The picture of an image file as the programs read it; a multi-frame DICOM file's first."""

def write(
    path: PathLike,
    image: Image,
    source: Optional[PathLike] = None,
    settings: Optional[dict[str, Optional[float]]] = None,
) -> None:
    """Saves `image` as the programs save, with the metadata of `source` and a record of `settings`."""
