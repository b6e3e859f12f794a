// The wizard in English and German: every step laid out with no text cut, no control
// over another and nothing off a 1024x768 screen (test_wizard_scale2 runs these again at
// a scale factor of 2); the keyboard; and the step faults that were mended.
#include "session/RecipientsFixture.h"

#include "foundation/ui/DialogTexts.h"
#include "session/ui/IclsExport.h"
#include "support/KeyboardCheck.h"
#include "support/LayoutCheck.h"
#include "wizard/StepMarker.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::RecipientsTest;

// The letter a caption marks as its mnemonic, or a null character.
QChar mnemonicOf(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == u'&' && text[i + 1] != u'&')
            return text[i + 1].toLower();
        if (text[i] == u'&')
            ++i;
    }
    return {};
}

QString captionOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->buddy() ? label->text() : QString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return {};
}

class WizardFitTest : public RecipientsTest {
protected:
    // Opens the wizard for a user of that language, with a mail profile.
    void openIn(const QString& language, const QString& recent = u"recent.xml"_s)
    {
        QLocale::setDefault(QLocale(language));
        open(recent, true);
    }
    // A recipient whose folder has a long path, so that the grid has something to fit.
    void addLongFolder()
    {
        addLocation(dir().mkdir(u"deliveries/engineering share/conveyor drive assembly/released"_s));
    }
    // From step 1 with its recipients on to `step`.
    void goTo(int step)
    {
        if (step >= 2) {
            ASSERT_TRUE(w().cmdNext->isEnabled());
            click(w().cmdNext);
            ASSERT_FALSE(w().fraStep2->isHidden());
        }
        if (step >= 3) {
            w().txtPackageName->setText(u"Fit Check"_s);
            click(w().cmdNext);
            ASSERT_FALSE(w().fraStep3->isHidden()) << boxes().join(u'\n').toStdString();
        }
    }
    int step() const
    {
        if (!wizard->fraStep3->isHidden())
            return 3;
        return wizard->fraStep2->isHidden() ? 1 : 2;
    }
    QString focusName() const
    {
        const QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : u"(none)"_s;
    }
};

// The window as laid out in each language and on each step -------------------------------

