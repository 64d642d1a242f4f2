"""Writes a DICOM source of a given storage class with pydicom, with the modules its class asks
for, for write_dicom_test's check that a derived instance is valid whatever its source.

Usage: make_class_source.py KIND PATH

KIND is one of the names in KINDS below. The pixels are a bright disc on a slope, like a fundus
photo's, in the kind's depth and colour.
"""

import sys

import numpy
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, generate_uid

CT = "1.2.840.10008.5.1.4.1.1.2"
MR = "1.2.840.10008.5.1.4.1.1.4"
US = "1.2.840.10008.5.1.4.1.1.6.1"
US_MULTI = "1.2.840.10008.5.1.4.1.1.3.1"
SC = "1.2.840.10008.5.1.4.1.1.7"
SC_BYTE = "1.2.840.10008.5.1.4.1.1.7.2"
SC_WORD = "1.2.840.10008.5.1.4.1.1.7.3"
SC_COLOUR = "1.2.840.10008.5.1.4.1.1.7.4"

# kind: (class, modality, colour, bits allocated, bits stored, frames, signed, big endian)
KINDS = {
    "ct_12_bit_signed": (CT, "CT", False, 16, 12, 1, True, False),
    "mr_16_bit": (MR, "MR", False, 16, 16, 1, False, False),
    "us_rgb": (US, "US", True, 8, 8, 1, False, False),
    "us_multi_frame_grey": (US_MULTI, "US", False, 8, 8, 3, False, False),
    "us_multi_frame_rgb": (US_MULTI, "US", True, 8, 8, 2, False, False),
    # Not one the class allows, but one that is met: no class for derived pictures holds it.
    "us_multi_frame_rgb_16_bit": (US_MULTI, "US", True, 16, 16, 2, False, False),
    "sc_rgb": (SC, "OT", True, 8, 8, 1, False, False),
    "sc_grey_12_bit": (SC, "OT", False, 16, 12, 1, False, False),
    "sc_byte_frames": (SC_BYTE, "OT", False, 8, 8, 2, False, False),
    "sc_word_frames_12_bit": (SC_WORD, "OT", False, 16, 12, 2, False, False),
    "sc_true_colour_frames": (SC_COLOUR, "OT", True, 8, 8, 2, False, False),
    "sc_rgb_big_endian": (SC, "OT", True, 8, 8, 1, False, True),
    "ct_big_endian": (CT, "CT", False, 16, 12, 1, True, True),
}


def frame(colour, bits_stored, signed, index):
    rows, columns = 48, 64
    y, x = numpy.mgrid[0:rows, 0:columns]
    disc = (x - 24 - 6 * index) ** 2 + (y - 22) ** 2 < 100
    level = numpy.where(disc, 0.95, 0.1 + 0.5 * x / columns)
    top = (1 << bits_stored) - 1
    grey = numpy.round(level * top).astype(numpy.int64)
    if signed:
        grey -= 1 << (bits_stored - 1)
    if not colour:
        return grey
    return numpy.stack([grey, (grey * 3) // 4, grey // 2], axis=-1)


def common(ds, sop_class, modality):
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = generate_uid()
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.PatientName = "Doe^Jane"
    ds.PatientID = "PID-0001"
    ds.PatientBirthDate = "19700101"
    ds.PatientSex = "F"
    ds.StudyInstanceUID = generate_uid()
    ds.StudyDate = "20240315"
    ds.StudyTime = "101500"
    ds.ReferringPhysicianName = ""
    ds.StudyID = "1"
    ds.AccessionNumber = "ACC-1"
    ds.Modality = modality
    ds.SeriesInstanceUID = generate_uid()
    ds.SeriesNumber = "3"
    ds.InstanceNumber = "1"
    ds.Manufacturer = "Test maker"
    ds.ContentDate = "20240315"
    ds.ContentTime = "101500"
    ds.PatientOrientation = ""
    ds.ImageType = ["ORIGINAL", "PRIMARY"]
    ds.BurnedInAnnotation = "NO"
    ds.Laterality = ""


def by_class(ds, sop_class, colour, bits_stored, frames):
    if sop_class == CT:
        ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
        ds.FrameOfReferenceUID = generate_uid()
        ds.PositionReferenceIndicator = ""
        ds.ImagePositionPatient = [0, 0, 0]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing = [0.5, 0.5]
        ds.SliceThickness = "1"
        ds.KVP = "120"
        ds.AcquisitionNumber = "1"
        ds.RescaleIntercept = "0"
        ds.RescaleSlope = "1"
        ds.RescaleType = "HU"
        ds.PatientPosition = "HFS"
        del ds.PatientOrientation
    elif sop_class == MR:
        ds.FrameOfReferenceUID = generate_uid()
        ds.PositionReferenceIndicator = ""
        ds.ImagePositionPatient = [0, 0, 0]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing = [0.5, 0.5]
        ds.SliceThickness = "1"
        ds.ScanningSequence = "SE"
        ds.SequenceVariant = "NONE"
        ds.ScanOptions = ""
        ds.MRAcquisitionType = "2D"
        ds.RepetitionTime = "500"
        ds.EchoTime = "20"
        ds.EchoTrainLength = "1"
        ds.MagneticFieldStrength = "1.5"
        ds.ImageType = ["ORIGINAL", "PRIMARY", "OTHER"]
        ds.PatientPosition = "HFS"
        del ds.PatientOrientation
    elif sop_class in (US, US_MULTI):
        ds.ImageType = ["ORIGINAL", "PRIMARY", "ABDOMINAL", "0001"]
        if sop_class == US_MULTI:
            ds.FrameTime = "40"
            ds.FrameIncrementPointer = pydicom.tag.Tag(0x0018, 0x1063)
    else:
        ds.ConversionType = "WSD"
        if sop_class in (SC_BYTE, SC_WORD, SC_COLOUR):
            ds.ImageType = ["DERIVED", "SECONDARY"]
            ds.PageNumberVector = list(range(1, frames + 1))
            ds.FrameIncrementPointer = pydicom.tag.Tag(0x0018, 0x2001)
            if not colour:
                ds.PresentationLUTShape = "IDENTITY"
            if not colour:
                ds.RescaleIntercept = "0"
                ds.RescaleSlope = "1"
                ds.RescaleType = "US"


def main():
    kind, path = sys.argv[1], sys.argv[2]
    sop_class, modality, colour, bits_allocated, bits_stored, frames, signed, big = KINDS[kind]
    ds = Dataset()
    common(ds, sop_class, modality)
    by_class(ds, sop_class, colour, bits_stored, frames)
    ds.SamplesPerPixel = 3 if colour else 1
    ds.PhotometricInterpretation = "RGB" if colour else "MONOCHROME2"
    if colour:
        ds.PlanarConfiguration = 0
    ds.Rows, ds.Columns = 48, 64
    ds.BitsAllocated = bits_allocated
    ds.BitsStored = bits_stored
    ds.HighBit = bits_stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    if frames > 1 or sop_class in (SC_BYTE, SC_WORD, SC_COLOUR, US_MULTI):
        ds.NumberOfFrames = frames
    samples = numpy.stack([frame(colour, bits_stored, signed, i) for i in range(frames)])
    dtype = {(8, False): "u1", (16, False): "u2", (16, True): "i2"}[(bits_allocated, signed)]
    ds.PixelData = samples.astype((">" if big else "<") + dtype).tobytes()

    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRBigEndian if big else ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.preamble = b"\0" * 128
    ds.is_little_endian = not big
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)


if __name__ == "__main__":
    main()
