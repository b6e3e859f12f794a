/*
 * Tests the link-criteria component from InitControl through its dialog to the XML that requestXml
 * returns. A typical test names the control and object type, queues an answer, calls Show and
 * compares the XML. The answer has to be queued first, because the handler works on the dialog
 * while Show has it open. What the handler sees goes into the fixture's shown, frameTitle and
 * buttonText, which the test reads after Show returns.
 */
#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "foundation/ProcessState.h"
#include "support/FakeSeams.h"
#include "support/TestUtil.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Gives each test a new component, so no choice carries over from one test to the next.
class BomCriteriaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        processState().resourceTexts.setText(u"FRA_LINKS"_s, u"Links to follow"_s);
        processState().resourceTexts.setText(u"BTN_OK"_s, u"OK"_s);
        processState().resourceTexts.setText(u"BTN_CANCEL"_s, u"Cancel"_s);
    }

    // Queues a dialog handler that records the check boxes, clicks the named ones and
    // presses the button.
    void answer(const QStringList& click, const char* button)
    {
        // click is copied, but button is a bare pointer that has to stay valid until Show runs the
        // handler; the tests pass literals.
        seams.dialogs->queue([this, click, button](QDialog& dialog) {
            shown.clear();
            // Recorded before the clicks, so shown holds the state in which the dialog opened.
            for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
                shown << box->text() + (box->isChecked() ? u"=on"_s : u"=off"_s);
            for (const QString& name : click) {
                auto* box = dialog.findChild<QCheckBox*>(name);
                // A failed ASSERT leaves the lambda, not the test, so the button is then not
                // pressed.
                ASSERT_NE(box, nullptr) << name.toStdString();
                QTest::mouseClick(box, Qt::LeftButton);
            }
            auto* frame = dialog.findChild<QGroupBox*>(u"fraLinks"_s);
            ASSERT_NE(frame, nullptr);
            frameTitle = frame->title();
            auto* cmd = dialog.findChild<QPushButton*>(QString::fromLatin1(button));
            ASSERT_NE(cmd, nullptr);
            // Read before the click, which closes the dialog.
            buttonText = cmd->text();
            QTest::mouseClick(cmd, Qt::LeftButton);
        });
    }

    // Members are built in this order, so the fake dialogs and VEXA_HOST_DIR are in place before
    // criteria is created.
    test::SeamFixture seams;
    test::ScopedEnv hostDir{"VEXA_HOST_DIR", test::dataFile(u"components/host"_s)};
    std::unique_ptr<velmbomcriteria::clsBomCriteria> criteria
        = CreateObject<velmbomcriteria::clsBomCriteria>(classname::BomCriteria);
    QStringList shown;
    QString frameTitle;
    QString buttonText;
};

} // namespace

TEST_F(BomCriteriaTest, ReadyOnlyForTheExportControlAndKnownObjectTypes)
{
    EXPECT_FALSE(criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, u"PART"_s));
    EXPECT_FALSE(criteria->InitControl(u"OTHER_CONTROL"_s, u"ITEM"_s));
    EXPECT_TRUE(criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, u"ITEM"_s));
    EXPECT_TRUE(criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, u"FOLDER"_s));
}

TEST_F(BomCriteriaTest, UncheckedLinkIsNotFollowedAfterOk)
{
    ASSERT_TRUE(criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, u"ITEM"_s));
    // Until an OK there is no choice to send, even after InitControl.
    EXPECT_EQ(criteria->requestXml(), u""_s);

    answer({u"chkDOCUMENTS"_s}, "cmdOk");
    criteria->Show();

    EXPECT_EQ(seams.dialogs->ran, QStringList{u"frmLinkCriteria"_s});
    // Each link starts ticked, so the one click on Documents turns it off.
    EXPECT_EQ(shown, (QStringList{u"Part List=on"_s, u"Documents=on"_s, u"Providers=on"_s}));
    EXPECT_EQ(frameTitle, u"Links to follow"_s);
    EXPECT_EQ(buttonText, u"OK"_s);
    EXPECT_EQ(criteria->requestXml(),
        u"<LinkCriteria objectType=\"ITEM\"><Link name=\"PARTLIST\" follow=\"True\"/>"
        u"<Link name=\"DOCUMENTS\" follow=\"False\"/><Link name=\"PROVIDERS\" follow=\"True\"/></LinkCriteria>"_s);
}

