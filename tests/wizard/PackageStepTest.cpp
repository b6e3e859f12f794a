// Step 2: the format boxes and the attachments.
#include "components/ClassNames.h"
#include "foundation/ProcessState.h"
#include "wizard/WizardFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QTableWidget>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::WizardTest;

// Expected state of one format box. The array built from it is positional: entry i is compared
// with chkFormat[i].
struct Box {
    bool checked;
    bool enabled;
};

// Compares all five format boxes in one call. The comparisons are EXPECTs, so one wrong box does
// not hide the others, and the trace adds the index that a failure inside the loop would otherwise
// lack.
void expectBoxes(const frmExport& w, const std::array<Box, 5>& expected)
{
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(::testing::Message() << "chkFormat(" << i << ")");
        EXPECT_EQ(w.chkFormat[i]->isChecked(), expected[static_cast<size_t>(i)].checked);
        EXPECT_EQ(w.chkFormat[i]->isEnabled(), expected[static_cast<size_t>(i)].enabled);
    }
}

TEST_F(WizardTest, FormatBoxesFollowTheSetupAndTheSpreadsheetComponent)
{
    // "Release" asks for XML, Excel and PDF; only the spreadsheet can be changed.
    expectBoxes(*wizard, {Box{true, false}, {true, true}, {false, false}, {false, false}, {true, false}});
    EXPECT_EQ(wizard::withoutMnemonic(wizard->chkFormat[0]->text()), resText(u"CHK_XML"_s));
    EXPECT_EQ(wizard::withoutMnemonic(wizard->chkFormat[4]->text()), resText(u"CHK_PDF"_s));
    EXPECT_EQ(wizard::withoutMnemonic(wizard->lblPackageName->text()), resText(u"LBL_PACKAGE_NAME"_s));
    EXPECT_EQ(wizard::withoutMnemonic(wizard->cmdAddAttach->text()), resText(u"BTN_ADD"_s));

    // XML is always produced.
    QTest::mouseClick(wizard->chkFormat[0], Qt::LeftButton);
    // Box 0 is disabled, as the first entry above says, and Qt does not pass a mouse click on to a
    // disabled widget, so the tick survives.
    EXPECT_TRUE(wizard->chkFormat[0]->isChecked());

    // A box the setup does not tick is never cleared by a set-up.
    wizard->chkFormat[1]->setChecked(false);
    // Box 1 was unticked by hand just before, so the tick found afterwards can come from this call
    // alone.
    wizard->InitPackageStep();
    EXPECT_TRUE(wizard->chkFormat[1]->isChecked());
}

TEST_F(WizardTest, ExcelBoxIsDisabledWithoutTheSpreadsheetComponentButKeepsTheSetupsTick)
{
    // The factory throws CannotCreate to stand for a component that is not installed. It has to be
    // in place before InitPackageStep runs, and as a named local it lasts to the end of the test.
    ScopedComponent missing(classname::ExportExcel,
        []() -> std::unique_ptr<IComponent> { throw VexaError(errc::CannotCreate, u"not installed"_s); });
    wizard->chkFormat[1]->setChecked(false);
    wizard->InitPackageStep();
    // Compared with the test above, the enabled flag of box 1 is the one difference; its tick has
    // been put back although the user cannot change it.
    expectBoxes(*wizard, {Box{true, false}, {true, false}, {false, false}, {false, false}, {true, false}});
    // The failed creation is absorbed: the user sees a disabled box and no message.
    EXPECT_TRUE(session.seams.box->shown.empty());
}

class AttachmentTest : public WizardTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, since the lines below already use the session's directory
        // and the wizard.
        WizardTest::SetUp();
        files = {session.dir.write(u"attach/cover letter.txt"_s, "Dear partner"),
            session.dir.write(u"attach/drawing.pdf"_s, "%PDF-1.4"),
            session.dir.write(u"attach/photo.png"_s, "png")};
        nextFromStep1();
    }
    // Reads column 0 from top to bottom. Each row needs an item there, because the pointer is used
    // unchecked; an empty table gives an empty list.
    QStringList rows() const
    {
        QStringList texts;
        for (int r = 0; r < wizard->FlexAttach->rowCount(); ++r)
            texts << wizard->FlexAttach->item(r, 0)->text();
        return texts;
    }

    // The paths in the order they are chosen, so after one Add the index in this list is also the
    // row number.
    QStringList files;
};

