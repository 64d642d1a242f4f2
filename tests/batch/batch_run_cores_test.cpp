#include <sched.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "enhance/usable_cores.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// The calling thread, and the threads it starts, on the first `count` cores it may use.
bool keep_to_cores(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return false;
    }
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return CPU_COUNT(&chosen) == count && ::sched_setaffinity(0, sizeof(chosen), &chosen) == 0;
}

class RestoredAffinity {
public:
    RestoredAffinity() { ::sched_getaffinity(0, sizeof(saved_), &saved_); }
    ~RestoredAffinity() { ::sched_setaffinity(0, sizeof(saved_), &saved_); }

private:
    cpu_set_t saved_;
};

struct RunCase {
    int cores;
    int jobs;
    int rows;
    int cols;
    int photos;
    int most_workers;  // photos enhanced at once, at most
};

class BatchRunCores : public ::testing::TestWithParam<RunCase> {};

// However many jobs run, a photo is enhanced only on cores its job holds, so the workspaces made
// (each with its plane, filter and helper threads) never outnumber what the cores allow at once.
TEST_P(BatchRunCores, MakesNoMoreWorkersThanPhotosCanBeEnhancedAtOnce) {
    const RunCase c = GetParam();
    const RestoredAffinity restored;
    if (!keep_to_cores(c.cores)) {
        GTEST_SKIP() << "fewer than " << c.cores << " cores to run on";
    }
    ASSERT_EQ(usable_cores(), c.cores);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root = folder.path().toStdString();
    cv::Mat photo(c.rows, c.cols, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::randu(photo(cv::Rect(0, 0, c.cols / 2, c.rows / 2)), 0, 255);
    fs::create_directory(root / "out");  // as the program makes it before the run
    std::vector<SourceFile> files;
    for (int i = 0; i < c.photos; ++i) {
        const std::string name = "photo" + std::to_string(i);
        SourceFile file{root / (name + ".jpg"), "", root / "out" / (name + "p.jpg")};
        ASSERT_TRUE(cv::imwrite(file.path.string(), photo));
        files.push_back(file);
    }
    RunSettings settings;
    settings.output_dir = root / "out";
    settings.jobs = c.jobs;
    settings.memory_budget = std::size_t{1} << 40;
    BatchRun run(files, settings);
    run.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!run.wait_for(std::chrono::milliseconds(100))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
    EXPECT_EQ(run.halted(), "");
    const std::vector<FileResult> results = run.take_results();
    ASSERT_EQ(results.size(), files.size());
    for (const FileResult& result : results) {
        EXPECT_EQ(result.status, FileResult::Status::done) << result.reason;
        EXPECT_TRUE(fs::exists(result.output)) << result.output;
    }
    EXPECT_GE(run.workers_made(), 1);
    EXPECT_LE(run.workers_made(), c.most_workers);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BatchRunCores,
    ::testing::Values(RunCase{2, 8, 64, 96, 24, 2},       // more jobs than cores: a core each
                      RunCase{1, 4, 64, 96, 12, 1},       // one core: one photo at a time
                      RunCase{4, 4, 2400, 3900, 6, 2}));  // 9.4 MP: two jobs of two threads

}  // namespace
}  // namespace nivelux
