// Test entry point for tests that need Qt's application object and event loop.
#include <QCoreApplication>

#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::setlocale(LC_TIME, "C");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
