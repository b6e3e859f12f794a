/*
 * Checks the message dialog that clsMessageDlg opens: it shows escaped texts in readable form and
 * hands edits back, escaped again, only when OK is pressed. A test keeps the texts in a
 * MessageTexts object, queues a function that plays the user, and then calls show, which returns
 * once the dialog is done. The dialog writes into the members of that object, so afterwards they
 * are compared with fixed texts or with a second object that was never shown. In view-only mode
 * the same dialog takes no input and can only be closed.
 */
#include "dialogs/DialogTestSupport.h"
#include "dialogs/clsMessageDlg.h"
#include "foundation/ui/DialogTexts.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// The texts as the recipient documents hold them: subject, size and body escaped.
struct MessageTexts {
    QString address = u"anna@dorn.example ben@dorn.example"_s;
    QString subject = u"R&amp;D &lt;draft&gt;"_s;
    // A text and not a number, so OK can hand back whatever was typed.
    QString size = u"5"_s;
    // The CR LF becomes a single line break in the edit box and has to be CR LF again after OK.
    QString message = u"Dear &quot;Smith &amp; Sons&quot;,\r\nthe package is attached."_s;

    // Passes the members in and gets the results back in them. Each call uses a new clsMessageDlg,
    // so only the texts carry over from one opening to the next.
    void show(bool viewOnly = false)
    {
        clsMessageDlg dlg;
        dlg.ShowDialog(1440, 2880, address, subject, size, message, viewOnly);
    }
};

class MessageDlgTest : public test::DialogTest { };

TEST_F(MessageDlgTest, ShowsTheTextsUnescapedUnderTheirCaptions)
{
    MessageTexts texts;
    m_seams.dialogs->queue([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), test::keyText("LBL_MESSAGE_DLG_CAPTION"));
        auto* to = test::control<QLineEdit>(d, "txtSendTo");
        EXPECT_EQ(to->text(), u"anna@dorn.example ben@dorn.example"_s);
        // The recipients are for reading only, even when the other texts can be edited.
        EXPECT_FALSE(to->isEnabled());
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSubject")->text(), u"R&D <draft>"_s);
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSize")->text(), u"5"_s);
        // toPlainText separates lines with a bare line feed, so the CR of the input is gone here.
        EXPECT_EQ(test::control<QPlainTextEdit>(d, "txtMessage")->toPlainText(),
            u"Dear \"Smith & Sons\",\nthe package is attached."_s);
        // The caption is also the accessible name of the box, the text a screen reader announces
        // for it.
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSubject")->accessibleName(), test::keyText("LBL_SUBJECT"));
        // The button's text may carry an ampersand that marks its Alt letter, so that is taken out
        // before comparing.
        EXPECT_EQ(
            ui::withoutMnemonic(test::control<QPushButton>(d, "cmdOk")->text()), test::keyText("BTN_OK"));
        EXPECT_EQ(ui::withoutMnemonic(test::control<QPushButton>(d, "cmdCancel")->text()),
            test::keyText("BTN_CANCEL"));
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSubject")->font().family(), test::kFontFamily);
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSubject")->font().pointSizeF(), test::kFontSize);
        test::click(d, "cmdCancel");
    });
    texts.show();
    EXPECT_EQ(m_seams.dialogs->ran, QStringList{u"frmMessageDlg"_s});
}

