/*
 * Checks the error report shown to the user, both when ShowError is called directly and when
 * reportErrors catches an exception. A fake message box records what would have been shown, so the
 * tests read its text, title, icon and buttons afterwards.
 */
#include "foundation/ProcessState.h"
#include "foundation/modGlobal.h"
#include "support/FakeSeams.h"

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

TEST(ShowErrorTest, ShowsTheFourLineReportTitledError)
{
    test::SeamFixture seams;
    modGlobal::ShowError(VexaError(5, u"Invalid procedure call or argument"_s), u"clsExport:PerformExport"_s);

    // Stops here if no box was recorded, since front() on an empty container is undefined.
    ASSERT_EQ(seams.box->shown.size(), 1u);
    const auto& box = seams.box->shown.front();
    EXPECT_EQ(box.text,
        u"An error occurred in the COM add-in named 'VexaExport'.\r\n"
        u"Error #:5\r\n"
        u"Invalid procedure call or argument\r\n"
        u"Occurred in: clsExport:PerformExport"_s);
    EXPECT_EQ(box.title, u"Error!"_s);
    EXPECT_EQ(box.icon, MsgIcon::None);
    EXPECT_EQ(box.buttons, MsgButtons::Ok);
}

TEST(ShowErrorTest, ReportErrorsNamesTheApplicationTitleAndTheProgramsNumber)
{
    test::SeamFixture seams;
    processState().applicationTitle = u"Parcel Export"_s;
    // A thrown VexaError becomes one box and a false result. The later call throws nothing, so it
    // returns true and the count of boxes stays at 1.
    const bool ok = reportErrors(
        u"clsExport:GetSetups"_s, [] { throw VexaError(kVexaErrorNumber, u"could not find"_s); });

    EXPECT_FALSE(ok);
    ASSERT_EQ(seams.box->shown.size(), 1u);
    EXPECT_TRUE(
        seams.box->shown[0].text.startsWith(u"An error occurred in the COM add-in named 'Parcel Export'."_s));
    EXPECT_TRUE(seams.box->shown[0].text.contains(u"Error #:-2147220504\r\n"_s));
    EXPECT_TRUE(reportErrors(u"x"_s, [] {}));
    EXPECT_EQ(seams.box->shown.size(), 1u);
}
