#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace nivelux {

// DICOM instances made by the tests themselves, with GDCM, from pixel arrays they make: the kinds
// a clinic's fundus cameras and archives produce, and damaged ones.

inline constexpr const char* OP_8_BIT_SOP_CLASS = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
inline constexpr const char* OP_16_BIT_SOP_CLASS = "1.2.840.10008.5.1.4.1.1.77.1.5.2";

// Transfer syntax UIDs.
inline constexpr const char* IMPLICIT_LITTLE = "1.2.840.10008.1.2";
inline constexpr const char* EXPLICIT_LITTLE = "1.2.840.10008.1.2.1";
inline constexpr const char* DEFLATED = "1.2.840.10008.1.2.1.99";
inline constexpr const char* JPEG_BASELINE = "1.2.840.10008.1.2.4.50";
inline constexpr const char* JPEG_EXTENDED = "1.2.840.10008.1.2.4.51";
inline constexpr const char* JPEG_LOSSLESS_SV1 = "1.2.840.10008.1.2.4.70";
inline constexpr const char* JPEG_LS_LOSSLESS = "1.2.840.10008.1.2.4.80";
inline constexpr const char* JPEG_LS_NEAR = "1.2.840.10008.1.2.4.81";
inline constexpr const char* JPEG_2000_LOSSLESS = "1.2.840.10008.1.2.4.90";
inline constexpr const char* JPEG_2000 = "1.2.840.10008.1.2.4.91";
inline constexpr const char* RLE = "1.2.840.10008.1.2.5";

// What an instance is made of. The frames are the pixels as the instance is to hold them once
// decoded: CV_8UC3 or CV_16UC3 in RGB order for colour, CV_8UC1 or CV_16UC1 for grey (and for
// PALETTE COLOR, the palette's indices).
struct DicomSample {
    std::vector<cv::Mat> frames;
    std::string transfer_syntax = EXPLICIT_LITTLE;
    // RGB, YBR_FULL, YBR_FULL_422, YBR_ICT, YBR_RCT, MONOCHROME1, MONOCHROME2 or PALETTE COLOR:
    // what the file says its stored pixels are (the YBR kinds stored as the codec makes them).
    std::string photometric = "RGB";
    int planar_configuration = 0;
    int bits_stored = 0;  // 0: all the bits allocated
    // Pixel Representation 1: the frames hold two's complement samples in bits_stored bits (as
    // CV_8U or CV_16U bit patterns, sign-extended over the bits allocated as writers do).
    bool signed_samples = false;
    // Number of Frames is left out of a one-frame instance when false, as most single-frame VL
    // Photographic and Secondary Capture writers leave it.
    bool number_of_frames = true;
    std::string sop_class = OP_8_BIT_SOP_CLASS;
    std::string laterality;         // "R" or "L" in Image Laterality, empty for none
    std::string series_laterality;  // "R", "L" or "B" in the series' Laterality, empty for none
    std::string acquisition_date;   // "YYYYMMDD" in Acquisition DateTime's date, empty for none
    std::string patient_name = "Doe^Jane";
    std::string patient_id = "PID-0001";
    std::string study_instance_uid = "2.25.1234567890123456789";
    std::string sop_instance_uid;  // made anew when empty
    // PALETTE COLOR only: the palette, N x 1 CV_16UC3 in RGB order with 1 <= N <= 65536, entry i
    // for index i; empty for the one default_palette() makes.
    cv::Mat palette;
};

// The palette a PALETTE COLOR instance gets when none is given, for indices of `index_depth`
// (CV_8U: 256 entries, CV_16U: 4096): entries of 16 bits that no grey ramp could stand for (red
// rising, green falling, blue in steps), each a multiple of 256.
cv::Mat default_palette(int index_depth);