TEST_F(MessageDlgTest, OkReturnsTheEditedTextsEscapedOnce)
{
    MessageTexts texts;
    m_seams.dialogs->queue([](QDialog& d) {
        test::typeInto(test::control<QLineEdit>(d, "txtSubject"), u"Q&A for 'Tensioner' <v2>"_s);
        test::typeInto(test::control<QLineEdit>(d, "txtSize"), u"about ten"_s); // not checked here
        auto* body = test::control<QPlainTextEdit>(d, "txtMessage");
        // The cursor stands at the start after the text is set; without this move the new line
        // would land before "Dear".
        body->moveCursor(QTextCursor::End);
        QTest::keyClick(body, Qt::Key_Return);
        QTest::keyClicks(body, u"Regards"_s);
        test::click(d, "cmdOk");
    });
    texts.show();
    EXPECT_EQ(texts.address, u"anna@dorn.example ben@dorn.example"_s);
    // Each special character is replaced once: & gives &amp; and ' gives &apos;. A second pass
    // would turn &amp; into &amp;amp;.
    EXPECT_EQ(texts.subject, u"Q&amp;A for &apos;Tensioner&apos; &lt;v2&gt;"_s);
    EXPECT_EQ(texts.size, u"about ten"_s);
    // Line breaks stay CR LF, the program's own.
    EXPECT_EQ(texts.message, u"Dear &quot;Smith &amp; Sons&quot;,\r\nthe package is attached.\r\nRegards"_s);
}

TEST_F(MessageDlgTest, CancelReturnsWhatCameInAlsoAfterEditing)
{
    MessageTexts texts;
    // Holds the same starting texts and is never passed to the dialog, so it stays a record of
    // what came in.
    const MessageTexts before;
    m_seams.dialogs->queue([](QDialog& d) {
        test::typeInto(test::control<QLineEdit>(d, "txtSubject"), u"changed"_s);
        test::typeInto(test::control<QLineEdit>(d, "txtSize"), u"99"_s);
        test::typeInto(test::control<QPlainTextEdit>(d, "txtMessage"), u"changed too"_s);
        test::click(d, "cmdCancel");
    });
    texts.show();
    EXPECT_EQ(texts.subject, before.subject);
    EXPECT_EQ(texts.size, before.size);
    EXPECT_EQ(texts.message, before.message);
}

TEST_F(MessageDlgTest, NothingDoublesOverRepeatedOpens)
{
    MessageTexts texts;
    const MessageTexts before;
    // What OK returns in the first round is the input of the second. If opening did not undo just
    // what OK adds, R&amp;D would grow to R&amp;amp;D.
    for (int round = 0; round < 2; ++round) {
        m_seams.dialogs->queue([](QDialog& d) {
            EXPECT_EQ(test::control<QLineEdit>(d, "txtSubject")->text(), u"R&D <draft>"_s);
            test::click(d, "cmdOk");
        });
        texts.show();
        EXPECT_EQ(texts.subject, before.subject) << "round " << round;
        EXPECT_EQ(texts.message, before.message) << "round " << round;
    }
}

TEST_F(MessageDlgTest, ViewOnlyChangesNothingAndOffersOnlyClose)
{
    MessageTexts texts;
    const MessageTexts before;
    m_seams.dialogs->queue([](QDialog& d) {
        auto* subject = test::control<QLineEdit>(d, "txtSubject");
        auto* size = test::control<QLineEdit>(d, "txtSize");
        auto* body = test::control<QPlainTextEdit>(d, "txtMessage");
        EXPECT_TRUE(subject->isReadOnly());
        EXPECT_TRUE(size->isReadOnly());
        EXPECT_TRUE(body->isReadOnly());
        EXPECT_TRUE(test::control<QLineEdit>(d, "txtSendTo")->isReadOnly());
        EXPECT_FALSE(test::control<QPushButton>(d, "cmdOk")->isVisible());
        // The Cancel button is the one that stays, with the text for closing in place of its own.
        auto* close = test::control<QPushButton>(d, "cmdCancel");
        EXPECT_EQ(ui::withoutMnemonic(close->text()), test::keyText("BTN_CLOSE"));
        EXPECT_TRUE(close->isVisible());
        // The read-only flags are checked above; the typing shows that keys sent to the boxes
        // really change nothing.
        QTest::keyClicks(subject, u"typed"_s);
        QTest::keyClicks(body, u"typed"_s);
        EXPECT_EQ(subject->text(), u"R&D <draft>"_s);
        // Return presses the only button, Close.
        QTest::keyClick(size, Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
    });
    texts.show(true);
    EXPECT_EQ(texts.subject, before.subject);
    EXPECT_EQ(texts.message, before.message);
}

} // namespace