TEST_F(AttachmentTest, ChosenFilesBecomeRowsAndSessionEntriesInOrder)
{
    EXPECT_FALSE(wizard->cmdRemoveAttach->isEnabled());
    // One pushed entry answers one dialog. All three paths are in a single entry, which is why one
    // request is expected below.
    session.seams.files->openAnswers.push_back(files);
    click(wizard->cmdAddAttach);

    EXPECT_EQ(rows(), files);
    EXPECT_EQ(exportSession().colAttachments(), files);
    EXPECT_TRUE(wizard->cmdRemoveAttach->isEnabled());
    for (int r = 0; r < 3; ++r) {
        const QTableWidgetItem* item = wizard->FlexAttach->item(r, 0);
        EXPECT_FALSE(item->icon().isNull()) << r;
        EXPECT_EQ(item->toolTip(), files[r]);
    }
    // One multi-selection dialog for every file.
    ASSERT_EQ(session.seams.files->requests.size(), 1u);
    EXPECT_EQ(session.seams.files->requests.front().parent, wizard);

    // The same file again is one more row and one more entry.
    session.seams.files->openAnswers.push_back({files[0]});
    click(wizard->cmdAddAttach);
    // Duplicates are kept: three rows plus files[0] again make four, with the repeated file last.
    EXPECT_EQ(rows(), (QStringList{files[0], files[1], files[2], files[0]}));
    EXPECT_EQ(exportSession().colAttachments(), rows());
}

TEST_F(AttachmentTest, CancelledDialogAddsNothing)
{
    // No answer was queued for the file dialog, which stands for the user cancelling it.
    click(wizard->cmdAddAttach);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(exportSession().colAttachments().isEmpty());
    EXPECT_FALSE(wizard->cmdRemoveAttach->isEnabled());
}

TEST_F(AttachmentTest, RemovingARowRemovesItsSessionEntry)
{
    session.seams.files->openAnswers.push_back(files);
    click(wizard->cmdAddAttach);

    // The middle row is removed, so an index that is off by one in the grid or the session would
    // leave the wrong pair behind.
    wizard->FlexAttach->selectRow(1);
    click(wizard->cmdRemoveAttach);
    EXPECT_EQ(rows(), (QStringList{files[0], files[2]}));
    EXPECT_EQ(exportSession().colAttachments(), rows());
    EXPECT_TRUE(wizard->cmdRemoveAttach->isEnabled());

    // Without a selected row nothing goes.
    wizard->FlexAttach->clearSelection();
    click(wizard->cmdRemoveAttach);
    EXPECT_EQ(rows().size(), 2);

    // The last row goes first, so index 0 still exists for the second pass.
    for (int r : {1, 0}) {
        wizard->FlexAttach->selectRow(r);
        click(wizard->cmdRemoveAttach);
    }
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(exportSession().colAttachments().isEmpty());
    EXPECT_FALSE(wizard->cmdRemoveAttach->isEnabled());
}

TEST_F(AttachmentTest, MouseOverARowIsRememberedInTwips)
{
    session.seams.files->openAnswers.push_back(files);
    click(wizard->cmdAddAttach);
    QWidget* viewport = wizard->FlexAttach->viewport();
    const QRect cell = wizard->FlexAttach->visualItemRect(wizard->FlexAttach->item(1, 0));
    // visualItemRect gives viewport coordinates, the ones a mouse event sent to the viewport must
    // carry.
    const QPoint at = cell.center();

    QMouseEvent move(
        QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);

    const double dpi = wizard->screen()->logicalDotsPerInch();
    // An inch has 1440 twips. At 96 dpi a pixel is 15 twips, so x = 40 is expected as 600; the
    // tolerance of half a twip absorbs rounding but not a whole pixel.
    EXPECT_NEAR(wizard->m_sngMouseX, at.x() * 1440.0 / dpi, 0.5);
    EXPECT_NEAR(wizard->m_sngMouseY, at.y() * 1440.0 / dpi, 0.5);
}

TEST_F(AttachmentTest, StepTwoKeepsItsValuesWhenGoingBackAndForth)
{
    session.seams.files->openAnswers.push_back(files);
    click(wizard->cmdAddAttach);
    typePackageName(u"Round Trip"_s);
    // InitPackageStep would tick this box again, as the first test shows. Finding it still clear
    // at the end therefore means that returning to step 2 kept the user's choice.
    wizard->chkFormat[1]->setChecked(false);

    click(wizard->cmdBack);
    nextFromStep1();

    EXPECT_EQ(step(), 2);
    EXPECT_EQ(wizard->txtPackageName->text(), u"Round Trip"_s);
    EXPECT_FALSE(wizard->chkFormat[1]->isChecked());
    EXPECT_EQ(rows(), files);
}

} // namespace
} // namespace vexa
