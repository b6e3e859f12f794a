// Step 3: the file-types grid and its rules, and the link criteria behind Advanced.
#include "foundation/ProcessState.h"
#include "wizard/WizardFixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QTableWidget>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::WizardTest;

// Reads the grid as text and works it with real mouse events, so the tests go through the same
// handlers as a user's click.
class FileTypesTest : public WizardTest {
protected:
    // Row texts with a "+" for a ticked box: "+*.pdf".
    QStringList grid() const
    {
        QStringList rows;
        for (int r = 0; r < wizard->FlexFileTypes->rowCount(); ++r) {
            // The file type and its tick box share the single item in column 0, so the state and
            // the text come from the same cell.
            const QTableWidgetItem* item = wizard->FlexFileTypes->item(r, 0);
            rows << (item->checkState() == Qt::Checked ? u"+"_s : u"-"_s) + item->text();
        }
        return rows;
    }
    int row(const QString& text) const
    {
        for (int r = 0; r < wizard->FlexFileTypes->rowCount(); ++r)
            if (wizard->FlexFileTypes->item(r, 0)->text() == text)
                return r;
        // No such row. clickRow checks for this before it uses the index.
        return -1;
    }
    void clickRow(const QString& text)
    {
        const int r = row(text);
        // A failed ASSERT leaves only this helper, not the calling test, which carries on without
        // the click.
        ASSERT_GE(r, 0) << text.toStdString();
        // visualItemRect is in viewport coordinates, so the click has to be sent to the viewport
        // and not to the table itself. It lands in the middle of the cell, so the whole row has to
        // react and not just the box.
        const QRect cell = wizard->FlexFileTypes->visualItemRect(wizard->FlexFileTypes->item(r, 0));
        QTest::mouseClick(wizard->FlexFileTypes->viewport(), Qt::LeftButton, {}, cell.center());
    }
};

TEST_F(FileTypesTest, GridListsTheSetupsFileTypes)
{
    // These ticks are the starting point for the click cases below: *.pdf and *.dxf on, *.stp and
    // *.* off.
    EXPECT_EQ(grid(), (QStringList{u"+*.pdf"_s, u"-*.stp"_s, u"+*.dxf"_s, u"-*.*"_s}));
    EXPECT_EQ(wizard->FlexFileTypes->columnCount(), 1);
    EXPECT_TRUE(wizard->FlexFileTypes->horizontalHeader()->isHidden());
    EXPECT_EQ(wizard->fraFileTypes->title(), resText(u"FRA_FILE_TYPES"_s));
    EXPECT_EQ(wizard::withoutMnemonic(wizard->cmdAdvanced->text()), resText(u"BTN_ADVANCED"_s));
    EXPECT_TRUE(wizard->m_bFileTypesFirstClick);
    EXPECT_FALSE(wizard->m_bCriteriaInitialized);
}

TEST_F(FileTypesTest, SetupWithoutDataGivesAnEmptyGrid)
{
    // The step has already been filled once, so setting it up again without data must also remove
    // the old rows.
    exportSession().colSetupData().clear();
    wizard->InitFileTypesStep();
    EXPECT_TRUE(grid().isEmpty());
}

// clicks are row texts pressed in order, and expected is the whole grid afterwards, so an unwanted
// change in another row fails too. name becomes part of the test's name and must be unique.
struct ClickCase {
    const char* name;
    std::vector<const char*> clicks;
    std::vector<const char*> expected;
};

class FileTypeClickTest : public FileTypesTest, public ::testing::WithParamInterface<ClickCase> { };

TEST_P(FileTypeClickTest, EachClickTogglesOnceAndTheAllFilesRowFollows)
{
    const ClickCase& c = GetParam();
    for (const char* clicked : c.clicks)
        clickRow(QString::fromUtf8(clicked));
    QStringList expected;
    for (const char* e : c.expected)
        expected << QString::fromUtf8(e);
    // Compared once after the last click; the states in between are not checked.
    EXPECT_EQ(grid(), expected);
    EXPECT_FALSE(wizard->m_bFileTypesFirstClick);
}

