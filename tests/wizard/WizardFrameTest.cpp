// The wizard frame: its state after load, its layout and names, Next and Back with the
// session's step changes, the package-name gate, Finish, the close question and Help.
#include "foundation/ProcessState.h"
#include "wizard/StepMarker.h"
#include "wizard/WizardFixture.h"

#include "components/HostComponents.h"
#include "support/RowName.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::WizardTest;

// White fills the marker of the step that shows and grey fills the other two. expectState compares
// all three markers against these values.
const QColor kWhite(255, 255, 255);
const QColor kGrey(128, 128, 128);

// The expected window title. Only the step number varies, so caption(2) gives "(Step 2 of 3)". The
// item and the rest are fixed by the fixture, and the comparison is exact, down to the double
// space.
QString caption(int step)
{
    return u"Export GB-4410 - Gearbox & Flange (Step %1 of 3)  - 3/7/05"_s.arg(step);
}

// Checks the wizard as SetUp leaves it, before any input. SetUp has already asserted that opening
// it showed no message box.
TEST_F(WizardTest, LoadsOnStepOneWithItsTexts)
{
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(wizard->shpExportTo->fillColor(), kWhite);
    EXPECT_EQ(wizard->shpOutputData->fillColor(), kGrey);
    EXPECT_EQ(wizard->shpLinksFiles->fillColor(), kGrey);
    EXPECT_FALSE(wizard->cmdBack->isEnabled());
    // Next waits for a recipient and Finish for a package name, and a fresh wizard has neither.
    // This is why nextFromStep1 has to enable Next itself.
    EXPECT_FALSE(wizard->cmdNext->isEnabled());
    EXPECT_FALSE(wizard->cmdFinish->isEnabled());
    EXPECT_TRUE(wizard->cmdCancel->isEnabled());
    EXPECT_TRUE(wizard->cmdHelp->isEnabled());

    // The mnemonic mark is taken out before comparing, so the check holds whichever letter the
    // button answers to.
    EXPECT_EQ(ui::withoutMnemonic(wizard->cmdBack->text()), u"< Back"_s);
    EXPECT_EQ(ui::withoutMnemonic(wizard->cmdNext->text()), u"Next >"_s);
    EXPECT_EQ(ui::withoutMnemonic(wizard->cmdCancel->text()), resText(u"BTN_CANCEL"_s));
    EXPECT_EQ(ui::withoutMnemonic(wizard->cmdFinish->text()), resText(u"BTN_FINISH"_s));
    EXPECT_EQ(wizard->fraProgress->title(), resText(u"FRA_PROGRESS_BAR"_s));
    for (const auto& [label, key] : {std::pair{wizard->lblStart, u"LBL_START"_s},
             {wizard->lblExportTo, u"LBL_EXPORT_TO"_s}, {wizard->lblOutputData, u"LBL_OUTPOT_DATA"_s},
             {wizard->lblLinksFiles, u"LBL_LINKS_FILES"_s}, {wizard->lblFinish, u"LBL_FINISH"_s}}) {
        // Checked before the comparison, because a text missing both on the label and in the
        // resources would compare equal as two empty strings.
        EXPECT_FALSE(label->text().isEmpty()) << key.toStdString();
        EXPECT_EQ(label->text(), resText(key));
    }
    // The fonts of the resource file.
    EXPECT_EQ(wizard->cmdNext->font().family(), resText(u"FONT1"_s));
    // The resource holds the size as text, so it is converted to a number to match the font's
    // point size.
    EXPECT_EQ(wizard->cmdNext->font().pointSizeF(), resText(u"FONT_SMALL_SIZE"_s).toDouble());
}