struct LayoutCase {
    const char* name;
    const char* language;
    int step;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class WizardLayoutTest : public WizardFitTest, public ::testing::WithParamInterface<LayoutCase> { };

TEST_P(WizardLayoutTest, NothingIsCutOverlappedOrOffTheScreen)
{
    // A long company name, as German ones are, next to a long folder.
    openIn(QString::fromLatin1(GetParam().language), u"recent-long-name.xml"_s);
    chooseMethod(1);
    chooseFromList(w().cboTo, 2);
    click(w().cmdAdd);
    chooseMethod(0);
    addLongFolder();
    typeLocation(dir().mkdir(u"notified"_s));
    click(w().chkNotification);
    dialogs().queue([](QDialog& d) {
        test::control<QLineEdit>(d, "txtSendTo")->setText(u"l.brenner@brenner-antriebe.example"_s);
        test::press(d, "cmdOk");
    });
    click(w().cmdMessage);
    click(w().cmdAdd);
    // The third row brings the grid's vertical scroll bar, which takes width from the columns.
    ASSERT_EQ(rows(), 3) << boxes().join(u'\n').toStdString();
    goTo(GetParam().step);
    ASSERT_EQ(step(), GetParam().step);
    QTest::qWait(10);

    if (qEnvironmentVariableIntValue("QT_SCALE_FACTOR") == 2) {
        EXPECT_EQ(w().devicePixelRatio(), 2.0);
    }
    const QStringList faults = test::layoutFaults(&w());
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    if (GetParam().step == 1) {
        // The e-mail method gives the location label another caption, and another letter.
        chooseMethod(1);
        ASSERT_EQ(method(), 1);
        const QStringList emailFaults = test::layoutFaults(&w());
        EXPECT_TRUE(emailFaults.isEmpty()) << emailFaults.join(u'\n').toStdString();
    }

    // The recipients grid: filled, it still needs no horizontal scroll bar, and every
    // header is whole.
    if (GetParam().step == 1) {
        const QTableView* grid = w().FlexRecipients;
        EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            EXPECT_GE(grid->columnWidth(c), grid->horizontalHeader()->sectionSizeHint(c)) << c;
    }

    // Each step's label is one line, and its marker stands in the middle of that line.
    const StepMarker* markers[] = {w().shpExportTo, w().shpOutputData, w().shpLinksFiles};
    const QLabel* labels[] = {w().lblExportTo, w().lblOutputData, w().lblLinksFiles};
    for (int i = 0; i < 3; ++i) {
        const QFontMetrics metrics = labels[i]->fontMetrics();
        EXPECT_LT(labels[i]->height(), 2 * metrics.lineSpacing()) << labels[i]->text().toStdString();
        const int lineMiddle = labels[i]->y() + labels[i]->contentsRect().top()
            + (labels[i]->contentsRect().height() - metrics.height()) / 2 + metrics.height() / 2;
        const int markerMiddle = markers[i]->y() + markers[i]->squareRect().center().y();
        EXPECT_NEAR(markerMiddle, lineMiddle, 2) << labels[i]->text().toStdString();
    }

    // No two controls that show together answer to the same Alt+letter.
    QMap<QChar, QString> letters;
    for (const QWidget* widget : w().findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&w()))
            continue;
        const QChar letter = mnemonicOf(captionOf(widget));
        if (letter.isNull())
            continue;
        EXPECT_FALSE(letters.contains(letter))
            << "Alt+" << QString(letter).toStdString() << ": " << letters.value(letter).toStdString()
            << " and " << widget->objectName().toStdString();
        letters.insert(letter, widget->objectName());
    }
    EXPECT_TRUE(letters.contains(mnemonicOf(w().cmdCancel->text())));

    // The spreadsheet the build makes is an .xlsx file, and its box says so.
    EXPECT_TRUE(vexa::ui::withoutMnemonic(w().chkFormat[1]->text()).endsWith(u"(*.xlsx)"_s))
        << w().chkFormat[1]->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, WizardLayoutTest,
    ::testing::Values(LayoutCase{"EnglishRecipients", "en_US", 1}, LayoutCase{"EnglishPackage", "en_US", 2},
        LayoutCase{"EnglishLinkedFiles", "en_US", 3}, LayoutCase{"GermanRecipients", "de_DE", 1},
        LayoutCase{"GermanPackage", "de_DE", 2}, LayoutCase{"GermanLinkedFiles", "de_DE", 3}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The keyboard ------------------------------------------------------------------------------

TEST_F(WizardFitTest, EachStepStartsWithTheKeyboardInItsFirstField)
{
    openIn(u"en_US"_s);
    EXPECT_EQ(focusName(), u"cboSetup"_s);
    addLongFolder();
    goTo(2);
    EXPECT_EQ(focusName(), u"txtPackageName"_s);
    w().txtPackageName->setText(u"Fit Check"_s);
    click(w().cmdNext);
    ASSERT_EQ(step(), 3);
    EXPECT_EQ(focusName(), u"FlexFileTypes"_s);
    click(w().cmdBack);
    EXPECT_EQ(focusName(), u"txtPackageName"_s);
    click(w().cmdBack);
    EXPECT_EQ(focusName(), u"cboSetup"_s);
}

struct KeyCase {
    const char* name;
    const char* language;
    int step;
    bool withRecipient;
    // The control that has the focus when the key is pressed (empty: the step's first).
    const char* focusOn;
    Qt::Key key; // Qt::Key_unknown: the mnemonic of the control `mnemonicOf`
    const char* mnemonicOf;
    Qt::KeyboardModifiers modifiers;
    int expectedStep;
    const char* expectedFocus; // empty: not looked at
    const char* expectedBox; // a resource key, empty: no message box
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class WizardKeyTest : public WizardFitTest, public ::testing::WithParamInterface<KeyCase> { };

TEST_P(WizardKeyTest, KeyDoesWhatAUserExpects)
{
    const KeyCase& c = GetParam();
    openIn(QString::fromLatin1(c.language));
    if (c.withRecipient)
        addLongFolder();
    if (c.step > 1)
        goTo(c.step);
    ASSERT_EQ(step(), c.step);
    if (c.step == 2)
        w().txtPackageName->setText(u"Keyboard Check"_s);
    if (c.step == 3)
        // Finish stops at the package-name check, before anything is built.
        w().txtPackageName->setText(u"not/a/name"_s);
    QWidget* target = *c.focusOn ? w().findChild<QWidget*>(QString::fromLatin1(c.focusOn)) : nullptr;
    if (target)
        target->setFocus(Qt::TabFocusReason);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);

    Qt::Key key = c.key;
    if (key == Qt::Key_unknown) {
        const auto* owner = w().findChild<QWidget*>(QString::fromLatin1(c.mnemonicOf));
        ASSERT_NE(owner, nullptr);
        const QChar letter = mnemonicOf(captionOf(owner));
        ASSERT_FALSE(letter.isNull()) << captionOf(owner).toStdString();
        key = static_cast<Qt::Key>(Qt::Key_A + (letter.unicode() - u'a'));
    }
    box().queueAnswer(MsgAnswer::No);
    QTest::keyClick(focus, key, c.modifiers);
    // A mnemonic presses its button as a click that shows: it comes a moment later.
    QTest::qWait(250);

    EXPECT_EQ(step(), c.expectedStep);
    if (*c.expectedFocus) {
        EXPECT_EQ(focusName(), QString::fromLatin1(c.expectedFocus));
    }
    if (*c.expectedBox) {
        ASSERT_EQ(boxes().size(), 1) << boxes().join(u'\n').toStdString();
        EXPECT_EQ(boxes().front(), resText(QString::fromLatin1(c.expectedBox)));
    } else {
        EXPECT_TRUE(boxes().isEmpty()) << boxes().join(u'\n').toStdString();
    }
    EXPECT_TRUE(w().isVisible());
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;

INSTANTIATE_TEST_SUITE_P(Keys, WizardKeyTest,
    ::testing::Values(KeyCase{"EnterOnStepOneGoesOn", "en_US", 1, true, "", Qt::Key_Return, "", kNone, 2,
                          "txtPackageName", ""},
        KeyCase{"EnterInTheLocationGoesOn", "en_US", 1, true, "txtLocation", Qt::Key_Return, "", kNone, 2,
            "txtPackageName", ""},
        KeyCase{"EnterWithoutARecipientStays", "en_US", 1, false, "", Qt::Key_Return, "", kNone, 1,
            "cboSetup", ""},
        KeyCase{"EnterOnAButtonPressesIt", "en_US", 1, true, "cmdCancel", Qt::Key_Return, "", kNone, 1, "",
            "MSG_CANCEL_WIZARD"},
        KeyCase{"EnterInThePackageNameGoesOn", "en_US", 2, true, "", Qt::Key_Return, "", kNone, 3,
            "FlexFileTypes", ""},
        KeyCase{"KeypadEnterInThePackageNameGoesOn", "en_US", 2, true, "", Qt::Key_Enter, "",
            Qt::KeypadModifier, 3, "FlexFileTypes", ""},
        KeyCase{"EnterOnTheLastStepFinishes", "en_US", 3, true, "", Qt::Key_Return, "", kNone, 3, "",
            "MSG_INVALID_PACKAGE_NAME"},
        KeyCase{"EscapeAsksTheCloseQuestion", "en_US", 2, true, "", Qt::Key_Escape, "", kNone, 2, "",
            "MSG_CANCEL_WIZARD"},
        KeyCase{"EscapeInGermanAsksTheCloseQuestion", "de_DE", 1, false, "", Qt::Key_Escape, "", kNone, 1, "",
            "MSG_CANCEL_WIZARD"},
        KeyCase{"AltLetterOfNextGoesOn", "en_US", 1, true, "", Qt::Key_unknown, "cmdNext", kAlt, 2, "", ""},
        KeyCase{"AltLetterOfWeiterGoesOn", "de_DE", 1, true, "", Qt::Key_unknown, "cmdNext", kAlt, 2, "", ""},
        KeyCase{"AltLetterOfBackGoesBack", "en_US", 2, true, "", Qt::Key_unknown, "cmdBack", kAlt, 1,
            "cboSetup", ""},
        KeyCase{"AltLetterOfTheLocationLabel", "en_US", 1, false, "", Qt::Key_unknown, "lblLocation", kAlt, 1,
            "txtLocation", ""},
        KeyCase{"AltLetterOfTheGermanListLabel", "de_DE", 1, true, "", Qt::Key_unknown, "lblList", kAlt, 1,
            "FlexRecipients", ""},
        KeyCase{"AltLetterOfThePackageNameLabel", "en_US", 2, true, "chkFormat(1)", Qt::Key_unknown,
            "lblPackageName", kAlt, 2, "txtPackageName", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Tab and Shift+Tab: through every control of the step and the button row, one after the
// other, also through the grids once they have rows. Arrows move inside a grid.

struct TabCase {
    const char* name;
    const char* language;
    int step;
    int method; // on step 1
};

void PrintTo(const TabCase& c, std::ostream* os)
{
    *os << c.name;
}

class WizardTabTest : public WizardFitTest, public ::testing::WithParamInterface<TabCase> {
protected:
    void prepare(const TabCase& c)
    {
        openIn(QString::fromLatin1(c.language));
        addLongFolder();
        addLocation(dir().mkdir(u"deliveries/purchasing"_s));
        if (c.method != 0) {
            chooseMethod(c.method);
            ASSERT_EQ(method(), c.method);
        }
        goTo(c.step);
        ASSERT_EQ(step(), c.step);
        if (c.step == 2) {
            // Attachments, so that the attachment grid has rows too.
            m_session.seams.files->openAnswers.push_back(
                {dir().write(u"notes.txt"_s, "text"), dir().write(u"report.txt"_s, "text")});
            click(w().cmdAddAttach);
            ASSERT_EQ(w().FlexAttach->rowCount(), 2);
            w().FlexAttach->setFocus(Qt::TabFocusReason);
            w().FlexAttach->setCurrentCell(0, 0);
        }
        if (c.step == 1) {
            w().FlexRecipients->setFocus(Qt::TabFocusReason);
            w().FlexRecipients->setCurrentIndex(w().FlexRecipients->model()->index(0, 0));
        }
    }
};

TEST_P(WizardTabTest, TabReachesEveryControlAndShiftTabGoesBackTheSameWay)
{
    const TabCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(c));
    const QStringList faults = test::tabFaults(&w());
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    // The buttons of the last step in particular.
    const QList<QWidget*> reached = test::tabWalk();
    for (QWidget* button : {static_cast<QWidget*>(w().cmdCancel), static_cast<QWidget*>(w().cmdBack),
             static_cast<QWidget*>(c.step == 3 ? w().cmdFinish : w().cmdNext)})
        if (button->isEnabled()) {
            EXPECT_TRUE(reached.contains(button)) << button->objectName().toStdString();
        }
    if (c.step == 3) {
        EXPECT_TRUE(reached.contains(w().cmdAdvanced));
    }
}

TEST_P(WizardTabTest, ArrowsMoveInsideTheGrid)
{
    const TabCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(c));
    QTableView* grid = c.step == 1 ? static_cast<QTableView*>(w().FlexRecipients)
        : c.step == 2              ? w().FlexAttach
                                   : w().FlexFileTypes;
    if (c.step == 3) {
        grid->setFocus(Qt::TabFocusReason);
        grid->setCurrentIndex(grid->model()->index(0, 0));
    }
    ASSERT_GE(grid->model()->rowCount(), 2);
    ASSERT_EQ(QApplication::focusWidget(), grid);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), grid);
    EXPECT_EQ(grid->currentIndex().row(), 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, WizardTabTest,
    ::testing::Values(TabCase{"EnglishRecipients", "en_US", 1, 0},
        TabCase{"EnglishRecipientsByMail", "en_US", 1, 1}, TabCase{"EnglishPackage", "en_US", 2, 0},
        TabCase{"EnglishLinkedFiles", "en_US", 3, 0}, TabCase{"GermanRecipients", "de_DE", 1, 0},
        TabCase{"GermanRecipientsByMail", "de_DE", 1, 1}, TabCase{"GermanPackage", "de_DE", 2, 0},
        TabCase{"GermanLinkedFiles", "de_DE", 3, 0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// "Advanced..." has its letter also once the linked files were filled again for another setup.
TEST_F(WizardFitTest, AdvancedKeepsItsLetterWhenTheSetupChanges)
{
    openIn(u"en_US"_s);
    const QChar before = mnemonicOf(w().cmdAdvanced->text());
    ASSERT_FALSE(before.isNull()) << w().cmdAdvanced->text().toStdString();
    QComboBox* setups = w().cboSetup;
    setups->setFocus(Qt::TabFocusReason);
    QTest::keyClick(setups, Qt::Key_Down);
    ASSERT_NE(setups->currentIndex(), 0);
    QTest::keyClick(setups, Qt::Key_Tab);
    EXPECT_EQ(mnemonicOf(w().cmdAdvanced->text()), before) << w().cmdAdvanced->text().toStdString();
}

// What a screen reader reads: every control Tab reaches has a name; a control without a
// caption of its own has its label's, as the label reads now; the "..." buttons are named
// for what they do with the method chosen.

struct NameCase {
    const char* name;
    const char* language;
    int step;
    int method;
    const char* lookUpKey; // the name of the "..." beside To:, a resource key
    const char* browseKey; // the name of the "..." beside the location
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class WizardNameTest : public WizardFitTest, public ::testing::WithParamInterface<NameCase> { };

TEST_P(WizardNameTest, EveryControlIsNamedAsItsLabelReads)
{
    const NameCase& c = GetParam();
    openIn(QString::fromLatin1(c.language));
    addLongFolder();
    // Folder, e-mail, and back to the folder: the names follow each change.
    for (int m : {1, 0, c.method}) {
        chooseMethod(m);
        ASSERT_EQ(method(), m);
    }
    goTo(c.step);
    ASSERT_EQ(step(), c.step);

    const QStringList faults = test::nameFaults(&w());
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    if (c.step == 1) {
        EXPECT_EQ(test::accessibleName(w().cmdRecipients), resText(QString::fromLatin1(c.lookUpKey)));
        EXPECT_EQ(test::accessibleName(w().cmdLocation), resText(QString::fromLatin1(c.browseKey)));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, WizardNameTest,
    ::testing::Values(NameCase{"EnglishFolder", "en_US", 1, 0, "ACC_LOOK_UP_RECIPIENTS", "ACC_CHOOSE_FOLDER"},
        NameCase{"EnglishMail", "en_US", 1, 1, "ACC_LOOK_UP_RECIPIENTS", "ACC_CHOOSE_ADDRESSES"},
        NameCase{"EnglishPackage", "en_US", 2, 0, "", ""},
        NameCase{"EnglishLinkedFiles", "en_US", 3, 0, "", ""},
        NameCase{"GermanFolder", "de_DE", 1, 0, "ACC_LOOK_UP_RECIPIENTS", "ACC_CHOOSE_FOLDER"},
        NameCase{"GermanMail", "de_DE", 1, 1, "ACC_LOOK_UP_RECIPIENTS", "ACC_CHOOSE_ADDRESSES"},
        NameCase{"GermanPackage", "de_DE", 2, 0, "", ""},
        NameCase{"GermanLinkedFiles", "de_DE", 3, 0, "", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The faults of the steps -------------------------------------------------------------------

// A notification ticked and then dropped by a method change leaves nothing pending.
TEST_F(WizardFitTest, AddIsFreeForAFolderAfterTheNotificationWentWithAMethodChange)
{
    openIn(u"en_US"_s);
    click(w().chkNotification);
    ASSERT_TRUE(w().chkNotification->isChecked());
    chooseMethod(1);
    ASSERT_EQ(method(), 1);
    EXPECT_FALSE(w().chkNotification->isChecked());
    chooseMethod(0);
    ASSERT_EQ(method(), 0);
    typeLocation(dir().mkdir(u"plain"_s));
    EXPECT_TRUE(w().cmdAdd->isEnabled());
}

TEST_F(WizardFitTest, AttachmentsInOneFolderShowTheirOwnNames)
{
    openIn(u"en_US"_s);
    addLongFolder();
    goTo(2);
    const QString folder = u"engineering/conveyor drive assembly/released documents/attachments/"_s;
    dir().mkdir(folder);
    const QStringList files{dir().write(folder + u"assembly_instructions.txt"_s, "text"),
        dir().write(folder + u"spring_test_report.txt"_s, "text")};
    m_session.seams.files->openAnswers.push_back(files);
    click(w().cmdAddAttach);
    ASSERT_EQ(w().FlexAttach->rowCount(), 2);

    // What the grid draws: the text elided to the room its cell leaves beside the icon.
    const QTableWidget* grid = w().FlexAttach;
    const int room = grid->visualItemRect(grid->item(0, 0)).width() - grid->iconSize().width()
        - 3 * grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) - 4;
    ASSERT_LT(room, grid->fontMetrics().horizontalAdvance(files[0])) << "the paths must be too long";
    QStringList shown;
    for (int r = 0; r < 2; ++r)
        shown << grid->fontMetrics().elidedText(grid->item(r, 0)->text(), grid->textElideMode(), room);
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_TRUE(shown[0].endsWith(u"instructions.txt"_s)) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].endsWith(u"test_report.txt"_s)) << shown[1].toStdString();
}

TEST_F(WizardFitTest, TheFileTypesAreAListOfBoxesNotASpreadsheet)
{
    openIn(u"en_US"_s);
    addLongFolder();
    goTo(3);
    const QTableWidget* grid = w().FlexFileTypes;
    ASSERT_GT(grid->rowCount(), 1);
    EXPECT_FALSE(grid->showGrid());
    const int box = grid->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, grid);
    const int line = std::max(box, grid->fontMetrics().height());
    for (int r = 0; r < grid->rowCount(); ++r) {
        EXPECT_GE(grid->rowHeight(r), line) << r;
        EXPECT_LE(grid->rowHeight(r), line + 8) << r;
    }
}

// The automation object ----------------------------------------------------------------------

TEST(AutomationWindowTest, ASecondShowOnOneObjectBringsUpTheSameWindow)
{
    test::SessionFixture session;
    IclsExport automation;
    automation.ShowExportBySelected();
    ASSERT_EQ(test::SessionFixture::wizards().size(), 1);
    frmExport* first = test::SessionFixture::wizards().front();
    automation.ShowExportBySelected();
    automation.ShowExportByRoots();
    ASSERT_EQ(test::SessionFixture::wizards().size(), 1);
    EXPECT_EQ(test::SessionFixture::wizards().front(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(session.seams.box->shown.empty());
}

} // namespace
} // namespace vexa
