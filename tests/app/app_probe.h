#pragma once

#include <QPushButton>
#include <filesystem>
#include <map>
#include <optional>

#include <opencv2/core.hpp>

#include "app/app.h"
#include "app/widgets/spinner.h"
#include "app/widgets/stepped_slider.h"
#include "view/canvas_probe.h"
#include "view/image_canvas.h"

namespace nivelux {

// What the window's tests read of it, and the two things they set beforehand (the folder Save
// starts in, the file last opened), in one place: the window's state and widgets may move between
// its parts and only this follows them. The names are the window's own.
class AppProbe {
public:
    explicit AppProbe(App& app) : app_(app) {}

    // The photo last opened and its file.
    const cv::Mat& img() const { return app_.img; }
    const std::optional<std::filesystem::path>& file_path() const { return app_.file_path; }
    const std::optional<std::filesystem::path>& upload_dir() const { return app_.upload_dir; }
    const std::optional<std::filesystem::path>& save_dir() const { return app_.save_dir; }
    std::optional<double> clahe_clip() const { return app_.clahe_clip; }

    void set_save_dir(const std::filesystem::path& folder) { app_.save_dir = folder; }
    // So that a case can tell the file it opens from the one the case before it opened.
    void forget_file_path() { app_.file_path.reset(); }

    QPushButton* btn_upload() const { return app_.btn_upload; }
    QPushButton* btn_save() const { return app_.btn_save; }
    QPushButton* btn_about() const { return app_.btn_about; }
    const std::map<double, QPushButton*>& clahe_buttons() const { return app_.clahe_buttons; }
    Spinner* spinner() const { return app_.spinner; }
    SteppedSlider* p_slider() const { return app_.p_slider; }
    SteppedSlider* q_slider() const { return app_.q_slider; }
    SteppedSlider* K_slider() const { return app_.K_slider; }

    ImageCanvas* canvas() const { return app_.canvas; }
    CanvasProbe view() const { return CanvasProbe(*app_.canvas); }

private:
    App& app_;
};

}  // namespace nivelux
