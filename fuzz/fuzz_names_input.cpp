/*
 * Drives the naming and saving of a picture with arbitrary bytes as the source's name. The name is
 * split and checked, a proposal is made in an empty scratch folder, and a tiny picture is written
 * there only if the proposal stays inside it. After a successful write the same name is tried
 * again as a taken one. The folder's entries are compared with the expected set after each stage,
 * and broken expectations collect in one Problems object.
 */
#include "fuzz/fuzz_names_input.h"

#include <set>

#include <opencv2/core.hpp>

#include "fuzz/problems.h"
#include "fuzz/scratch_folder.h"
#include "io/image_file_writer.h"
#include "io/read_image.h"
#include "io/save_name.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSuffix = RESTORED_SUFFIX;

// An empty extension passes. Otherwise it must start with the only dot it holds: for "a.tar.gz",
// ".gz" passes and ".tar.gz" fails.
void check_split(const std::string& name, const NameParts& parts, Problems& problems) {
    problems.check(parts.stem + parts.extension == name,
                   "the stem and the extension do not make up the name");
    const std::string& extension = parts.extension;
    problems.check(
        extension.empty() || (extension[0] == '.' && extension.find('.', 1) == std::string::npos),
        "the extension is not a dot and what follows the name's last dot");
    // An empty stem fails here too, so ".jpg" has to come back whole as the stem, with no
    // extension.
    problems.check(extension.empty() || parts.stem.find_first_not_of('.') != std::string::npos,
                   "a name of dots before its last dot was given an extension");
}

// The name is taken once the picture is saved under it, so the next proposal is numbered, and a
// write that must not replace is refused while one that may replace goes through.
void check_taken_name(const ScratchFolder& folder, const std::string& source_name,
                      const NameParts& parts, const std::string& proposal, const cv::Mat& picture,
                      Problems& problems) {
    // Needs the proposal already on disk and its numbered successor absent, so this runs only
    // after a successful first write.
    problems.check(propose_save_name(folder.path(), source_name, kSuffix) ==
                       parts.stem + kSuffix + "1" + parts.extension,
                   "the proposal after a saved one is not numbered 1");
    problems.check(write_image_file(folder / proposal, picture, Overwrite::refuse) ==
                       WriteResult::target_exists,
                   "a write that must not replace went over a saved picture");
    problems.check(
        write_image_file(folder / proposal, picture, Overwrite::replace) == WriteResult::written,
        "a write that may replace failed on a saved picture");
    const cv::Mat read = read_image(folder / proposal);
    problems.check(read.size() == picture.size(), "the saved picture does not read back");
}

}  // namespace

bool is_plain_file_name(const std::string& name) {
    // The length of 2 is needed: without it the string would end at the NUL and only the slash
    // would be searched for.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

NamesOutcome names_input(const std::uint8_t* data, std::size_t size) {
    // Built with an explicit size, so NUL bytes inside the input stay in the name.
    const std::string source_name(reinterpret_cast<const char*>(data), size);
    Problems problems;
    NamesOutcome outcome;
    const NameParts parts = split_file_name(plain_file_name(source_name));
    check_split(plain_file_name(source_name), parts, problems);

    const ScratchFolder folder;
    const std::string proposal = propose_save_name(folder.path(), source_name, kSuffix);
    problems.check(proposal == parts.stem + kSuffix + parts.extension,
                   "the proposal in an empty folder is not the stem, the suffix and the extension");
    // A name that could land outside the folder is not written at all: where it lands is up to
    // what lies around the folder.
    problems.check(is_plain_file_name(proposal),
                   "the proposal names no entry right inside the folder");
    if (!is_plain_file_name(proposal)) {
        outcome.problems = problems.broken();
        return outcome;
    }

    const cv::Mat picture(2, 3, CV_8UC3, cv::Scalar(10, 120, 230));
    const WriteResult result = write_image_file(folder / proposal, picture, Overwrite::refuse);
    problems.check(result != WriteResult::target_exists, "a fresh name was taken as existing");
    // A write that fails for another reason is no problem in itself, since the system may reject
    // an arbitrary name; it only skips the second stage.
    outcome.written = result == WriteResult::written;
    // After a failed write the expected set is empty, so a partial or temporary file left behind
    // is reported.
    const std::set<std::string> expected =
        outcome.written ? std::set<std::string>{proposal} : std::set<std::string>{};
    problems.check(folder.entries() == expected,
                   "the folder holds other than the saved picture after the write");
    if (outcome.written) {
        check_taken_name(folder, source_name, parts, proposal, picture, problems);
        // The refused and the replacing write must both leave the set of entries as it was.
        problems.check(folder.entries() == expected,
                       "the folder holds other than the saved picture after writing it again");
    }
    outcome.problems = problems.broken();
    return outcome;
}

}  // namespace nivelux
