/*
 * Shows the notification e-mail of one recipient in a modal dialog and hands the edited texts back
 * to the caller. ShowDialog unescapes the incoming texts into the owner's m_strNoti fields, the
 * form fills its controls from those fields, and only an accepted OK writes the controls back.
 * ShowDialog then escapes the fields again, so both outcomes leave through the same path. The
 * address list is borrowed for the time of the dialog, and the address book button works on it
 * through the owner.
 */
#include "dialogs/clsNotificationDlg.h"

#include "dialogs/DialogSupport.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/clsXml.h"
#include "foundation/modGlobal.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"
#include "foundation/ui/GridFit.h"
#include "mail/clsMAPI.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vexa {

using namespace Qt::StringLiterals;

// The owner must outlive the form and have its m_strNoti fields set beforehand, because the
// constructor ends by loading them into the controls.
frmNotificationDlg::frmNotificationDlg(clsNotificationDlg& owner, bool viewOnly, QWidget* parent)
    : QDialog(parent)
    , m_owner(&owner)
    , lblTo(new QLabel(this))
    , txtSendTo(new QLineEdit(this))
    , cmdSendTo(new QPushButton(this))
    , lblSubject(new QLabel(this))
    , txtSubject(new QLineEdit(this))
    , lblLink(new QLabel(this))
    , txtLink(new QLineEdit(this))
    , lblMessage(new QLabel(this))
    , txtMessage(new QPlainTextEdit(this))
    , cmdOk(new QPushButton(this))
    , cmdCancel(new QPushButton(this))
{
    setObjectName(u"frmNotificationDlg"_s);
    lblTo->setObjectName(u"lblTo"_s);
    txtSendTo->setObjectName(u"txtSendTo"_s);
    cmdSendTo->setObjectName(u"cmdSendTo"_s);
    lblSubject->setObjectName(u"lblSubject"_s);
    txtSubject->setObjectName(u"txtSubject"_s);
    lblLink->setObjectName(u"lblLink"_s);
    txtLink->setObjectName(u"txtLink"_s);
    lblMessage->setObjectName(u"lblMessage"_s);
    txtMessage->setObjectName(u"txtMessage"_s);
    cmdOk->setObjectName(u"cmdOk"_s);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    dialogs::makeToolWindow(this);
    // An auto-default button would answer Enter whenever it has the focus. With this off, Enter
    // goes to the one default button that Form_Load picks.
    cmdOk->setAutoDefault(false);
    cmdCancel->setAutoDefault(false);
    cmdSendTo->setAutoDefault(false);
    // Tab leaves the message for the next control instead of typing a tab character.
    txtMessage->setTabChangesFocus(true);
    txtMessage->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // The link names where the package will be: it follows the location, never typing.
    txtLink->setReadOnly(true);
    QPalette palette = txtLink->palette();
    palette.setColor(QPalette::Base, QColor(192, 192, 192));
    txtLink->setPalette(palette);

    auto* toRow = new QHBoxLayout;
    toRow->addWidget(txtSendTo, 1);
    toRow->addWidget(cmdSendTo);
    auto* fields = new QGridLayout;
    fields->addWidget(lblTo, 0, 0);
    fields->addLayout(toRow, 0, 1);
    fields->addWidget(lblSubject, 1, 0);
    fields->addWidget(txtSubject, 1, 1);
    fields->addWidget(lblLink, 2, 0);
    fields->addWidget(txtLink, 2, 1);
    fields->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(lblMessage);
    layout->addWidget(txtMessage, 1);
    layout->addLayout(buttons);

    connect(cmdOk, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdSendTo, &QPushButton::clicked, this, [this] { cmdSendTo_Click(); });

    Form_Load(viewOnly);
}

