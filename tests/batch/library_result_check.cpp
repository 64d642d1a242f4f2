// Reads "SOURCE<TAB>OUTPUT" lines on standard input and checks that each output holds what the
// library makes of its source with the default settings, as the window saves it. Exit status 0
// when every output matches; each mismatch is named on standard error.
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "enhance/restore_image_frequency_domain.h"
#include "pipeline/enhancement_settings.h"

namespace {

cv::Mat expected_output(const std::string& source, const std::string& output) {
    cv::Mat image = cv::imread(source, cv::IMREAD_UNCHANGED);
    if (image.channels() == 1) {
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    }
    cv::Mat picture = nivelux::restore_image_frequency_domain(
        image, nivelux::P_RANGE.initial, nivelux::Q_RANGE.initial, nivelux::K_RANGE.initial);
    if (picture.channels() == 4) {
        cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
    }
    std::vector<uchar> encoded;
    cv::imencode(output.substr(output.rfind('.')), picture, encoded);
    return cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
}

bool matches(const std::string& source, const std::string& output) {
    const cv::Mat written = cv::imread(output, cv::IMREAD_UNCHANGED);
    const cv::Mat expected = expected_output(source, output);
    return !written.empty() && written.type() == expected.type() &&
           written.size() == expected.size() && cv::norm(written, expected, cv::NORM_INF) == 0;
}

}  // namespace

int main() {
    int checked = 0;
    int wrong = 0;
    for (std::string line; std::getline(std::cin, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        ++checked;
        if (!matches(line.substr(0, tab), line.substr(tab + 1))) {
            std::cerr << "not the library's result: " << line << "\n";
            ++wrong;
        }
    }
    std::cout << checked << " outputs checked, " << wrong << " wrong\n";
    return checked > 0 && wrong == 0 ? 0 : 1;
}