// The all-files row ticks every type when it is ticked, but unticking it leaves them alone.
// Unticking one type also clears the all-files row, and ticking that type again does not bring it
// back. Traced for "*.*", "*.dxf", "*.dxf": all four are ticked, then *.dxf and *.* go off, then
// *.dxf alone comes back on.
INSTANTIATE_TEST_SUITE_P(Clicks, FileTypeClickTest,
    // The first click after the set-up ticks every single type but not the all-files row.
    ::testing::Values(ClickCase{"FirstClickTogglesOnce", {"*.stp"}, {"+*.pdf", "+*.stp", "+*.dxf", "-*.*"}},
        ClickCase{"SecondClickTogglesBack", {"*.stp", "*.stp"}, {"+*.pdf", "-*.stp", "+*.dxf", "-*.*"}},
        ClickCase{"AllFilesTicksEveryType", {"*.*"}, {"+*.pdf", "+*.stp", "+*.dxf", "+*.*"}},
        ClickCase{"UntickingATypeUnticksAllFiles", {"*.*", "*.dxf"}, {"+*.pdf", "+*.stp", "-*.dxf", "-*.*"}},
        ClickCase{"UntickingAllFilesLeavesTheTypes", {"*.*", "*.*"}, {"+*.pdf", "+*.stp", "+*.dxf", "-*.*"}},
        ClickCase{
            "TickingATypeLeavesAllFiles", {"*.*", "*.dxf", "*.dxf"}, {"+*.pdf", "+*.stp", "+*.dxf", "-*.*"}}),
    [](const ::testing::TestParamInfo<ClickCase>& p) { return std::string(p.param.name); });

TEST_F(FileTypesTest, SpaceTicksTheCurrentRowLikeAClick)
{
    // The key goes to the current cell, so the row has to be made current first. Space on *.* must
    // have the same effect on the other rows as a click there.
    wizard->FlexFileTypes->setFocus();
    wizard->FlexFileTypes->setCurrentCell(row(u"*.*"_s), 0);
    QTest::keyClick(wizard->FlexFileTypes, Qt::Key_Space);
    EXPECT_EQ(grid(), (QStringList{u"+*.pdf"_s, u"+*.stp"_s, u"+*.dxf"_s, u"+*.*"_s}));
}

TEST_F(FileTypesTest, AdvancedShowsTheCriteriaOfTheWorkspacesObjectType)
{
    // The reply has to be queued before the button is clicked, because the dialog runs inside that
    // click. The function plays the user: it clears one box and accepts.
    session.seams.dialogs->queue([](QDialog& dialog) {
        auto* documents = dialog.findChild<QCheckBox*>(u"chkDOCUMENTS"_s);
        // On failure this leaves only the lambda, so the dialog would not be accepted and the
        // checks below would fail as well.
        ASSERT_NE(documents, nullptr);
        documents->setChecked(false);
        dialog.accept();
    });
    click(wizard->cmdAdvanced);

    EXPECT_EQ(session.seams.dialogs->ran, QStringList{u"frmLinkCriteria"_s});
    EXPECT_TRUE(session.seams.dialogs->unexpected.isEmpty());
    EXPECT_TRUE(wizard->m_bCriteriaInitialized);
    // The cleared box becomes follow="False" while the untouched link keeps "True", and the object
    // type is the workspace's.
    EXPECT_EQ(wizard->m_objBomCriteria->requestXml(),
        u"<LinkCriteria objectType=\"ITEM\"><Link name=\"PARTLIST\" follow=\"True\"/>"
        "<Link name=\"DOCUMENTS\" follow=\"False\"/></LinkCriteria>"_s);

    // A new set-up (a setup change) starts from a fresh component.
    wizard->InitFileTypesStep();
    EXPECT_FALSE(wizard->m_bCriteriaInitialized);
    EXPECT_TRUE(wizard->m_objBomCriteria->requestXml().isEmpty());
    EXPECT_TRUE(wizard->m_bFileTypesFirstClick);
}

TEST_F(FileTypesTest, AdvancedOnAnUnknownObjectTypeReportsTheEditorsFailure)
{
    // The criteria do not know folders, so the editor is not ready and cannot show.
    session.writeWorkspace(
        "<ActiveWorkspace><SpaceType>LIST</SpaceType><ObjectType>FOLDER</ObjectType>"
        "<SelectedObjects><Row><Cell>ID</Cell><Cell>NAME</Cell></Row>"
        "<Row><Cell>F-1</Cell><Cell>Folder</Cell></Row></SelectedObjects></ActiveWorkspace>");
    // The export is initialised again after the workspace file is rewritten, so that the session
    // works with FOLDER instead of the fixture's object type.
    ASSERT_TRUE(exportSession().InitExport(u"SELECTED"_s));
    click(wizard->cmdAdvanced);
    EXPECT_FALSE(wizard->m_bCriteriaInitialized);
    ASSERT_EQ(session.seams.box->shown.size(), 1u);
    // Only the end of the message is compared: it names the handler that reported the failure, and
    // the text before it is left open.
    EXPECT_TRUE(session.seams.box->shown.front().text.endsWith(u"Occurred in: frmExport:cmdAdvanced_Click"_s))
        << session.seams.box->shown.front().text.toStdString();
    EXPECT_TRUE(session.seams.dialogs->ran.isEmpty());
}

} // namespace
} // namespace vexa
