#include "batch/input_files.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "batch/folder_names.h"
#include "batch/manifest.h"
#include "batch/recorded_outputs.h"
#include "batch/walked_extensions.h"
#include "io/photo_files.h"
#include "system/lower_case.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

bool is_hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

std::vector<fs::path> files_under(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (is_hidden(it->path())) {
            // Skipping the entry alone would still let the next increment descend into a hidden
            // folder.
            it.disable_recursion_pending();
            continue;
        }
        // Kept apart from the walk's own error, so that one entry whose status cannot be read does
        // not end the loop.
        std::error_code status_error;
        if (it->is_regular_file(status_error)) {
            files.push_back(it->path());
        }
    }
    // Directory order is whatever the file system keeps; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// Every output that the manifests among `files`, or their journals, know for a run's.
std::set<fs::path> outputs_listed(const std::vector<fs::path>& files) {
    std::vector<fs::path> manifests;
    std::copy_if(files.begin(), files.end(), std::back_inserter(manifests),
                 [](const fs::path& file) { return is_manifest_name(file); });
    return outputs_of_runs(manifests);
}

// A folder as given, absolute and without "." or "..": "study/" names the same folder as "study".
fs::path folder_path(const fs::path& folder) {
    const fs::path path = manifest_path_of(folder);
    // "/in/study/" has an empty file name, and its parent path is "/in/study".
    return path.has_filename() ? path : path.parent_path();
}

fs::path subfolder_below(const fs::path& file, const fs::path& folder) {
    // For /in/study/day1/a.png found in /in/study this gives "day1"; a file directly in the folder
    // gives ".", which becomes an empty path.
    const fs::path subfolder =
        manifest_path_of(file).parent_path().lexically_relative(folder_path(folder));
    return subfolder == "." ? fs::path() : subfolder;
}

// `a` / `b`, either of which may be empty; "/" with an empty path would add a separator.
fs::path joined(const fs::path& a, const fs::path& b) {
    return a.empty() ? b : b.empty() ? a : a / b;
}

fs::path same_file_key(const fs::path& file) {
    std::error_code error;
    // Resolves symbolic links, so two paths to one file give one key; on failure the path as given
    // serves as the key.
    const fs::path key = fs::weakly_canonical(file, error);
    return error ? file : key;
}

// The name each given folder keeps below the output folder; a folder given twice is one folder.
std::map<fs::path, fs::path> names_of_given_folders(const std::vector<fs::path>& inputs) {
    std::set<fs::path> seen;
    std::vector<fs::path> folders;
    for (const fs::path& input : inputs) {
        std::error_code error;
        // Just the first path to a folder is kept, so a single folder given twice still counts as
        // one and keeps no name.
        if (fs::is_directory(input, error) && seen.insert(same_file_key(input)).second) {
            folders.push_back(folder_path(input));
        }
    }
    return given_folder_names(folders);
}

}  // namespace

bool is_offered_image(const fs::path& path) {
    const std::vector<std::string>& offered = walked_image_extensions();
    return std::find(offered.begin(), offered.end(), lower_case(path.extension().string())) !=
           offered.end();
}

namespace {

// Exported folders hold media directories named otherwise too (DICOMDIR-bigEnd, ...): the
// header tells them.
bool is_media_directory(const Photo& file) {
    return lower_case(file.path().filename().string()) == "dicomdir" ||
           (file.is_dicom() && is_dicom_directory(file.path()));
}

bool is_saved_by_program(const Photo& file) {
    return file.is_dicom() ? is_own_dicom_output(file.path()) : carries_record(file.path());
}

bool is_walked_source(const Photo& file) {
    if (is_offered_image(file.path())) {
        return true;
    }
    return lower_case(file.path().filename().string()) != "dicomdir" && file.is_dicom();
}

std::string output_name_base(const fs::path& source, bool dicom) {
    const std::string name = source.filename().string();
    return is_dicom_name(source) || !dicom ? name : name + ".dcm";
}

}  // namespace

// As the window's Page Down tells them: an image carrying the program's record, or a DICOM
// instance it derived. Only metadata is read.
bool is_saved_by_program(const fs::path& path) {
    return is_saved_by_program(Photo::identify(path));
}

bool is_walked_source(const fs::path& path) {
    return is_walked_source(Photo::identify(path));
}

std::string output_name_base(const fs::path& source) {
    return output_name_base(source, is_dicom_file(source));
}

std::string output_name_base(const SourceFile& source) {
    return source.photo ? output_name_base(source.path, source.photo->is_dicom())
                        : output_name_base(source.path);
}

InputFiles collect_input_files(const std::vector<fs::path>& inputs) {
    InputFiles found;
    std::set<fs::path> seen;
    const std::map<fs::path, fs::path> folder_names = names_of_given_folders(inputs);
    const auto take_once = [&](const fs::path& file, std::vector<fs::path>& list) {
        if (seen.insert(same_file_key(file)).second) {
            list.push_back(file);
        }
    };
    for (const fs::path& input : inputs) {
        std::error_code error;
        if (!fs::is_directory(input, error)) {
            if (seen.insert(same_file_key(input)).second) {
                found.images.push_back({input, {}, {}, Photo::identify(input)});
            }
            continue;
        }
        // A folder given again, by another path too, finds its files taken the first time.
        const auto name = folder_names.find(folder_path(input));
        const fs::path folder_name = name != folder_names.end() ? name->second : fs::path();
        const std::vector<fs::path> files = files_under(input);
        const std::set<fs::path> outputs = outputs_listed(files);
        for (const fs::path& file : files) {
            if (is_manifest_name(file)) {
                continue;
            }
            // Each file's kind is read once, and sorts it.
            Photo photo = Photo::identify(file);
            if (is_media_directory(photo)) {
                take_once(file, found.media_directories);
            } else if (!is_walked_source(photo)) {
                take_once(file, found.skipped);
            } else if (outputs.count(manifest_path_of(file)) > 0 || is_saved_by_program(photo)) {
                take_once(file, found.outputs);
            } else if (seen.insert(same_file_key(file)).second) {
                found.images.push_back({file,
                                        joined(folder_name, subfolder_below(file, input)),
                                        {},
                                        std::move(photo)});
            }
        }
    }
    return found;
}

std::vector<SourceFile> take_shard(const std::vector<SourceFile>& files, int index, int count) {
    std::vector<SourceFile> share;
    // With 7 files and a count of 3, index 1 takes files 1 and 4. An index past the end gives an
    // empty share; count must be at least 1, as 0 would never advance.
    for (std::size_t i = static_cast<std::size_t>(index); i < files.size();
         i += static_cast<std::size_t>(count)) {
        share.push_back(files[i]);
    }
    return share;
}

fs::path output_folder(const SourceFile& source, const std::optional<fs::path>& output_dir) {
    if (!output_dir) {
        return source.path.parent_path();
    }
    // An empty subfolder is left off, since "out" / "" gives "out/", which does not compare equal
    // to "out".
    return source.subfolder.empty() ? *output_dir : *output_dir / source.subfolder;
}

}  // namespace nivelux
