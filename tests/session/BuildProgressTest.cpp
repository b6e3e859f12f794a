// The build's progress window and the message that tells how the build ended.
#include "PackageBuildFixture.h"

#include "foundation/ProcessState.h"
#include "session/ui/frmBuildProgress.h"

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

class BuildProgressTest : public PackageBuildFixture { };

TEST_F(BuildProgressTest, TheProgressWindowIsGoneWhenTheCompletionMessageShows)
{
    open();
    deliverTo(delivery);
    bool told = false;
    bool progressFound = false;
    bool progressShown = true;
    fixture.seams.box->onShow = [&](const FakeMessageBox::Shown& shown) {
        if (shown.text != resText(u"MSG_EXPORT_COMPLETED"_s))
            return;
        told = true;
        const frmBuildProgress* progress = wizard->findChild<frmBuildProgress*>();
        progressFound = progress != nullptr;
        progressShown = progress && progress->isVisible();
    };

    ASSERT_EQ(build(u"Told Alone"_s), u"OK"_s) << shownTexts().join(u'\n').toStdString();

    ASSERT_TRUE(told) << shownTexts().join(u'\n').toStdString();
    // The build still owns its window; it only no longer shows behind the message.
    EXPECT_TRUE(progressFound);
    EXPECT_FALSE(progressShown);
}

} // namespace
