// The texts the dialogs share with Qt: the real message box with the resource file's button
// texts and Qt's translations for the rest, and the Alt+letter mnemonics.
#include "foundation/ui/DialogTexts.h"
#include "dialogs/DialogTestSupport.h"
#include "foundation/modResources.h"
#include "foundation/ui/QtSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <map>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Points the process at one language's resource file in the source tree and loads it with the
// program's own loader. The ASSERT leaves only this function, so with the file missing the test is
// marked as failed while the caller runs on without the texts.
void loadLanguage(const char* language)
{
    processState().resourceFilePath
        = QStringLiteral(VEXA_SOURCE_DIR "/src/resources/lang/%1/VexaExportResources.xml")
              .arg(QLatin1String(language));
    ASSERT_TRUE(QFile::exists(processState().resourceFilePath));
    modResources::LoadResources();
}

// Works the next message box the program opens, once it is on screen.
void whenTheBoxIsOpen(const std::function<void(QMessageBox&)>& work)
{
    // showMessage returns only once the box is closed, so the work has to be set up beforehand;
    // the timer then fires inside the box's own event loop.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, work] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A tick that comes before the box is active and visible does nothing, and the next one
        // looks again 10 ms later.
        if (!box || !box->isVisible())
            return;
        // The timer is stopped before the work runs, because the work waits in the event loop
        // itself and another tick would start it a second time on the same box. It is deleted
        // later, not at once, since this code is still running from the timer's own signal.
        poll->deleteLater();
        poll->stop();
        work(*box);
    });
    poll->start(10);
}

struct BoxCase {
    const char* name;
    MsgButtons buttons;
    // Keyed by the standard button, so a row says nothing about the order of the buttons on the
    // screen.
    std::map<QMessageBox::StandardButton, QString> shown; // as drawn, mnemonic removed
    Qt::Key mnemonic; // pressed with Alt
    MsgAnswer answer;
};

class MessageBoxTest : public ::testing::TestWithParam<BoxCase> {
protected:
    // m_seams is constructed before this body runs, so installQtSeams comes after the fakes and
    // the real message box is the one that showMessage reaches.
    MessageBoxTest()
    {
        loadLanguage("de");
        installQtSeams();
        m_qt = ui::installQtTranslations(QLocale(QLocale::German, QLocale::Germany));
    }
    // A translator works for the whole application. Left installed, it would give Qt's German
    // texts to later tests too, among them the one that has to do without them.
    ~MessageBoxTest() override
    {
        if (m_qt) {
            QCoreApplication::removeTranslator(m_qt);
            delete m_qt;
        }
    }

    test::SeamFixture m_seams;
    // Owned by the fixture. Null when Qt's German translations could not be installed, which the
    // test asserts on first and the destructor allows for.
    QTranslator* m_qt = nullptr;
};

TEST_P(MessageBoxTest, ButtonsSpeakGermanAndAnswerToTheirMnemonic)
{
    ASSERT_NE(m_qt, nullptr) << "Qt's German translations (qt6-translations-l10n) are missing";
    // Set from within the box, so that a showMessage that opened nothing cannot pass by returning
    // the expected answer.
    bool opened = false;
    whenTheBoxIsOpen([&](QMessageBox& box) {
        opened = true;
        for (const auto& [button, text] : GetParam().shown) {
            ASSERT_NE(box.button(button), nullptr) << text.toStdString();
            EXPECT_EQ(ui::withoutMnemonic(box.button(button)->text()), text);
        }
        // Shortcuts reach only the active window, so the key has to wait until the box is active.
        box.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
        QTest::keyClick(&box, GetParam().mnemonic, Qt::AltModifier);
        // The button clicks itself after its animation.
        (void)QTest::qWaitFor([&] { return !box.isVisible(); }, 2000);
        // A box the keyboard left open is closed with no answer (which reads as OK).
        if (box.isVisible())
            box.done(0);
    });
    const MsgAnswer answer = showMessage(
        u"Möchten Sie den Assistenten schließen?"_s, u"VexaExport"_s, MsgIcon::Question, GetParam().buttons);
    EXPECT_TRUE(opened);
    EXPECT_EQ(answer, GetParam().answer);
}

