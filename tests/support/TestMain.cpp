// The main() of every test executable: a QApplication on the offscreen platform, the
// project's components registered, then GoogleTest.
#include "components/Registrations.h"
#include "components/Registry.h"
#include "support/ForkForThreadSanitizer.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    vexa::test::letThreadSanitizerSeeChildProcesses();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    vexa::registerCoreComponents();
    vexa::registerUiComponents();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
