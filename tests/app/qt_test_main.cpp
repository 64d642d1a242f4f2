#include <gtest/gtest.h>

#include <QApplication>

#include "jobs/process_policy.h"

// Widget tests need one QApplication for the whole run; they draw on the offscreen platform
// unless the caller chose another.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // As the program itself sets it up, so that its memory behaves as the program's does.
    nivelux::apply_window_process_policy();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