// The rows press N, J, A and W, the first letters of Nein, Ja, Abbrechen and Wiederholen, so each
// row ends on a different answer.
INSTANTIATE_TEST_SUITE_P(Boxes, MessageBoxTest,
    ::testing::Values(
        BoxCase{"YesNo", MsgButtons::YesNo, {{QMessageBox::Yes, u"Ja"_s}, {QMessageBox::No, u"Nein"_s}},
            Qt::Key_N, MsgAnswer::No},
        BoxCase{"YesNoCancel", MsgButtons::YesNoCancel,
            {{QMessageBox::Yes, u"Ja"_s}, {QMessageBox::No, u"Nein"_s},
                {QMessageBox::Cancel, u"Abbrechen"_s}},
            Qt::Key_J, MsgAnswer::Yes},
        BoxCase{"OkCancel", MsgButtons::OkCancel,
            {{QMessageBox::Ok, u"OK"_s}, {QMessageBox::Cancel, u"Abbrechen"_s}}, Qt::Key_A,
            MsgAnswer::Cancel},
        // The resource file has no text for Retry: Qt's own German one stands.
        BoxCase{"RetryCancel", MsgButtons::RetryCancel,
            {{QMessageBox::Retry, u"Wiederholen"_s}, {QMessageBox::Cancel, u"Abbrechen"_s}}, Qt::Key_W,
            MsgAnswer::Retry}),
    test::CaseName());

// No translator is installed here, so Qt's own texts are the English ones and Ja and Nein have to
// come from the resource file.
TEST(MessageBoxResourceTest, TheResourceFilesButtonTextsStandWithoutQtsTranslations)
{
    test::SeamFixture seams;
    loadLanguage("de");
    installQtSeams();
    QStringList shown;
    whenTheBoxIsOpen([&](QMessageBox& box) {
        shown << ui::withoutMnemonic(box.button(QMessageBox::Yes)->text())
              << ui::withoutMnemonic(box.button(QMessageBox::No)->text());
        box.button(QMessageBox::No)->click();
    });
    EXPECT_EQ(showMessage(u"Frage"_s, u"VexaExport"_s, MsgIcon::Question, MsgButtons::YesNo), MsgAnswer::No);
    EXPECT_EQ(shown, (QStringList{u"Ja"_s, u"Nein"_s}));
}

// The two lists run in parallel: the text at a position in marked is the one expected on the
// button made from the same position in buttons.
struct MnemonicCase {
    const char* name;
    QStringList buttons; // texts before
    QStringList marked; // texts after
};

class MnemonicTest : public ::testing::TestWithParam<MnemonicCase> { };

TEST_P(MnemonicTest, EveryButtonGetsALetterOfItsOwn)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    QList<QPushButton*> buttons;
    // The buttons are created in table order and the expected texts depend on it: Save comes first
    // and gets the S, so Send copy has to fall back to the c of its second word.
    for (const QString& text : GetParam().buttons)
        layout->addWidget(buttons.emplace_back(new QPushButton(text, &dialog)));
    ui::assignMnemonics(&dialog);
    QStringList marked;
    for (const QPushButton* b : buttons)
        marked << b->text();
    EXPECT_EQ(marked, GetParam().marked);
}

// With A taken by Add, Ab is left with b; with C taken by the marked Cancel, Close gets l. Three
// dots hold no letter and stay unmarked. In "R&&D" the doubled ampersand is one that is shown, so
// the mark goes before the R.
INSTANTIATE_TEST_SUITE_P(Texts, MnemonicTest,
    ::testing::Values(MnemonicCase{"FirstLetters", {u"OK"_s, u"Cancel"_s}, {u"&OK"_s, u"&Cancel"_s}},
        MnemonicCase{
            "ALetterTakenGoesToTheNextWord", {u"Save"_s, u"Send copy"_s}, {u"&Save"_s, u"Send &copy"_s}},
        MnemonicCase{"ThenAnyFreeLetter", {u"Add"_s, u"Ab"_s}, {u"&Add"_s, u"A&b"_s}},
        // A resource text that marks its own letter keeps it, and the others avoid it.
        MnemonicCase{"AMarkedLetterIsKept", {u"Close"_s, u"&Cancel"_s}, {u"C&lose"_s, u"&Cancel"_s}},
        MnemonicCase{"NoLetterNoMnemonic", {u"..."_s, u"< Zurück"_s}, {u"..."_s, u"< &Zurück"_s}},
        MnemonicCase{"AnAmpersandShownStaysShown", {u"R&&D"_s}, {u"&R&&D"_s}}),
    test::CaseName());

TEST(MnemonicKeyTest, AltAndTheLetterOfALabelFocusesItsBox)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(u"Betreff:"_s, &dialog);
    auto* box = new QLineEdit(&dialog);
    auto* other = new QLineEdit(&dialog);
    // A label cannot take the focus itself; its mnemonic passes the focus to the buddy, and
    // without one Alt+B would have no target.
    label->setBuddy(box);
    layout->addWidget(other);
    layout->addWidget(label);
    layout->addWidget(box);
    ui::assignMnemonics(&dialog);
    EXPECT_EQ(label->text(), u"&Betreff:"_s);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The focus is moved away first, since the box might already hold it and the last check would
    // then pass without the key.
    other->setFocus();
    QTest::keyClick(&dialog, Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(box->hasFocus());
}

} // namespace