TEST_F(WizardTest, StepOneIsSetUpFromTheSession)
{
    ASSERT_EQ(wizard->cboSetup->count(), 2);
    EXPECT_EQ(wizard->cboSetup->itemText(0), u"Release"_s);
    EXPECT_EQ(wizard->cboSetup->currentText(), u"Release"_s);
    // The setup data is there already, although nobody has chosen a setup: loading fetched it for
    // the first one, "Release".
    EXPECT_TRUE(exportSession().colSetupData().contains(u"FileTypes"_s));

    // Without a recent-recipients file the list offers the not-defined entry, unchosen.
    ASSERT_EQ(wizard->cboTo->count(), 1);
    EXPECT_EQ(wizard->cboTo->itemText(0), resText(u"LBL_NOT_DEFIEND"_s));
    EXPECT_FALSE(wizard->cboTo->itemIcon(0).isNull());
    // Index -1 means that the box shows no choice even though its list has one entry. The check on
    // the count alone would not tell these apart.
    EXPECT_EQ(wizard->cboTo->currentIndex(), -1);
    EXPECT_EQ(wizard->m_intSelectedItem, 1);

    EXPECT_TRUE(wizard->optMethod[0]->isChecked());
    EXPECT_EQ(ui::withoutMnemonic(wizard->lblLocation->text()), resText(u"LBL_LOCATOIN_SAVE"_s));
    EXPECT_TRUE(wizard->chkNotification->isEnabled());
    EXPECT_FALSE(wizard->cmdMessage->isEnabled());
    EXPECT_FALSE(wizard->cmdAdd->isEnabled());
    EXPECT_FALSE(wizard->cmdRemove->isEnabled());
    // isVisibleTo asks whether the control would show once the wizard does, so the pair tells
    // which of the two To boxes the method uses.
    EXPECT_TRUE(wizard->cboTo->isVisibleTo(wizard));
    EXPECT_FALSE(wizard->cboToTRELNET->isVisibleTo(wizard));
    EXPECT_EQ(wizard->cmdRecipients->text(), u"..."_s);

    QTableView* grid = wizard->FlexRecipients;
    // The grid is a view of the session's recipients, not a list of its own.
    ASSERT_EQ(grid->model(), &wizard->m_objExport->recipients());
    // Compared by address above, so a recipient added to the session shows here without being
    // copied. The list starts empty.
    EXPECT_EQ(grid->model()->rowCount(), 0);
    ASSERT_EQ(grid->model()->columnCount(), 3);
    EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), resText(u"RECIPIENT_COL_0_HEADER"_s));
    EXPECT_EQ(grid->model()->headerData(2, Qt::Horizontal).toString(), resText(u"RECIPIENT_COL_2_HEADER"_s));
    // The columns fill the grid's width, with no horizontal scroll bar, and every header
    // fits its column.
    const QHeaderView* header = grid->horizontalHeader();
    // length() is the sum of the column widths. Equality with the viewport rules out both a gap at
    // the right and an overflow that would need scrolling.
    EXPECT_EQ(header->length(), grid->viewport()->width());
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(grid->columnWidth(c), header->sectionSizeHint(c)) << c;
}

// The icon list is shared through the process state, so code that has no wizard at hand can draw
// the same pictures. CloseQuestionTest checks that it is withdrawn when the wizard goes.
TEST_F(WizardTest, RecipientTypeIconsArePublishedWhileLoaded)
{
    const auto images = processState().recipientTypeImages;
    ASSERT_TRUE(images);
    // The same object, not an equal copy.
    EXPECT_EQ(images.get(), wizard->ImageList1.get());
    ASSERT_EQ(images->count(), 8);
    QList<QImage> drawn;
    for (const QString& key : {u"USERS"_s, u"GROUPS"_s, u"SUPPLIER"_s, u"MANUFACTURERS"_s, u"CUSTOMER"_s,
             u"SUB_CONTRACTOR"_s, u"TRELLIS"_s, u"not_DEFINED"_s}) {
        const QImage image = images->picture(key).pixmap(16, 16).toImage();
        // Must come before the comparison below: two null images compare equal and would be
        // reported as look-alikes instead of as missing.
        ASSERT_FALSE(image.isNull()) << key.toStdString();
        EXPECT_FALSE(drawn.contains(image)) << key.toStdString() << " looks like another type";
        // Each picture is compared with those drawn before it, so after the last key every pair
        // has been compared once.
        drawn << image;
    }
    EXPECT_FALSE(wizard->windowIcon().pixmap(32, 32).isNull());
    EXPECT_FALSE(wizard->cmdHelp->icon().pixmap(16, 16).isNull());
}

