// The module `nivelux`: the programs' reading, enhancement and writing for numpy arrays. Every
// number comes from pipeline/ and io/, so a picture made here is the one the window saves and the
// batch program writes.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "enhance/fft_wisdom_file.h"
#include "io/declared_size.h"
#include "io/image_file_writer.h"
#include "io/open_failure.h"
#include "io/photo_files.h"
#include "io/read_image.h"
#include "pipeline/budget_share.h"
#include "pipeline/enhancement.h"
#include "pipeline/finite_samples.h"
#include "pipeline/memory_budget.h"
#include "pipeline/sample_depth_name.h"
#include "python/arrays.h"
#include "python/plain_functions.h"
#include "python/settings_args.h"
#include "python/source_target.h"

namespace nivelux::python {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void warn(const std::string& message) {
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) != 0) {
        throw py::error_already_set();
    }
}

// One budget for every thread of the process, as the batch program has one for its workers, so
// that a pool of threads waits for memory instead of running the machine out of it. Never
// destroyed: a thread may still hold a share while the interpreter exits.
const std::shared_ptr<MemoryBudget>& budget() {
    static const auto* shared = new std::shared_ptr<MemoryBudget>(
        std::make_shared<MemoryBudget>(default_memory_budget_bytes));
    return *shared;
}

void require_fits(std::size_t bytes, const std::string& what) {
    if (!budget()->fits_alone(bytes)) {
        raise(PyExc_MemoryError, what + " is too large for the memory available");
    }
}

std::size_t enhancement_bytes(const PictureShape& shape) {
    return enhancement_peak_bytes(shape.rows, shape.cols, std::max(shape.channels, 3),
                                  shape.bytes_per_sample());
}

// Runs `work` on the picture's samples without the GIL, once the budget has room for `bytes`.
template <typename Work>
py::array run_released(const py::handle& image, const PictureShape& shape, std::size_t bytes,
                       const Work& work) {
    require_fits(bytes, "the image");
    const InputPicture input = input_picture(image, shape);
    cv::Mat result;
    {
        py::gil_scoped_release released;
        BudgetShare share(budget(), bytes);
        result = work(as_colour(input.mat));
    }
    return to_array(std::move(result));
}

// A picture OpenCV's CLAHE refuses is the caller's to fix, not a fault of the module.
template <typename Work>
cv::Mat clahe_at_depth(int depth, const Work& work) {
    try {
        return work();
    } catch (const cv::Exception& e) {
        throw py::value_error("CLAHE cannot enhance this picture of " + sample_depth_name(depth) +
                              " samples: " + e.err);
    }
}

py::array restore(const py::handle& image, double p, double q, double K) {
    const EnhanceSettings settings = checked_settings(p, q, K, py::none());
    const PictureShape shape = picture_shape(image);
    return run_released(image, shape, enhancement_bytes(shape),
                        [&](const cv::Mat& photo) { return restore_photo(photo, settings); });
}

py::array clahe(const py::handle& image, const py::object& clip) {
    const double checked = checked_clip(clip);
    const PictureShape shape = picture_shape(image);
    if (shape.channels == 2 || shape.channels == 4) {
        throw py::value_error(
            "CLAHE takes grey or BGR images without alpha; pass image[..., :3] of a BGRA one");
    }
    const std::size_t bytes =
        clahe_job_peak_bytes(shape.rows, shape.cols, shape.bytes_per_sample());
    return run_released(image, shape, bytes, [&](const cv::Mat& picture) {
        return clahe_at_depth(shape.depth, [&] { return clahe_of_restored(picture, checked); });
    });
}

py::array enhance(const py::handle& image, double p, double q, double K, const py::object& clip) {
    const EnhanceSettings settings = checked_settings(p, q, K, clip);
    const PictureShape shape = picture_shape(image);
    return run_released(image, shape, enhancement_bytes(shape), [&](const cv::Mat& photo) {
        return clahe_at_depth(shape.depth, [&] { return enhance_for_saving(photo, settings); });
    });
}