// Writes the instance to `path`. Throws std::runtime_error when GDCM refuses it, or when the
// combination is not one of these, the ones GDCM makes and DICOM allows:
//
//   RGB            every transfer syntax; with JPEG baseline and extended, GDCM's libjpeg stores
//                  the colour as YCbCr (with a JFIF marker) and names it RGB, as many writers do;
//                  with JPEG 2000, without the colour transform.
//   YBR_FULL       the uncompressed and deflated syntaxes, RLE, JPEG lossless and JPEG-LS: the
//                  stored values are GDCM's conversion of the RGB frames.
//   YBR_FULL_422   JPEG baseline and extended: libjpeg's YCbCr with the chroma halved both ways
//                  (GDCM's encoder, given RGB), named for what it holds; and the uncompressed
//                  syntaxes, 8-bit, an even number of columns: GDCM's YBR_FULL of the frames with
//                  each pair of a row's pixels keeping both luma and the mean of their chroma.
//   YBR_ICT        JPEG 2000 (lossy), with the irreversible colour transform.
//   YBR_RCT        JPEG 2000 lossless, with the reversible colour transform.
//   MONOCHROME1/2  every transfer syntax.
//   PALETTE COLOR  the lossless syntaxes.
//
// Planar configuration 1 goes with the uncompressed and deflated syntaxes, and is the only one
// for colour in RLE (GDCM stores RLE's segments plane by plane and says so); the JPEG family and
// JPEG 2000 take 0 only. JPEG baseline takes 8-bit samples only; JPEG extended takes 8 or 12
// (bits_stored 12 in 16 allocated). JPEG 2000 needs a picture of at least 24 x 24 (GDCM gives
// OpenJPEG too small a buffer for a smaller one), and 16-bit colour in JPEG 2000 lossless fails
// in GDCM for pictures that compress badly (noise). With 8-bit indices GDCM keeps only the high
// byte of each palette entry and writes it back as the high one, so the entries must be multiples
// of 256 (as default_palette()'s are); with 16-bit indices a palette of exactly 256 entries is
// refused (GDCM reads it as one for 8-bit ones).
//
// The frames' count goes in Number of Frames (the OP classes are multi-frame); the instance
// carries the patient, study, series, equipment and ophthalmic photography attributes a fundus
// camera writes, and Lossy Image Compression 01 with its ratio and method for the lossy syntaxes.
// Image Laterality and Acquisition DateTime are left out when not given, which dciodvfy reports
// (OP instances must have both). With them, dciodvfy finds no error in an OP 8 Bit instance of
// RGB, YBR_FULL_422 (JPEG baseline) or YBR_ICT, nor in an OP 16 Bit MONOCHROME2 with all 16 bits
// stored; the OP 16 Bit class asks for 16 bits stored, so a 12-bit instance of it is one a reader
// meets rather than a valid one.
void write_dicom_sample(const std::filesystem::path& path, const DicomSample& sample);

// Damaged and odd instances, each written to `path` from a good 8-bit RGB instance of 32 x 24:
// cut short in its pixel data, with a pixel data length longer than the file, with no pixel
// module at all, and one declaring 60000 x 60000 x 3 samples with no pixels behind it.
void write_dicom_cut_short(const std::filesystem::path& path);
void write_dicom_wrong_length(const std::filesystem::path& path);
void write_dicom_without_pixels(const std::filesystem::path& path);
void write_dicom_huge_declared(const std::filesystem::path& path);

// Grey 8 x 8 instances of samples this program does not read: 32 bits allocated and stored, and
// a 1-bit segmentation (its bits packed, eight pixels a byte).
void write_dicom_32_bit(const std::filesystem::path& path);
void write_dicom_1_bit(const std::filesystem::path& path);

// A DICOM media directory (DICOMDIR) of one empty record sequence, as DCMTK and GDCM write one for
// an exported folder: its Media Storage SOP Class is the directory's, 1.2.840.10008.1.3.10.
void write_dicom_media_directory(const std::filesystem::path& path);

}  // namespace nivelux
