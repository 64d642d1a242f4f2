// Throughput of nivelux-batch, in megapixels of photo per second, on a folder of 3456 x 5184
// JPEG photos with one job and with two. The program runs as a child process, as users run it;
// compare the two rows of the same run (the machine is shared), not their absolute values.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

namespace fs = std::filesystem;

const cv::Size PHOTO(5184, 3456);
constexpr int PHOTOS = 4;

// Blurred noise compresses and decodes like a photo, unlike flat or pure random samples.
cv::Mat photo(int seed) {
    cv::Mat image(PHOTO, CV_8UC3);
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 0);
    return image;
}

class PhotoFolder {
public:
    PhotoFolder() {
        std::string pattern = (fs::temp_directory_path() / "nivelux_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        fs::create_directory(root_ / "in");
        for (int i = 0; i < PHOTOS; ++i) {
            cv::imwrite((root_ / "in" / ("fundus" + std::to_string(i) + ".jpg")).string(),
                        photo(i));
        }
    }
    ~PhotoFolder() { fs::remove_all(root_); }

    fs::path input() const { return root_ / "in"; }
    fs::path fresh_output() const {
        const fs::path out = root_ / "out";
        fs::remove_all(out);
        fs::create_directory(out);
        return out;
    }

private:
    fs::path root_;
};

const PhotoFolder& folder() {
    static const PhotoFolder photos;
    return photos;
}

void BM_Batch(benchmark::State& state) {
    const std::string jobs = std::to_string(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = folder().fresh_output();
        const std::string command = std::string("'") + NIVELUX_BATCH_PATH + "' --jobs " + jobs +
                                    " --output-dir '" + out.string() + "' '" +
                                    folder().input().string() + "' 2>/dev/null";
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("nivelux-batch failed");
            return;
        }
    }
    const double megapixels = PHOTOS * PHOTO.area() / 1e6;
    state.counters["MP/s"] = benchmark::Counter(
        megapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Batch)->ArgName("jobs")->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
