#!/usr/bin/env python3
"""The batch enhancement as a researcher would script it, to put nivelux-batch's rate in context.

Reads every JPEG in a folder with OpenCV, restores each channel with numpy/scipy's real FFT on
two workers through the same filter as the program (W = H / (H^2 + K/10) on integer
frequencies), and writes each result to the output folder. Prints megapixels per second.

    batch_reference.py --output-dir FOLDER [--p 0.34 --q 0.60 --K 0.04 --workers 2] INPUT_FOLDER
"""

import argparse
import math
import pathlib
import sys
import time

import numpy as np
import scipy.fft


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
    for channel in range(image.shape[2]):
        spectrum = scipy.fft.rfft2(image[:, :, channel].astype(np.float64), workers=workers)
        spectrum *= w
        plane = scipy.fft.irfft2(spectrum, s=image.shape[:2], workers=workers)
        result[:, :, channel] = np.clip(plane, 0, 255).astype(np.uint8)
    return result


def main():
    import cv2  # for the files alone: the filter and the restoration need only numpy and scipy

    parser = argparse.ArgumentParser()
    parser.add_argument("input", type=pathlib.Path)
    parser.add_argument("--output-dir", dest="output", type=pathlib.Path, required=True)
    parser.add_argument("--p", type=float, default=0.34)
    parser.add_argument("--q", type=float, default=0.60)
    parser.add_argument("--K", type=float, default=0.04)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()

    args.output.mkdir(parents=True, exist_ok=True)
    filters = {}
    megapixels = 0.0
    started = time.monotonic()
    for source in sorted(args.input.glob("*.jpg")):
        image = cv2.imread(str(source), cv2.IMREAD_COLOR)
        if image is None:
            print(f"failed {source}", file=sys.stderr)
            continue
        rows, cols = image.shape[:2]
        if (rows, cols) not in filters:
            filters[(rows, cols)] = restoration_filter(rows, cols, args.p, args.q, args.K)
        result = restore(image, filters[(rows, cols)], args.workers)
        cv2.imwrite(str(args.output / (source.stem + "p" + source.suffix)), result)
        megapixels += rows * cols / 1e6
    print(f"{megapixels / (time.monotonic() - started):.3f} MP/s")


if __name__ == "__main__":
    main()
