// The main() of the tests of the work of a package: a QCoreApplication, no display and no
// Qt Widgets, as the command line runs.
#include "components/Registry.h"
#include "support/ForkForThreadSanitizer.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    vexa::test::letThreadSanitizerSeeChildProcesses();
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    vexa::registerCoreComponents();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
