"""Reads a DICOM instance with pydicom, an independent reader, for dicom_samples_test.

Usage: read_dicom_sample.py FILE OUT_FOLDER

Prints what the instance says of itself as key=value lines and, when it has pixels that pydicom
can decode (RLE by pydicom itself, the other compressed syntaxes by GDCM's Python binding),
writes OUT_FOLDER/stored.raw, the stored values as decoded, and OUT_FOLDER/rgb.raw, those values
as RGB: converted from YBR_FULL or YBR_FULL_422, or looked up in the palette. Both are frames one
after the other, pixels interleaved, little endian.
"""

import os
import sys

import numpy
import pydicom
from pydicom.pixel_data_handlers import gdcm_handler, numpy_handler, rle_handler
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space

FIELDS = [
    ("sop_class", "SOPClassUID"),
    ("modality", "Modality"),
    ("photometric", "PhotometricInterpretation"),
    ("planar_configuration", "PlanarConfiguration"),
    ("samples", "SamplesPerPixel"),
    ("bits_allocated", "BitsAllocated"),
    ("bits_stored", "BitsStored"),
    ("high_bit", "HighBit"),
    ("rows", "Rows"),
    ("columns", "Columns"),
    ("frames", "NumberOfFrames"),
    ("laterality", "ImageLaterality"),
    ("acquisition_datetime", "AcquisitionDateTime"),
    ("patient_name", "PatientName"),
    ("patient_id", "PatientID"),
    ("study_instance_uid", "StudyInstanceUID"),
    ("lossy_image_compression", "LossyImageCompression"),
]


def say(key, value):
    print(f"{key}={value}")


def ybr_full_to_rgb(stored, bits):
    """YBR_FULL to RGB for any depth: the full-range conversion with chroma centred on half."""
    half = 1 << (bits - 1)
    top = (1 << bits) - 1
    y, cb, cr = (stored[..., i].astype(numpy.float64) for i in range(3))
    r = y + 1.402 * (cr - half)
    g = y - 0.344136 * (cb - half) - 0.714136 * (cr - half)
    b = y + 1.772 * (cb - half)
    rgb = numpy.stack([r, g, b], axis=-1)
    return numpy.clip(numpy.rint(rgb), 0, top).astype(stored.dtype)


def as_rgb(ds, stored):
    photometric = ds.PhotometricInterpretation
    if photometric == "PALETTE COLOR":
        return apply_color_lut(stored, ds)
    if photometric == "YBR_FULL_422":
        # GDCM hands over a JPEG stream's YCbCr as it is.
        return convert_color_space(stored, "YBR_FULL_422", "RGB")
    if photometric == "YBR_FULL":
        if ds.BitsAllocated == 8:
            return convert_color_space(stored, "YBR_FULL", "RGB")
        return ybr_full_to_rgb(stored, ds.BitsStored)
    return None


def write_raw(path, array):
    numpy.ascontiguousarray(array).astype(array.dtype.newbyteorder("<")).tofile(path)


def main():
    path, out = sys.argv[1], sys.argv[2]
    ds = pydicom.dcmread(path)
    say("transfer_syntax", ds.file_meta.TransferSyntaxUID)
    for key, keyword in FIELDS:
        if keyword in ds:
            say(key, ds.data_element(keyword).value)
    say("has_pixel_data", "PixelData" in ds)
    if "PixelData" not in ds:
        return
    raw = ds.get_item("PixelData")
    say("pixel_data_length", raw.length)
    say("pixel_data_bytes", len(ds.PixelData))
    say("file_size", os.path.getsize(path))
    # Uncompressed and RLE pixels are pydicom's own reading; GDCM decodes the rest.
    pydicom.config.pixel_data_handlers = [numpy_handler, rle_handler, gdcm_handler]
    try:
        stored = ds.pixel_array
    except Exception as error:  # what any decoder says of pixels it cannot read
        say("pixel_error", type(error).__name__)
        return
    say("pixel_shape", "x".join(str(n) for n in stored.shape))
    write_raw(os.path.join(out, "stored.raw"), stored)
    rgb = as_rgb(ds, stored)
    if rgb is not None:
        write_raw(os.path.join(out, "rgb.raw"), rgb)


if __name__ == "__main__":
    main()
