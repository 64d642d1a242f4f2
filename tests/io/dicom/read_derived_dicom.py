"""Reads a derived DICOM instance and its source with pydicom, an independent reader, for
write_dicom_test.

Usage: read_derived_dicom.py DERIVED SOURCE EXPECTED_RAW

Prints what the derived instance says of itself, and of its source, as key=value lines, and
whether its pixels (frames one after the other, pixels interleaved, little endian) are those of
EXPECTED_RAW, sample for sample.
"""

import sys
import uuid

import numpy
import pydicom

def joined(ds, keyword):
    """A value of one or several, as DICOM writes it: values apart by backslashes."""
    element = ds[keyword]
    return "\\".join(element.value) if element.VM > 1 else element.value


FIELDS = [
    ("transfer_syntax", lambda ds: ds.file_meta.TransferSyntaxUID),
    ("sop_class", lambda ds: ds.SOPClassUID),
    ("sop_instance", lambda ds: ds.SOPInstanceUID),
    ("series_instance", lambda ds: ds.SeriesInstanceUID),
    ("series_number", lambda ds: ds.SeriesNumber),
    ("study_instance", lambda ds: ds.StudyInstanceUID),
    ("patient_name", lambda ds: ds.PatientName),
    ("patient_id", lambda ds: ds.PatientID),
    ("patient_birth_date", lambda ds: ds.PatientBirthDate),
    ("accession_number", lambda ds: ds.AccessionNumber),
    ("modality", lambda ds: ds.Modality),
    ("laterality", lambda ds: ds.ImageLaterality),
    ("manufacturer", lambda ds: ds.Manufacturer),
    ("image_type", lambda ds: joined(ds, "ImageType")),
    ("series_description", lambda ds: ds.SeriesDescription),
    ("derivation_description", lambda ds: ds.DerivationDescription),
    ("content_date", lambda ds: ds.ContentDate),
    ("lossy_image_compression", lambda ds: ds.LossyImageCompression),
    ("lossy_method", lambda ds: joined(ds, "LossyImageCompressionMethod")),
    ("photometric", lambda ds: ds.PhotometricInterpretation),
    ("samples", lambda ds: ds.SamplesPerPixel),
    ("planar_configuration", lambda ds: ds.PlanarConfiguration),
    ("bits_allocated", lambda ds: ds.BitsAllocated),
    ("bits_stored", lambda ds: ds.BitsStored),
    ("high_bit", lambda ds: ds.HighBit),
    ("pixel_representation", lambda ds: ds.PixelRepresentation),
    ("frames", lambda ds: ds.NumberOfFrames),
    ("referenced_sop_class", lambda ds: ds.SourceImageSequence[0].ReferencedSOPClassUID),
    ("referenced_sop_instance", lambda ds: ds.SourceImageSequence[0].ReferencedSOPInstanceUID),
    ("references", lambda ds: len(ds.SourceImageSequence)),
    ("purpose_code", lambda ds: ds.SourceImageSequence[0].PurposeOfReferenceCodeSequence[0].CodeValue),
    ("purpose_scheme",
     lambda ds: ds.SourceImageSequence[0].PurposeOfReferenceCodeSequence[0].CodingSchemeDesignator),
    ("purpose_meaning",
     lambda ds: ds.SourceImageSequence[0].PurposeOfReferenceCodeSequence[0].CodeMeaning),
    ("rows", lambda ds: ds.Rows),
    ("columns", lambda ds: ds.Columns),
]

# What would misdescribe new pixels, were it carried over.
STALE = [
    "IconImageSequence",
    "WindowCenter",
    "WindowWidth",
    "RescaleIntercept",
    "RescaleSlope",
    "VOILUTSequence",
    "RedPaletteColorLookupTableData",
    "LargestImagePixelValue",
]


def say(key, value):
    print(f"{key}={value}")


def describe(prefix, ds):
    for key, read in FIELDS:
        try:
            say(prefix + key, read(ds))
        except (AttributeError, IndexError, KeyError):
            pass


def main():
    derived_path, source_path, expected_path = sys.argv[1:4]
    derived = pydicom.dcmread(derived_path)
    source = pydicom.dcmread(source_path, stop_before_pixels=True)
    describe("", derived)
    describe("source_", source)
    for keyword in STALE:
        say("has_" + keyword, keyword in derived)
        say("source_has_" + keyword, keyword in source)
    for key, keyword in (("sop_instance", "SOPInstanceUID"), ("series_instance", "SeriesInstanceUID")):
        number = int(str(derived.data_element(keyword).value).split(".", 2)[2])
        if number < 1 << 128:
            made = uuid.UUID(int=number)
            say(key + "_uuid", f"version {made.version}, {made.variant}")
    say("has_private", any(element.tag.is_private for element in derived))
    say("source_has_private", any(element.tag.is_private for element in source))
    pixels = derived.pixel_array
    say("pixel_dtype", pixels.dtype)
    say("pixel_max", int(pixels.max()))
    expected = numpy.fromfile(expected_path, dtype=pixels.dtype.newbyteorder("<"))
    say("pixels_equal", expected.size == pixels.size and
        numpy.array_equal(expected, pixels.reshape(-1)))


if __name__ == "__main__":
    main()
