#include <gtest/gtest.h>

#include <QCoreApplication>

// Tests that drive the programs with QProcess: one QCoreApplication for the whole run, no
// display.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
