// gtest entry point shared by every test program. A QCoreApplication exists for the whole
// run so that tests of QtCore objects (timers, queued calls, threads) can spin an event loop.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
