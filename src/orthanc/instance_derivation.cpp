/*
 * Turns one stored instance's bytes into an enhanced DICOM instance, or into the reason there is
 * none. derive() puts the bytes in a work file; derive_file() then reads it, takes a share of the
 * memory budget, decodes, enhances frame by frame and encodes, returning at the first step that
 * can't go on. Calls running at once share the budget and the work folder.
 */
#include "orthanc/instance_derivation.h"

#include <fstream>
#include <new>
#include <system_error>

#include "io/image_file_writer.h"
#include "io/photo.h"
#include "io/photo_files.h"
#include "pipeline/budget_share.h"

namespace nivelux::orthanc {

namespace {

namespace fs = std::filesystem;

Derivation failure(std::string reason) {
    Derivation derivation;
    // The outcome already starts as failed, so the reason is all there is to set.
    derivation.reason = std::move(reason);
    return derivation;
}

Derivation outcome(Derivation::Outcome kind) {
    Derivation derivation;
    derivation.outcome = kind;
    return derivation;
}

// The file is removed whatever happens to the derivation.
struct RemovedFile {
    fs::path path;
    ~RemovedFile() {
        // With an error_code a failed removal is reported here rather than thrown out of a
        // destructor.
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

}  // namespace

Derivation InstanceDerivation::derive(const std::string& source_bytes, const std::string& name,
                                      const EnhanceSettings& settings, bool colour_only,
                                      EnhancementWorkspace& workspace) const {
    // Declared outside the stream's block, so that the file lasts until derive_file() returns:
    // later steps are still given its path.
    const RemovedFile source{work_folder_ / (name + ".dcm")};
    {
        std::ofstream file(source.path, std::ios::binary | std::ios::trunc);
        file.write(source_bytes.data(), static_cast<std::streamsize>(source_bytes.size()));
        // Written bytes can wait in the stream's buffer, so a full disk may show only at the
        // flush.
        if (!file.flush()) {
            return failure("the instance could not be written to " + work_folder_.string());
        }
    }
    return derive_file(source.path, settings, colour_only, workspace);
}

Derivation InstanceDerivation::derive_file(const fs::path& source, const EnhanceSettings& settings,
                                           bool colour_only,
                                           EnhancementWorkspace& workspace) const {
    // Read once: its header for the memory it will take, then its pixels, then what the derived
    // instance takes from it. A header that can't be read costs little: the decode then refuses
    // the file.
    const Photo photo = Photo::read(source);
    const std::size_t bytes = photo.least_declared_peak_bytes(enhancement_peak_bytes).value_or(0);
    if (!budget_->fits_alone(bytes)) {
        return failure("too large for the memory budget");
    }
    // Held until this function returns, so it covers the enhancing and the encoding too.
    const BudgetShare share(budget_, bytes);
    if (!share.held()) {
        return outcome(Derivation::Outcome::stopped);
    }
    DecodedImage decoded = photo.decode();
    if (decoded.image.empty()) {
        return failure(dicom_failure_cause(source));
    }
    if (colour_only && decoded.grey) {
        return outcome(Derivation::Outcome::grey);
    }
    SavedPicture picture{{}, decoded.grey, SavedMetadata{source, settings}, {}};
    // The first image counts as well: 3 further frames give 4.
    picture.source_frames = 1 + decoded.further_frames.size();
    try {
        picture.image = workspace.enhance_for_saving(decoded.image, settings, FftPlanning::quick);
        // Each decoded frame is let go once enhanced, so that both copies of every frame don't
        // pile up.
        decoded.image.release();
        for (cv::Mat& frame : decoded.further_frames) {
            picture.further_frames.push_back(
                workspace.enhance_for_saving(frame, settings, FftPlanning::quick));
            frame.release();
        }
    } catch (const cv::Exception& e) {
        // Caught ahead of std::exception, its base, to report the bare message in err; what() adds
        // the place in OpenCV's source.
        return failure("enhancement failed: " + e.err);
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    } catch (const std::exception& e) {
        return failure(std::string("enhancement failed: ") + e.what());
    }
    DerivedDicom instance = encode_derived_dicom(picture, photo.dicom_lengths_checked());
    if (instance.bytes.empty()) {
        return failure(instance.refusal.empty() ? "the derived instance could not be written"
                                                : instance.refusal);
    }
    Derivation derived = outcome(Derivation::Outcome::derived);
    derived.instance = std::move(instance.bytes);
    return derived;
}

}  // namespace nivelux::orthanc
