// Reads an image file and restores it once, so that a process-level tool such as
// /usr/bin/time -v can report the peak memory of one restoration.

#include <opencv2/imgcodecs.hpp>

#include <iostream>

#include "enhance/restore_image_frequency_domain.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: restore_once IMAGE\n";
        return 2;
    }
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    if (image.empty()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    const cv::Mat restored = nivelux::restore_image_frequency_domain(image, 0.33, 0.5, 0.04);
    std::cout << restored.rows << " x " << restored.cols << " x " << restored.channels()
              << " restored\n";
    return 0;
}
