#include <gtest/gtest.h>

#include <QApplication>

#include "support/private_home.h"

// The Qt tests run on the offscreen platform unless told otherwise, with a private HOME
// (Qt keeps the file dialog's history under it).
int main(int argc, char** argv) {
    const twsupport::test::PrivateHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
