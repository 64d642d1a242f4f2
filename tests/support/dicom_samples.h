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
    std::string sop_class = OP_8_BIT_SOP_CLASS;
    std::string laterality;        // "R" or "L" in Image Laterality, empty for none
    std::string acquisition_date;  // "YYYYMMDD" in Acquisition DateTime's date, empty for none
    std::string patient_name = "Doe^Jane";
    std::string patient_id = "PID-0001";
    std::string study_instance_uid = "2.25.1234567890123456789";
    std::string sop_instance_uid;  // made anew when empty
};

// Writes the instance to `path`. Throws std::runtime_error when GDCM refuses it.
void write_dicom_sample(const std::filesystem::path& path, const DicomSample& sample);

// Damaged and odd instances, each written to `path` from a good 8-bit RGB instance of 32 x 24:
// cut short in its pixel data, with a pixel data length longer than the file, with no pixel
// module at all, and one declaring 60000 x 60000 x 3 samples with no pixels behind it.
void write_dicom_cut_short(const std::filesystem::path& path);
void write_dicom_wrong_length(const std::filesystem::path& path);
void write_dicom_without_pixels(const std::filesystem::path& path);
void write_dicom_huge_declared(const std::filesystem::path& path);

}  // namespace nivelux
