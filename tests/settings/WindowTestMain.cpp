// Test entry point for the settings window: Qt's widget application on the offscreen platform,
// with the window's fonts, and the C locale's date format.
#include "settings/WindowFonts.h"

#include <QApplication>

#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Also when the test programs are asked for their test lists, outside CTest's environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::setlocale(LC_TIME, "C");
    vyn::installWindowFonts();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