TEST_F(WizardTest, WindowHasAtLeastTheSizeOfItsTwipsAFixedSizeAndItsArrangement)
{
    const double dpi = wizard->screen()->logicalDotsPerInch();
    // There are 1440 twips to an inch. At 96 dpi, 7695 twips are 513 pixels and 5775 twips are
    // 385. This is a lower bound only, as the layout may need more room for its texts.
    const QSize original(qRound(7695 * dpi / 1440), qRound(5775 * dpi / 1440));
    EXPECT_GE(wizard->width(), original.width());
    EXPECT_GE(wizard->height(), original.height());
    // A window whose minimum and maximum both equal its size cannot be resized by the user.
    EXPECT_EQ(wizard->minimumSize(), wizard->size());
    EXPECT_EQ(wizard->maximumSize(), wizard->size());
    EXPECT_FALSE(wizard->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(wizard->windowFlags() & Qt::WindowMinimizeButtonHint);

    // The button row, from left to right, on one line below everything else.
    const QWidget* row[]
        = {wizard->cmdHelp, wizard->cmdCancel, wizard->cmdBack, wizard->cmdNext, wizard->cmdFinish};
    for (size_t i = 1; i < std::size(row); ++i) {
        // x + width - 1 is the last pixel column of the button before. One at x 10 with width 80
        // ends at 89, so the next may start at 90 at the earliest: touching is allowed,
        // overlapping is not.
        EXPECT_GT(row[i]->x(), row[i - 1]->x() + row[i - 1]->width() - 1);
        EXPECT_EQ(row[i]->y(), row[0]->y());
    }
    EXPECT_GT(wizard->cmdHelp->y(), wizard->fraProgress->geometry().bottom());
    EXPECT_EQ(wizard->cmdHelp->width(), wizard->cmdHelp->height());
    // The progress panel on the left; the three steps share one place right of it.
    EXPECT_LT(wizard->fraProgress->geometry().right(), wizard->fraStep1->x());
    // Equal geometry lets a step change hide one frame and show another without anything moving.
    EXPECT_EQ(wizard->fraStep1->geometry(), wizard->fraStep2->geometry());
    EXPECT_EQ(wizard->fraStep1->geometry(), wizard->fraStep3->geometry());
    EXPECT_LE(wizard->fraStep1->geometry().right(), wizard->width());
    // The markers stand one below the other, each with its label to its right.
    const StepMarker* markers[] = {wizard->shpExportTo, wizard->shpOutputData, wizard->shpLinksFiles};
    const QLabel* labels[] = {wizard->lblExportTo, wizard->lblOutputData, wizard->lblLinksFiles};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(labels[i]->x(), markers[i]->geometry().right());
        if (i > 0) {
            EXPECT_GT(markers[i]->y(), markers[i - 1]->y());
        }
    }
    EXPECT_LT(wizard->lblStart->y(), wizard->shpExportTo->y());
    EXPECT_GT(wizard->lblFinish->y(), wizard->shpLinksFiles->y());
    // Every control of a step lies inside its frame.
    for (QFrame* frame : {wizard->fraStep1, wizard->fraStep2, wizard->fraStep3})
        for (const QWidget* child : frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            EXPECT_TRUE(frame->rect().contains(child->geometry())) << child->objectName().toStdString();
}

TEST_F(WizardTest, EveryControlHasItsNameAndAnAccessibleName)
{
    // These are the object names that other tests look controls up by, so renaming one breaks them
    // too. "optMethod(0)" and the like are plain names with the index written into them.
    const char* names[] = {"fraProgress", "lblStart", "lblExportTo", "lblOutputData", "lblLinksFiles",
        "lblFinish", "fraStep1", "fraStep2", "fraStep3", "cmdHelp", "cmdCancel", "cmdBack", "cmdNext",
        "cmdFinish", "lblSetup", "cboSetup", "fraRecipient", "lblMethod", "optMethod(0)", "optMethod(1)",
        "optMethod(2)", "lblTo", "cboTo", "cboToTRELNET", "cmdRecipients", "lblLocation", "txtLocation",
        "cmdLocation", "chkNotification", "cmdMessage", "cmdAdd", "cmdRemove", "lblList", "FlexRecipients",
        "lblPackageName", "txtPackageName", "lblFormats", "chkFormat(0)", "chkFormat(1)", "chkFormat(2)",
        "chkFormat(3)", "chkFormat(4)", "lblAttach", "FlexAttach", "cmdAddAttach", "cmdRemoveAttach",
        "fraFileTypes", "FlexFileTypes", "cmdAdvanced"};
    for (const char* name : names) {
        // findChild searches at every depth, so controls nested inside a frame or group box are
        // found from the wizard itself.
        const QWidget* control = wizard->findChild<QWidget*>(QString::fromUtf8(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << name;
    }
    // The shapes and lines are drawings, but they are named too.
    for (const char* name : {"shpExportTo", "shpOutputData", "shpLinksFiles", "Line1", "Line2", "Line3"})
        EXPECT_NE(wizard->findChild<QWidget*>(QString::fromUtf8(name)), nullptr) << name;
}

// What one step should look like. The markers are in the order of the steps: shpExportTo,
// shpOutputData, shpLinksFiles.
struct StepState {
    int step;
    bool back;
    bool next;
    QColor markers[3];
};

// A free function cannot call the fixture's protected step(), so the caller passes the result in
// as stepNow.
void expectState(const frmExport& w, const StepState& s, int stepNow)
{
    // Several calls fail on the same lines, so the trace adds which expected step a failure
    // belongs to.
    SCOPED_TRACE(::testing::Message() << "step " << s.step);
    EXPECT_EQ(stepNow, s.step);
    EXPECT_EQ(w.cmdBack->isEnabled(), s.back);
    EXPECT_EQ(w.cmdNext->isEnabled(), s.next);
    EXPECT_EQ(w.shpExportTo->fillColor(), s.markers[0]);
    EXPECT_EQ(w.shpOutputData->fillColor(), s.markers[1]);
    EXPECT_EQ(w.shpLinksFiles->fillColor(), s.markers[2]);
    EXPECT_EQ(w.windowTitle(), caption(s.step));
}

TEST_F(WizardTest, NextAndBackWalkTheStepsWithMarkersButtonsAndCaption)
{
    nextFromStep1();
    expectState(*wizard, {2, true, true, {kGrey, kWhite, kGrey}}, step());
    EXPECT_TRUE(wizard->txtPackageName->hasFocus());

    typePackageName(u"New Package"_s);
    click(wizard->cmdNext);
    // Step 3 is the last, so Next is off here and comes back on when Back returns to step 2.
    expectState(*wizard, {3, true, false, {kGrey, kGrey, kWhite}}, step());

    click(wizard->cmdBack);
    expectState(*wizard, {2, true, true, {kGrey, kWhite, kGrey}}, step());

    click(wizard->cmdBack);
    // Next stays enabled on the return to step 1, unlike after load, although the grid is still
    // empty: nextFromStep1 had switched it on.
    expectState(*wizard, {1, false, true, {kWhite, kGrey, kGrey}}, step());
    // The package name was kept on the way.
    EXPECT_EQ(wizard->txtPackageName->text(), u"New Package"_s);
}

// Drives the session directly, so the package-name gate behind the Next button is not passed and
// the empty name does not stop the walk.
TEST_F(WizardTest, StepChangesAtTheEndsRepeatTheLastChange)
{
    // From step 1 the calls lead to 2, then 3, and the third finds no further step and leaves the
    // wizard on 3.
    for (int i = 0; i < 3; ++i)
        exportSession().GotoNextStep();
    expectState(*wizard, {3, true, false, {kGrey, kGrey, kWhite}}, step());

    // The same at the other end: 2, then 1, then 1 again.
    for (int i = 0; i < 3; ++i)
        exportSession().GotoPreviouseStep();
    EXPECT_EQ(step(), 1);
    EXPECT_FALSE(wizard->cmdBack->isEnabled());
    EXPECT_EQ(wizard->shpExportTo->fillColor(), kWhite);
    EXPECT_EQ(wizard->shpOutputData->fillColor(), kGrey);
    EXPECT_EQ(wizard->windowTitle(), caption(1));
}

// A session made by create() alone has no wizard attached. Its error lands in the fixture's
// message box, which both sessions report to.
TEST_F(WizardTest, StepChangeWithoutWindowIsReported)
{
    const std::shared_ptr<clsExport> other = clsExport::create();
    other->GotoNextStep();
    ASSERT_EQ(session.seams.box->shown.size(), 1u);
    EXPECT_TRUE(session.seams.box->shown.front().text.endsWith(u"Occurred in: clsExport:GotoNextStep"_s));
}

TEST_F(WizardTest, NextOnStepOneFetchesTheDataOfTheChosenSetup)
{
    // Read before the change, so that the different count afterwards shows the data was replaced
    // and not merely kept.
    EXPECT_EQ(exportSession().colSetupData().list(u"FileTypes"_s).count(), 4);
    wizard->cboSetup->setCurrentIndex(1);
    nextFromStep1();
    EXPECT_EQ(step(), 2);
    // "Drawings" lists one type; the server adds the all-files row.
    EXPECT_EQ(exportSession().colSetupData().list(u"FileTypes"_s).count(), 2);
}

class PackageNameGateTest : public WizardTest, public ::testing::WithParamInterface<const char*> { };

// Tries each name on both ways out of the step, Next and Finish. Both have to refuse it locally.
TEST_P(PackageNameGateTest, InvalidNameIsRefusedWithoutAskingTheServer)
{
    const QString name = QString::fromUtf8(GetParam());
    nextFromStep1();
    typePackageName(name);
    // Makes sure the field took every typed character. If it dropped the "?" from "Pack?age", the
    // rest of the test would run with a valid name.
    ASSERT_EQ(wizard->txtPackageName->text(), name);

    click(wizard->cmdNext);
    EXPECT_EQ(step(), 2);
    EXPECT_TRUE(wizard->cmdNext->isEnabled());
    ASSERT_EQ(session.seams.box->shown.size(), 1u);
    const auto& box = session.seams.box->shown.front();
    EXPECT_EQ(box.text, resText(u"MSG_INVALID_PACKAGE_NAME"_s));
    EXPECT_FALSE(box.text.isEmpty());
    EXPECT_EQ(box.title, resText(u"MSG_EXPORT_TITLE"_s));
    EXPECT_EQ(box.icon, MsgIcon::Information);
    EXPECT_EQ(box.buttons, MsgButtons::Ok);

    // A blank name leaves Finish disabled, and a click on a disabled button does nothing, so it is
    // enabled by hand to reach the check behind it.
    wizard->cmdFinish->setEnabled(true);
    click(wizard->cmdFinish);
    ASSERT_EQ(session.seams.box->shown.size(), 2u);
    EXPECT_EQ(session.seams.box->shown.back().text, resText(u"MSG_INVALID_PACKAGE_NAME"_s));
    // Counted from the reference server's log, over both clicks.
    EXPECT_EQ(packageChecks(), 0);
    // A busy cursor left behind by an early return would stay over the whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(wizard->isVisible());
}

// Raw values such as "Pack?age" cannot be test names, since GoogleTest accepts only letters,
// digits and underscores there. rowName therefore builds one from the value and its index.
INSTANTIATE_TEST_SUITE_P(Names, PackageNameGateTest,
    ::testing::Values("Pack?age", "Pack>age", "Pack<age", "Pack/age", "Pack\\age", "Pack:age", "Pack*age",
        "Pack\"age", "Pack|age", "Pack'age", "   ", ""),
    [](const ::testing::TestParamInfo<const char*>& row) { return test::rowName(row.param, row.index); });

TEST_F(WizardTest, ExistingPackageIsRefusedOnNextAndFinish)
{
    nextFromStep1();
    // The leading spaces and the different case are deliberate: the name must still be recognised
    // as the existing package.
    typePackageName(u"  existing PACKAGE"_s);
    // Moves the focus off the name field, so that finding it there after the refusal shows that
    // the wizard put it back.
    wizard->cmdCancel->setFocus();
    click(wizard->cmdNext);
    EXPECT_EQ(step(), 2);
    EXPECT_TRUE(wizard->cmdNext->isEnabled());
    ASSERT_EQ(session.seams.box->shown.size(), 1u);
    EXPECT_EQ(session.seams.box->shown.front().text, resText(u"MSG_PACKAGE_EXISTS"_s));
    EXPECT_EQ(session.seams.box->shown.front().icon, MsgIcon::Information);
    EXPECT_TRUE(wizard->txtPackageName->hasFocus());
    EXPECT_EQ(packageChecks(), 1);

    // Elsewhere than on step 2 the focus stays where the click put it.
    click(wizard->cmdBack);
    // Finish can be clicked from step 1 because it depends on the package name, which Back has
    // kept.
    click(wizard->cmdFinish);
    ASSERT_EQ(session.seams.box->shown.size(), 2u);
    EXPECT_EQ(session.seams.box->shown.back().text, resText(u"MSG_PACKAGE_EXISTS"_s));
    EXPECT_TRUE(wizard->cmdFinish->hasFocus());
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WizardTest, FinishPreparesTheCriteriaAndKeepsTheWizardWhenTheExportFails)
{
    nextFromStep1();
    typePackageName(u"Gearbox Release"_s);
    click(wizard->cmdNext);
    ASSERT_EQ(step(), 3);
    ASSERT_TRUE(wizard->cmdFinish->isEnabled());

    click(wizard->cmdFinish);

    // One check came from Next on step 2 and one from Finish, which asks again as the name may
    // have been taken meanwhile.
    EXPECT_EQ(packageChecks(), 2);
    // The server makes no export of this workspace: the build says so, then the wizard.
    ASSERT_EQ(session.seams.box->shown.size(), 2u);
    EXPECT_EQ(session.seams.box->shown.front().text, resText(u"MSG_SERVER_EXPORT_LOCATION_MISSING"_s));
    EXPECT_EQ(session.seams.box->shown.back().text, resText(u"MSG_EXPORT_NOT_COMPLETED"_s));
    EXPECT_EQ(session.seams.box->shown.back().icon, MsgIcon::Critical);
    EXPECT_TRUE(wizard->isVisible());
    // Still false after the failed export, so closing the wizard will ask its question as before.
    EXPECT_FALSE(wizard->m_bFinished);
    EXPECT_EQ(step(), 3);
    EXPECT_EQ(wizard->txtPackageName->text(), u"Gearbox Release"_s);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The criteria were made ready for the item workspace: only then can the editor show.
    ASSERT_TRUE(wizard->m_objBomCriteria);
    EXPECT_NO_THROW(wizard->m_objBomCriteria->Show());
}

// The wizard stays on step 1 throughout. The keys go straight to the name field, and Finish reacts
// to its text whichever step shows.
TEST_F(WizardTest, FinishFollowsTheTrimmedPackageName)
{
    EXPECT_FALSE(wizard->cmdFinish->isEnabled());
    typePackageName(u"   "_s);
    EXPECT_FALSE(wizard->cmdFinish->isEnabled());
    // Typed behind the three blanks, so the field holds "   x", which trims to "x".
    QTest::keyClicks(wizard->txtPackageName, u"x"_s);
    EXPECT_TRUE(wizard->cmdFinish->isEnabled());
    wizard->txtPackageName->clear();
    EXPECT_FALSE(wizard->cmdFinish->isEnabled());
}

struct CloseCase {
    bool byCancelButton;
    MsgAnswer answer;
};

class CloseQuestionTest : public WizardTest, public ::testing::WithParamInterface<CloseCase> { };

TEST_P(CloseQuestionTest, AsksBeforeDiscardingTheEntries)
{
    const CloseCase& c = GetParam();
    nextFromStep1();
    typePackageName(u"Kept"_s);
    // A weak reference does not keep the session alive, so expired() below can show that closing
    // released its last owner.
    const std::weak_ptr<clsExport> sessionRef = wizard->m_objExport;
    const QString recent = session.exportDir() + u"Recipients.xml"_s;
    // Turns null when the window is destroyed. After a Yes the fixture's plain wizard pointer
    // dangles and must not be used.
    QPointer<frmExport> window(wizard);

    // Queued first, because the question is asked and answered while the click or close() is still
    // running.
    session.seams.box->queueAnswer(c.answer);
    if (c.byCancelButton)
        click(wizard->cmdCancel);
    else
        wizard->close();
    // Deferred deletes wait for an event loop, which the test does not run here. Sending them by
    // hand destroys the closed window before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    ASSERT_EQ(session.seams.box->shown.size(), 1u);
    const auto& box = session.seams.box->shown.front();
    EXPECT_EQ(box.text, resText(u"MSG_CANCEL_WIZARD"_s));
    EXPECT_FALSE(box.title.isEmpty());
    EXPECT_EQ(box.title, resText(u"LBL_PACKAGE_NAME"_s));
    EXPECT_EQ(box.icon, MsgIcon::Exclamation);
    EXPECT_EQ(box.buttons, MsgButtons::YesNo);

    if (c.answer == MsgAnswer::No) {
        // Has to stop the test on failure, since the lines below use the wizard pointer.
        ASSERT_FALSE(window.isNull());
        EXPECT_TRUE(wizard->isVisible());
        EXPECT_EQ(step(), 2);
        EXPECT_EQ(wizard->txtPackageName->text(), u"Kept"_s);
        EXPECT_FALSE(QFile::exists(recent));
        EXPECT_TRUE(processState().recipientTypeImages);
    } else {
        EXPECT_TRUE(window.isNull());
        // Unloading saved the recent recipients and ended the session.
        EXPECT_TRUE(QFile::exists(recent));
        EXPECT_FALSE(processState().recipientTypeImages);
        EXPECT_TRUE(sessionRef.expired());
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseQuestionTest,
    ::testing::Values(CloseCase{true, MsgAnswer::Yes}, CloseCase{true, MsgAnswer::No},
        CloseCase{false, MsgAnswer::Yes}, CloseCase{false, MsgAnswer::No}),
    [](const ::testing::TestParamInfo<CloseCase>& p) {
        // Gives names such as "CancelYes" and "CloseBoxNo", one for each pairing of close method
        // and answer.
        return std::string(p.param.byCancelButton ? "Cancel" : "CloseBox")
            + (p.param.answer == MsgAnswer::Yes ? "Yes" : "No");
    });

TEST_F(WizardTest, FinishedWizardClosesWithoutAsking)
{
    QPointer<frmExport> window(wizard);
    // Set by hand in place of a completed export. It is the flag that lets the wizard close
    // without its question.
    wizard->m_bFinished = true;
    wizard->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(session.seams.box->shown.empty());
}

TEST_F(WizardTest, HelpOpensTheStartPageOfTheInstalledHelp)
{
    click(wizard->cmdHelp);
    ASSERT_EQ(session.seams.desktop->opened.size(), 1u);
    const QUrl opened = session.seams.desktop->opened.front();
    EXPECT_TRUE(opened.isLocalFile()) << opened.toString().toStdString();
    // Only the end of the path is compared, as the folder in front depends on where the program is
    // installed.
    EXPECT_TRUE(opened.toLocalFile().endsWith(u"/share/vexaexport/help/index.htm"_s))
        << opened.toString().toStdString();
    // A well-formed address is not enough: the page itself has to be on disk.
    EXPECT_TRUE(QFile::exists(opened.toLocalFile())) << opened.toLocalFile().toStdString();
    EXPECT_TRUE(session.seams.box->shown.empty());
}

} // namespace
} // namespace vexa