TEST_F(BomCriteriaTest, CancelKeepsTheEarlierChoice)
{
    ASSERT_TRUE(criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, u"ITEM"_s));
    answer({u"chkPARTLIST"_s}, "cmdCancel");
    criteria->Show();
    EXPECT_EQ(buttonText, u"Cancel"_s);
    EXPECT_EQ(criteria->requestXml(), u""_s);

    answer({u"chkPROVIDERS"_s}, "cmdOk");
    criteria->Show();
    const QString chosen = criteria->requestXml();
    ASSERT_TRUE(chosen.contains(u"<Link name=\"PROVIDERS\" follow=\"False\"/>"_s)) << chosen.toStdString();
    // Still True although the cancelled dialog had unticked it: Cancel wrote nothing back.
    ASSERT_TRUE(chosen.contains(u"<Link name=\"PARTLIST\" follow=\"True\"/>"_s)) << chosen.toStdString();

    // Reopened, the dialog shows the confirmed choice; a cancelled change is dropped.
    answer({u"chkPARTLIST"_s, u"chkDOCUMENTS"_s}, "cmdCancel");
    criteria->Show();
    EXPECT_EQ(shown, (QStringList{u"Part List=on"_s, u"Documents=on"_s, u"Providers=off"_s}));
    EXPECT_EQ(criteria->requestXml(), chosen);

    // The same object type again (Finish initialises once more) keeps the choice too.
    ASSERT_TRUE(criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, u"ITEM"_s));
    EXPECT_EQ(criteria->requestXml(), chosen);
    EXPECT_TRUE(seams.dialogs->unexpected.isEmpty());
}

TEST_F(BomCriteriaTest, AnotherObjectTypeStartsAfresh)
{
    ASSERT_TRUE(criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, u"ITEM"_s));
    answer({u"chkPARTLIST"_s}, "cmdOk");
    criteria->Show();
    ASSERT_NE(criteria->requestXml(), u""_s);

    ASSERT_TRUE(criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, u"DOC"_s));
    EXPECT_EQ(criteria->requestXml(), u""_s);
    // No clicks: OK alone turns the ticked defaults into a request.
    answer({}, "cmdOk");
    criteria->Show();
    EXPECT_EQ(shown, QStringList{u"Datasets=on"_s});
    EXPECT_EQ(criteria->requestXml(),
        u"<LinkCriteria objectType=\"DOC\"><Link name=\"DATASETS\" follow=\"True\"/></LinkCriteria>"_s);
}

TEST_F(BomCriteriaTest, ShowWithoutAKnownObjectTypeRaisesAndOpensNothing)
{
    // The empty type stands for a component on which InitControl was never called; PART is a type
    // that InitControl refuses.
    for (const QString& type : {u""_s, u"PART"_s}) {
        if (!type.isEmpty()) {
            EXPECT_FALSE(criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, type));
        }
        EXPECT_THROW(criteria->Show(), VexaError);
    }
    EXPECT_TRUE(seams.dialogs->ran.isEmpty());
}

TEST_F(BomCriteriaTest, MissingMetadataIsACallFailure)
{
    test::TempDir empty;
    // Set after the fixture built the component, so the failure shows that InitControl reads the
    // metadata at call time.
    test::ScopedEnv otherHost("VEXA_HOST_DIR", empty.path());
    try {
        criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, u"ITEM"_s);
        FAIL() << "no error without MetaData.xml";
    } catch (const VexaError& e) {
        EXPECT_TRUE(e.description.contains(empty.file(u"MetaData.xml"_s))) << e.description.toStdString();
    }
}