// A path naming no regular file is refused from what stat says of it, before anything opens it
// (a FIFO would never answer), with the programs' own cause. Where the system has an error number
// for it, the OSError is the one Python raises for that number: FileNotFoundError,
// IsADirectoryError, PermissionError. A FIFO, device or socket has none, and gets a plain OSError.
void require_file(const fs::path& path) {
    struct stat status {};
    const bool found = ::stat(path.c_str(), &status) == 0;
    if (found && S_ISREG(status.st_mode)) {
        return;
    }
    const int number = !found ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
    const std::string cause = open_failure_cause(path);
    if (number == 0) {
        raise(PyExc_OSError, path.string() + ": " + cause);
    }
    const py::object error =
        py::reinterpret_borrow<py::object>(PyExc_OSError)(number, cause, path.string());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Why a file gave no picture, as the batch program says it: a DICOM file's own cause, found in
// a child process, or OpenCV's refusal.
std::string unreadable_reason(const Photo& photo) {
    const fs::path& path = photo.path();
    return photo.is_dicom() ? path.string() + ": " + dicom_failure_cause(path)
                            : path.string() + " is not an image OpenCV can read";
}

// Reading a header or a file takes from milliseconds to seconds (a DICOM file's in child
// processes), so each is done without the GIL, as a restoration is.
py::array read_file(const fs::path& path) {
    require_file(path);
    // The file is read once: its kind and header here, its pixels below.
    std::optional<Photo> photo;
    std::optional<std::size_t> least;
    {
        py::gil_scoped_release released;
        photo = Photo::read(path);
        least = photo->least_declared_peak_bytes(enhancement_peak_bytes);
    }
    // As the batch program does, a header that declares more than memory can hold is refused
    // before a decode that could take seconds and gigabytes of its own.
    if (least) {
        require_fits(*least, path.string());
    }
    DecodedImage decoded;
    std::string failure;
    {
        py::gil_scoped_release released;
        decoded = photo->decode();
        if (decoded.image.empty()) {
            failure = unreadable_reason(*photo);
        }
    }
    if (decoded.image.empty()) {
        throw py::value_error(failure);
    }
    warn_if_incomplete(path, decoded.incomplete);
    return to_array(std::move(decoded.image));
}

void report_failure(const WriteReport& report, const fs::path& path, int depth) {
    const std::string extension = path.extension().string();
    switch (report.result) {
        case WriteResult::written:
            return;
        case WriteResult::unknown_format:
            throw py::value_error(extension.empty()
                                      ? path.string() + " has no extension to choose a format by"
                                      : "OpenCV cannot write " + extension + " files");
        case WriteResult::depth_not_held:
            throw py::value_error(extension + " files cannot hold " + sample_depth_name(depth) +
                                  " samples");
        case WriteResult::target_exists:
        case WriteResult::failed:
            raise(PyExc_OSError,
                  report.reason.empty() ? "could not write " + path.string() : report.reason);
    }
}

void write_file(const fs::path& path, const py::handle& image,
                const std::optional<fs::path>& source, const py::object& settings) {
    const PictureShape shape = picture_shape(image);
    // From the array's shape alone, before a copy of a view could take more than memory holds.
    require_fits(save_peak_bytes(shape.rows, shape.cols, shape.channels, shape.bytes_per_sample()),
                 "the image");
    std::optional<SavedMetadata> metadata;
    if (source || !settings.is_none()) {
        metadata = SavedMetadata{source.value_or(fs::path()), std::nullopt};
        if (!settings.is_none()) {
            metadata->record = settings_from_mapping(settings);
        }
    }
    if (source) {
        require_file(*source);
    }
    require_not_source(path, source);
    const InputPicture input = input_picture(image, shape);
    WriteReport report;
    {
        py::gil_scoped_release released;
        require_finite_samples(input.mat, "the image");
        // A grey source's versions are saved grey, as the programs save them. Whether the source
        // is grey matters only for a picture whose channels are equal, so the source is decoded
        // to learn it only then, and a colour photo's write reads no more of it than its metadata.
        const cv::Mat colour = as_colour(input.mat);
        const bool grey =
            shape.channels <= 2 || (source && channels_equal(colour) && decode_image(*source).grey);
        report = write_picture_file(path, {colour, grey, metadata});
    }
    report_failure(report, path, shape.depth);
    if (report.precision_reduced) {
        warn(path.string() + ": " + path.extension().string() +
             " files hold no 64-bit float samples; saved with 32-bit float ones");
    }
    if (metadata && report.metadata == MetadataOutcome::lost) {
        warn(path.string() + ": saved without the source's metadata, which could not be carried");
    }
}

}  // namespace

}  // namespace nivelux::python

