#pragma once

#include <QObject>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/window_jobs.h"
#include "io/image_file_writer.h"

class QMainWindow;

namespace nivelux {

class Dialogs;
class ImageCanvas;
struct ShownPictures;

// What the Save button does: proposes a name not yet taken for the version on screen and the
// formats that can hold it, asks for the file, refuses before any work a name that would replace
// the photo, lose its DICOM nature or select no format this build encodes, hands the write to
// the jobs and tells in the status bar how it ended.
class SaveCommand : public QObject {
    Q_OBJECT

public:
    // Asks through `dialogs` over `window`, which owns this, and tells in its status bar; the
    // writes are `jobs`'. `save_dir` is the window's: the folder a save starts in, once set, and
    // which a save's end sets.
    SaveCommand(QMainWindow& window, Dialogs& dialogs, WindowJobs& jobs,
                std::optional<std::filesystem::path>& save_dir);

    // The extensions a save can encode; until set, every format OpenCV lists a writer for is
    // tried.
    void set_encodable_formats(std::set<std::string> formats) {
        encodable_formats_ = std::move(formats);
    }

    // Saves the version `canvas` shows of `shown`. `opened` names the photo when the pictures
    // on screen say nothing of their file.
    void save(const ImageCanvas& canvas, const ShownPictures& shown,
              const std::optional<std::filesystem::path>& opened);
    // A save's end, as the jobs tell it, with what was to be recorded of the picture.
    void finished(const std::filesystem::path& path, const WriteReport& report,
                  const SavedMetadata& made);

private:
    QMainWindow& window_;
    Dialogs& dialogs_;
    WindowJobs& jobs_;
    std::optional<std::filesystem::path>& save_dir_;
    std::optional<std::set<std::string>> encodable_formats_;
};

}  // namespace nivelux
