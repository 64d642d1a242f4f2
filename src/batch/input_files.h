#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/photo.h"

namespace nivelux {

struct SourceFile {
    std::filesystem::path path;
    // Where an output folder puts its output: the folder below the searched folder that holds
    // it, after that folder's own name when several folders were given ("" for a file named on
    // the command line).
    std::filesystem::path subfolder;
    // The output's path, chosen for every file before any is enhanced (plan_outputs).
    std::filesystem::path output;
    // The file as identified when it was found (what kind of file it is), its header read once
    // the run starts (BatchRun): every step of the file's turn asks this, not the file.
    std::optional<Photo> photo{};
    // What the libraries printed while the header was read, reported with the file's result.
    std::string header_messages{};
};

struct InputFiles {
    std::vector<SourceFile> images;              // in the order they will be enhanced
    std::vector<std::filesystem::path> skipped;  // found in folders, but of another type
    // Found in folders, but saved by the program (by the window or a run): listed as outputs
    // by a manifest found there, or carrying its record, or DICOM instances it derived. A
    // folder walk passes over them, as the window's Page Down does.
    std::vector<std::filesystem::path> outputs;
    // Found in folders, DICOM media directories (DICOMDIRs) by their name or their header: the
    // index of an exported folder, which holds no picture.
    std::vector<std::filesystem::path> media_directories;
};

// Whether the window's open dialog offers the file: one of walked_image_extensions(), in any
// case.
bool is_offered_image(const std::filesystem::path& path);

// Whether a folder walk takes the file: an offered image, a .dcm file (any case), or a DICOM
// instance by its DICM mark whatever its name, as archives export them without an extension or
// named by their UIDs. A file named DICOMDIR, the index of an exported folder, holds no picture.
bool is_walked_source(const std::filesystem::path& path);

// Whether the file is a picture the program saved, as the window's Page Down tells: an image
// carrying its record, or a DICOM instance it derived.
bool is_saved_by_program(const std::filesystem::path& path);

// The name a source's outputs are proposed from (propose_save_name): its own, with ".dcm" added
// when it is a DICOM file whose name does not end so, as its outputs are DICOM files
// ("IM0001" gives "IM0001p.dcm").
std::string output_name_base(const std::filesystem::path& source);
// The same for a source already identified.
std::string output_name_base(const SourceFile& source);

// Files named on the command line are taken whatever their type, as the window's "Todos" filter
// allows; folders are searched with their subfolders for the files is_walked_source takes. Hidden
// files and folders are left out, and so are manifests. Every folder's files come in name order,
// each file once.
InputFiles collect_input_files(const std::vector<std::filesystem::path>& inputs);

// Every count-th file from the index-th on: the same share wherever the same inputs are
// collected, the shares of one count disjoint and together all the files.
std::vector<SourceFile> take_shard(const std::vector<SourceFile>& files, int index, int count);

// Where a source's output goes: beside it, or in `output_dir` below the same subfolders as the
// source below the folder it was found in.
std::filesystem::path output_folder(const SourceFile& source,
                                    const std::optional<std::filesystem::path>& output_dir);

}  // namespace nivelux
