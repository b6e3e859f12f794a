// A Trellis recipient against the reference server: the login, the default To member, the
// members dialog with CC members, Add, and a cancelled login.
#include "foundation/ui/DialogTexts.h"
#include "session/RecipientsFixture.h"

#include <QLabel>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::control;
using test::press;
using test::RecipientsTest;

// Fills the login as Anna, lets the project list log in (it does when it gets the focus),
// takes the first project and confirms.
void logInAsAnna(QDialog& d)
{
    control<QLineEdit>(d, "txtMemberName")->setText(QString::fromUtf8(test::kAnna.name));
    control<QLineEdit>(d, "txtPassword")->setText(QString::fromUtf8(test::kAnna.password));
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    auto* password = control<QLineEdit>(d, "txtPassword");
    password->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(password, Qt::Key_Tab);
    auto* projects = control<QComboBox>(d, "cboProject");
    ASSERT_EQ(projects->currentText(), u"Conveyor Drive Retrofit"_s);
    press(d, "lblOk");
}

void clickMemberCell(QTableWidget* grid, int row, int column)
{
    QTest::mouseClick(
        grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, column)).center());
}

TEST_F(RecipientsTest, ATrellisRecipientIsPostedToTheMembersChosen)
{
    open({}, false, true);
    dialogs().queue(logInAsAnna);
    chooseMethod(2);
    ASSERT_EQ(method(), 2) << boxes().join(u'\n').toStdString();
    EXPECT_TRUE(w().cboTo->isHidden());
    EXPECT_FALSE(w().cboToTRELNET->isHidden());
    // Without showing the members, the first one is To and nobody CC.
    ASSERT_EQ(w().cboToTRELNET->count(), 1);
    EXPECT_EQ(w().cboToTRELNET->currentText(), u"Anna Berg"_s);
    EXPECT_TRUE(w().txtLocation->text().isEmpty());
    EXPECT_EQ(vexa::ui::withoutMnemonic(w().lblLocation->text()), resText(u"LBL_TRL_CC"_s));
    EXPECT_FALSE(w().chkNotification->isEnabled());
    EXPECT_FALSE(w().cmdMessage->isEnabled());
    EXPECT_TRUE(w().cmdAdd->isEnabled());

    dialogs().queue([](QDialog& d) {
        auto* grid = control<QTableWidget>(d, "GridList");
        ASSERT_EQ(grid->rowCount(), 4);
        clickMemberCell(grid, 2, 1); // Cleo becomes To
        clickMemberCell(grid, 1, 2); // Ben CC
        clickMemberCell(grid, 3, 2); // Dan CC
        press(d, "cmdOk");
    });
    click(w().cmdRecipients);
    EXPECT_EQ(w().cboToTRELNET->currentText(), u"Cleo Duarte"_s);
    EXPECT_EQ(w().txtLocation->text(), u"Ben Okafor,Dan Weiss"_s);

    // The members dialog opens again with the marks confirmed; cancelling keeps them.
    dialogs().queue([](QDialog& d) {
        auto* grid = control<QTableWidget>(d, "GridList");
        EXPECT_EQ(grid->item(2, 1)->checkState(), Qt::Checked);
        EXPECT_EQ(grid->item(3, 2)->checkState(), Qt::Checked);
        press(d, "cmdCancel");
    });
    click(w().cmdLocation);
    EXPECT_EQ(w().txtLocation->text(), u"Ben Okafor,Dan Weiss"_s);

    click(w().cmdAdd);
    EXPECT_TRUE(dialogs().unexpected.isEmpty());
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(row(0), (QStringList{u"Cleo Duarte"_s, u"P-CONV"_s, QString()}));
    EXPECT_FALSE(w().FlexRecipients->model()->index(0, 0).data(Qt::DecorationRole).isNull());
    const NestedList& recipient = entry(1);
    ASSERT_EQ(recipient.count(), 6);
    EXPECT_EQ(plain(recipient, 1), u"Cleo Duarte"_s);
    EXPECT_EQ(plain(recipient, 2), u"Ben Okafor,Dan Weiss"_s);
    EXPECT_EQ(plain(recipient, 3), u"P-CONV"_s);
    EXPECT_EQ(recipient.text(4), u"PostMethod"_s);
    EXPECT_EQ(recipient.text(5), u"TRELLIS"_s);
    const NestedList& trellisPart = recipient.list(6);
    EXPECT_EQ(plain(trellisPart, 1), u"127.0.0.1"_s);
    EXPECT_EQ(plain(trellisPart, 2), QString::number(trellis().port()));
    EXPECT_EQ(plain(trellisPart, 3), u"Anna Berg"_s);
    EXPECT_TRUE(plain(trellisPart, 4) == QString::fromUtf8(test::kAnna.password));
    EXPECT_EQ(plain(trellisPart, 5), u"P-CONV"_s);
    EXPECT_EQ(plain(trellisPart, 6), QString::fromUtf8(test::kAnna.folder));

    // Back to the location method, the login forgotten.
    EXPECT_EQ(method(), 0);
    EXPECT_FALSE(w().cboTo->isHidden());
    EXPECT_TRUE(w().cboToTRELNET->isHidden());
    EXPECT_TRUE(session().trellisLogin().password.isEmpty());
    EXPECT_EQ(session().trellisLogin().port, 0);

    // A Trellis recipient has no menu.
    QTest::mouseClick(w().FlexRecipients->viewport(), Qt::RightButton, {}, cell(0, 1).center());
    EXPECT_FALSE(w().mnuGridOptions->isVisible());
}

TEST_F(RecipientsTest, ACancelledTrellisLoginReturnsToTheLocationMethod)
{
    open({}, false, true);
    typeLocation(u"/somewhere"_s);
    dialogs().queue([](QDialog& d) { press(d, "lblCancel"); });
    chooseMethod(2);
    EXPECT_EQ(dialogs().ran, QStringList{u"frmTrellisLogin"_s});
    EXPECT_EQ(method(), 0);
    EXPECT_FALSE(w().cboTo->isHidden());
    EXPECT_TRUE(w().cboToTRELNET->isHidden());
    EXPECT_EQ(vexa::ui::withoutMnemonic(w().lblLocation->text()), resText(u"LBL_LOCATOIN_SAVE"_s));
    EXPECT_TRUE(w().chkNotification->isEnabled());
    EXPECT_FALSE(w().cmdAdd->isEnabled());
    EXPECT_TRUE(boxes().isEmpty());
}

} // namespace
} // namespace vexa
