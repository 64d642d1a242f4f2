#!/usr/bin/env python3
"""The batch enhancement as a researcher would script it, to put nivelux-batch's rate in context.

Reads every JPEG or TIFF in a folder with OpenCV (8 or 16 bits a sample), restores each channel
with numpy/scipy's real FFT through the same filter as the program (W = H / (H^2 + K/10) on
integer frequencies), optionally equalises the lightness with OpenCV's CLAHE (8 x 8 tiles, in
CIELAB), and writes each result to the output folder. One process, one photo at a time, each
transform on --workers threads (by default, as many as the cores the process may run on; scipy's
own -1 would count all of the machine's). Prints megapixels per second.

    batch_reference.py --output-dir FOLDER [--p 0.34 --q 0.60 --K 0.04 --clahe CLIP
                       --workers N] INPUT_FOLDER
"""

import argparse
import math
import os
import pathlib
import sys
import time

import numpy as np
import scipy.fft

EXTENSIONS = {".jpg", ".jpeg", ".tif", ".tiff"}


def restoration_filter(rows, cols, p, q, K):
    ratio = (1 - q) / q
    width = math.sqrt(ratio * ratio * math.gamma(1 / p) / math.gamma(3 / p))
    decay = (width / 2) ** p / 2
    v = np.abs(np.fft.fftfreq(rows) * rows)[:, None]
    u = (np.fft.rfftfreq(cols) * cols)[None, :]
    h = np.exp(-((v * v + u * u) ** p) * decay)
    return h / (h * h + K / 10)


def restore(image, w, workers):
    result = np.empty_like(image)
    top = np.iinfo(image.dtype).max
    for channel in range(image.shape[2]):
        spectrum = scipy.fft.rfft2(image[:, :, channel].astype(np.float64), workers=workers)
        spectrum *= w
        plane = scipy.fft.irfft2(spectrum, s=image.shape[:2], workers=workers)
        result[:, :, channel] = np.clip(plane, 0, top).astype(image.dtype)
    return result


def clahe(image, clip):
    """OpenCV's CLAHE on the lightness of the picture in CIELAB, its colour left as it was."""
    import cv2

    equaliser = cv2.createCLAHE(clipLimit=clip, tileGridSize=(8, 8))
    if image.dtype == np.uint8:
        lab = cv2.cvtColor(image, cv2.COLOR_BGR2LAB)
        lab[:, :, 0] = equaliser.apply(lab[:, :, 0])
        return cv2.cvtColor(lab, cv2.COLOR_LAB2BGR)
    # OpenCV converts 16-bit pictures to CIELAB only as floats; its CLAHE takes 16-bit lightness.
    lab = cv2.cvtColor(image.astype(np.float32) / 65535, cv2.COLOR_BGR2LAB)
    lightness = np.clip(lab[:, :, 0] * 655.35, 0, 65535).astype(np.uint16)
    lab[:, :, 0] = equaliser.apply(lightness).astype(np.float32) / 655.35
    back = cv2.cvtColor(lab, cv2.COLOR_LAB2BGR)
    return np.clip(back * 65535, 0, 65535).astype(np.uint16)


def main():
    import cv2  # for the files and CLAHE alone: the restoration needs only numpy and scipy

    parser = argparse.ArgumentParser()
    parser.add_argument("input", type=pathlib.Path)
    parser.add_argument("--output-dir", dest="output", type=pathlib.Path, required=True)
    parser.add_argument("--p", type=float, default=0.34)
    parser.add_argument("--q", type=float, default=0.60)
    parser.add_argument("--K", type=float, default=0.04)
    parser.add_argument("--clahe", type=float)
    parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    args = parser.parse_args()

    args.output.mkdir(parents=True, exist_ok=True)
    filters = {}
    megapixels = 0.0
    started = time.monotonic()
    for source in sorted(args.input.iterdir()):
        if source.suffix.lower() not in EXTENSIONS:
            continue
        image = cv2.imread(str(source), cv2.IMREAD_ANYDEPTH | cv2.IMREAD_COLOR)
        if image is None or image.dtype not in (np.uint8, np.uint16):
            print(f"failed {source}", file=sys.stderr)
            continue
        rows, cols = image.shape[:2]
        if (rows, cols) not in filters:
            filters[(rows, cols)] = restoration_filter(rows, cols, args.p, args.q, args.K)
        result = restore(image, filters[(rows, cols)], args.workers)
        if args.clahe is not None:
            result = clahe(result, args.clahe)
        cv2.imwrite(str(args.output / (source.stem + "p" + source.suffix)), result)
        megapixels += rows * cols / 1e6
    print(f"{megapixels / (time.monotonic() - started):.3f} MP/s")


if __name__ == "__main__":
    main()
