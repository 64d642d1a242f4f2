// Writes an 8-bit BGR image of random samples, for the peak-memory measurement.

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_test_image ROWS COLS FILE\n";
        return 2;
    }
    cv::Mat image(std::stoi(argv[1]), std::stoi(argv[2]), CV_8UC3);
    cv::RNG(1).fill(image, cv::RNG::UNIFORM, 0, 256);
    return cv::imwrite(argv[3], image) ? 0 : 1;
}