// Captions, contents and sizes depend on each other in this order: the fonts come first because
// later steps measure text with them, the texts come next, and the mnemonics and the dialog size
// follow once the captions and contents stand.
void frmNotificationDlg::Form_Load(bool viewOnly)
{
    modGlobal::ApplyFonts(this);
    setWindowTitle(resText(u"LBL_EMAIL_DLG_CAPTION"_s));
    lblTo->setText(resText(u"LBL_TO"_s));
    cmdSendTo->setText(resText(u"BTN_3_DOTS"_s));
    lblSubject->setText(resText(u"LBL_SUBJECT"_s));
    lblLink->setText(resText(u"LBL_LINK"_s));
    lblMessage->setText(resText(u"LBL_MESSAGE"_s));
    cmdOk->setText(resText(u"BTN_OK"_s));
    cmdCancel->setText(resText(viewOnly ? u"BTN_CLOSE"_s : u"BTN_CANCEL"_s));
    dialogs::labelFor(lblTo, txtSendTo);
    dialogs::labelFor(lblSubject, txtSubject);
    dialogs::labelFor(lblLink, txtLink);
    dialogs::labelFor(lblMessage, txtMessage);
    cmdSendTo->setAccessibleName(lblTo->text() + u' ' + cmdSendTo->text());
    // Fits the small button to its caption in the font applied above: the width of the caption and
    // one more character, plus 12 pixels.
    cmdSendTo->setFixedWidth(cmdSendTo->fontMetrics().horizontalAdvance(cmdSendTo->text() + u'.') + 12);
    cmdOk->setAccessibleName(cmdOk->text());
    cmdCancel->setAccessibleName(cmdCancel->text());

    txtSendTo->setText(m_owner->m_strNotiEmailAddress);
    txtLink->setText(m_owner->m_strNotiLink);
    ui::showFromStart(txtLink);
    // The address and link fields may widen the dialog for long texts, each held to two thirds of
    // the widest dialog.
    ui::widenToText(txtSendTo, ui::widestDialog(this) * 2 / 3);
    ui::widenToText(txtLink, ui::widestDialog(this) * 2 / 3);
    txtMessage->setPlainText(m_owner->m_strNotiMessage);
    txtSubject->setText(m_owner->m_strNotiSubject);

    // With OK hidden and the address button disabled, closing is the only way out, so a view-only
    // dialog ends without acceptance. The link needs no line here, being read-only in both modes.
    if (viewOnly) {
        txtSendTo->setReadOnly(true);
        txtSubject->setReadOnly(true);
        txtMessage->setReadOnly(true);
        cmdOk->hide();
        cmdSendTo->setEnabled(false);
        cmdCancel->setDefault(true);
    } else {
        cmdOk->setDefault(true);
    }
    ui::assignMnemonics(this);
    dialogs::sizeFromTwips(this, 4905, 4095);
}

void frmNotificationDlg::cmdOk_Click()
{
    // The check shows its own messages; the dialog stays open with the text as typed.
    if (!modGlobal::IsValidEmailList(txtSendTo->text()))
        return;
    // The owner's fields change only here, after the address check passed. That is why Cancel
    // returns the texts as they came in.
    m_owner->m_strNotiEmailAddress = txtSendTo->text();
    m_owner->m_strNotiLink = txtLink->text();
    m_owner->m_strNotiMessage = dialogs::plainTextWithCrLf(txtMessage);
    m_owner->m_strNotiSubject = txtSubject->text();
    accept();
}

void frmNotificationDlg::cmdSendTo_Click()
{
    // Picks are added to what is typed, not put in its place: "a" with the picks "b c " becomes "a
    // b c ". A book left without a choice adds just the blank.
    txtSendTo->setText(txtSendTo->text() + u' ' + m_owner->GetAddressesFromBook());
}

QString clsNotificationDlg::GetAddressesFromBook()
{
    QString addresses;
    // A book that fails adds nothing; the user can still type the addresses.
    attempt([&] {
        if (!m_objAddressList || !sharedMapi().ShowAddressBook(*m_objAddressList, QString()))
            return;
        clsXml parser;
        const NestedList entries = parser.XmlToCollection(m_objAddressList->strXml);
        // Collected apart from addresses, so that a failure halfway through the entries returns
        // the empty text and not half of the picks.
        QString picked;
        // The lists count from 1, and item 3 of an entry is its address, stored XML-escaped.
        // Entries that are plain texts or shorter than three items are passed over.
        for (int i = 1; i <= entries.count(); ++i) {
            if (entries.isList(i) && entries.list(i).count() >= 3)
                picked += modGlobal::DecodeXmlText(entries.list(i).text(3)) + u' ';
        }
        addresses = picked;
    });
    return addresses;
}

void clsNotificationDlg::ShowDialog(int top, int left, QString& emailAddress, QString& subject, QString& link,
    QString& message, clsXml& addressList, bool& canceled, bool viewOnly, QWidget* parent)
{
    // The address is taken as it is; decoding it like the other three would alter an address
    // holding an escape sequence.
    m_strNotiEmailAddress = emailAddress;
    m_strNotiSubject = modGlobal::DecodeXmlText(subject);
    m_strNotiLink = modGlobal::DecodeXmlText(link);
    m_strNotiMessage = modGlobal::DecodeXmlText(message);
    m_objAddressList = &addressList;
    {
        // The inner block destroys the form before the results are read and the borrowed address
        // list is let go.
        frmNotificationDlg form(*this, viewOnly, parent);
        dialogs::placeAt(&form, top, left);
        // Cancel, Close, Escape and the close box all end without acceptance.
        if (dialogRunner().run(form) != QDialog::Accepted)
            bCanceled = true;
    }
    // The document belongs to the caller and may be gone after this call; GetAddressesFromBook
    // returns the empty text while the pointer is null.
    m_objAddressList = nullptr;
    emailAddress = m_strNotiEmailAddress;
    subject = modGlobal::EncodeXmlText(m_strNotiSubject);
    link = modGlobal::EncodeXmlText(m_strNotiLink);
    message = modGlobal::EncodeXmlText(m_strNotiMessage);
    canceled = bCanceled;
}

} // namespace vexa