PYBIND11_MODULE(nivelux, module) {
    namespace py = pybind11;
    using namespace nivelux;
    using namespace nivelux::python;
    using namespace pybind11::literals;

    // Their signatures are the plain functions' (offer_plain_functions, below).
    py::options options;
    options.disable_function_signatures();

    module.doc() =
        "Nivelux's enhancement of eye-fundus photographs for numpy arrays.\n\n"
        "Pictures follow OpenCV's conventions: H x W x C arrays in BGR (or BGRA) order, of\n"
        "uint8, uint16, float32 or float64 samples; an H x W grey picture is widened to three\n"
        "equal channels, as the programs widen a grey file. The results are those the window\n"
        "saves and nivelux-batch writes. The GIL is released while a picture is worked on, so\n"
        "a thread pool enhances several photos at once.";
    module.attr("__version__") = NIVELUX_VERSION;
    // A picture the enhancement refuses for its NaN or infinite samples is the caller's to fix.
    py::register_local_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) {
                std::rethrow_exception(raised);
            }
        } catch (const NonFiniteSamples& refusal) {
            PyErr_SetString(PyExc_ValueError, refusal.what());
        }
    });
    module.attr("settings") = settings_table();
    // The transform plans the programs measured on this machine, as the window takes them too.
    FftWisdomFile(FftWisdomFile::default_path()).load();

    module.def("restore", &restore, "image"_a, "p"_a = P_RANGE.initial, "q"_a = Q_RANGE.initial,
               "K"_a = K_RANGE.initial,
               "The frequency-domain restoration of `image`, at its own depth and channels.\n\n"
               "p, q and K must be values the window's sliders offer (nivelux.settings);\n"
               "others raise ValueError naming the nearest ones.");
    module.def("clahe", &clahe, "image"_a, "clip"_a,
               "The lightness CLAHE of a BGR (or grey) picture at one of the window's clips\n"
               "(nivelux.settings['clahe_clips']), on the program's tile grid.");
    module.def("enhance", &enhance, "image"_a, "p"_a = P_RANGE.initial, "q"_a = Q_RANGE.initial,
               "K"_a = K_RANGE.initial, "clahe"_a = py::none(),
               "The picture the window saves and nivelux-batch writes for `image`: restored,\n"
               "then with its lightness CLAHE at clip `clahe` when one is given; BGR without\n"
               "alpha, at the image's depth.");
    module.def("read", &read_file, "path"_a,
               "The picture of an image file as the programs read it: its own depth, BGR or\n"
               "BGRA, a grey file widened to three equal channels; the first frame of a\n"
               "multi-frame DICOM file. OSError with the cause when the path names no regular\n"
               "file (FileNotFoundError, IsADirectoryError, PermissionError), ValueError\n"
               "with the batch program's reason when it holds no picture the programs read,\n"
               "MemoryError when its header declares more than memory holds.");
    module.def("write", &write_file, "path"_a, "image"_a, "source"_a = py::none(),
               "settings"_a = py::none(),
               "Saves `image` as the programs save, in the format of the extension of `path`,\n"
               "replacing a file there only once the new one is complete. The metadata of the\n"
               "file `source` is carried into it, and `settings` (a dict with 'p', 'q', 'K' and\n"
               "'clahe') recorded in its XMP. A grey source's versions are saved grey.");

    offer_plain_functions(module);
}
