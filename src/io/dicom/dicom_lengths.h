#pragma once

#include <cstddef>
#include <filesystem>

namespace nivelux {

// Whether every length of a DICOM file ends within it, found by walking its elements without
// reading a value: GDCM makes room for each value as long as its element says before reading it,
// so a damaged length would have it claim gigabytes for a small file.
enum class DicomLengths {
    within_file,
    past_its_end,  // some element, item or group claims more than the file holds after it
    damaged,       // an element that cannot be, or nesting deeper than any instance's
    not_walked,    // no file meta information to start from, or a deflated data set: GDCM
                   // has to tell
};

// What the walk found of the picture in the data set's own elements (not a sequence's): Rows,
// Columns, Samples per Pixel, Bits Allocated and Number of Frames, each as the file gives it or
// its default when absent (0 rows or columns, one sample, 8 bits, one frame; as GDCM's readers
// take it, a Number of Frames that is no number is one).
struct WalkedPicture {
    long rows = 0;
    long columns = 0;
    long samples_per_pixel = 1;
    long bits_allocated = 8;
    long frames = 1;
};

struct DicomWalk {
    DicomLengths lengths = DicomLengths::not_walked;
    WalkedPicture picture;  // when the lengths are within the file
};

DicomLengths walk_dicom_lengths(const unsigned char* bytes, std::size_t size);

// The same for a file, read a block at a time; not_walked when it is no regular file or cannot
// be opened.
DicomLengths dicom_file_lengths(const std::filesystem::path& path);
DicomWalk walk_dicom_file(const std::filesystem::path& path);

}  // namespace nivelux
