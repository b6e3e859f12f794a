/*
 * Shows one e-mail for editing or viewing and hands the texts back to the caller's strings.
 * ShowDialog unescapes the texts into the m_strMsg fields, frmMessageDlg loads its boxes from them
 * while it is constructed, and only OK writes the boxes back. The fields are then escaped again
 * and copied out whichever way the dialog ended, so Cancel needs no branch of its own.
 */
#include "dialogs/clsMessageDlg.h"

#include "dialogs/DialogSupport.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/modGlobal.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"
#include "foundation/ui/GridFit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vexa {

using namespace Qt::StringLiterals;

frmMessageDlg::frmMessageDlg(clsMessageDlg& owner, bool viewOnly, QWidget* parent)
    : QDialog(parent)
    , m_owner(&owner)
    , lblTo(new QLabel(this))
    , txtSendTo(new QLineEdit(this))
    , lblSubject(new QLabel(this))
    , txtSubject(new QLineEdit(this))
    , lblSize(new QLabel(this))
    , txtSize(new QLineEdit(this))
    , lblMessage(new QLabel(this))
    , txtMessage(new QPlainTextEdit(this))
    , cmdOk(new QPushButton(this))
    , cmdCancel(new QPushButton(this))
{
    setObjectName(u"frmMessageDlg"_s);
    lblTo->setObjectName(u"lblTo"_s);
    txtSendTo->setObjectName(u"txtSendTo"_s);
    lblSubject->setObjectName(u"lblSubject"_s);
    txtSubject->setObjectName(u"txtSubject"_s);
    lblSize->setObjectName(u"lblSize"_s);
    txtSize->setObjectName(u"txtSize"_s);
    lblMessage->setObjectName(u"lblMessage"_s);
    txtMessage->setObjectName(u"txtMessage"_s);
    cmdOk->setObjectName(u"cmdOk"_s);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    dialogs::makeToolWindow(this);
    // Neither button takes the default role by getting the focus; Form_Load gives it to OK or, in
    // view-only mode, to the closing button.
    cmdOk->setAutoDefault(false);
    cmdCancel->setAutoDefault(false);
    txtSize->setFixedWidth(dialogs::twipsX(this, 855));
    // Tab leaves the message box for the next control instead of typing a tab character into the
    // text.
    txtMessage->setTabChangesFocus(true);

    auto* fields = new QGridLayout;
    fields->addWidget(lblTo, 0, 0);
    fields->addWidget(txtSendTo, 0, 1);
    fields->addWidget(lblSubject, 1, 0);
    fields->addWidget(txtSubject, 1, 1);
    fields->addWidget(lblSize, 2, 0);
    fields->addWidget(txtSize, 2, 1, Qt::AlignLeft);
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

    // OK has to go through cmdOk_Click to save the boxes, while Cancel is wired straight to reject
    // and so leaves the owner's fields alone.
    connect(cmdOk, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    Form_Load(viewOnly);
}

void frmMessageDlg::Form_Load(bool viewOnly)
{
    modGlobal::ApplyFonts(this);
    // The addresses come from step 1 and are only shown here.
    txtSendTo->setEnabled(false);
    // A disabled box paints its background from the Disabled colour group, so only that group's
    // Base is replaced, by the normal window colour. The box then blends into the dialog.
    QPalette palette = txtSendTo->palette();
    palette.setColor(QPalette::Disabled, QPalette::Base, palette.color(QPalette::Active, QPalette::Window));
    txtSendTo->setPalette(palette);

    setWindowTitle(resText(u"LBL_MESSAGE_DLG_CAPTION"_s));
    lblTo->setText(resText(u"LBL_TO"_s));
    lblSubject->setText(resText(u"LBL_SUBJECT"_s));
    lblSize->setText(resText(u"LBL_SIZE"_s));
    lblMessage->setText(resText(u"LBL_MESSAGE"_s));
    cmdOk->setText(resText(u"BTN_OK"_s));
    cmdCancel->setText(resText(viewOnly ? u"BTN_CLOSE"_s : u"BTN_CANCEL"_s));
    dialogs::labelFor(lblTo, txtSendTo);
    dialogs::labelFor(lblSubject, txtSubject);
    dialogs::labelFor(lblSize, txtSize);
    dialogs::labelFor(lblMessage, txtMessage);
    cmdOk->setAccessibleName(cmdOk->text());
    cmdCancel->setAccessibleName(cmdCancel->text());

    txtSendTo->setText(m_owner->m_strMsgEmailAddress);
    // The box is disabled, so nobody could scroll it back from the end of a long list.
    ui::showFromStart(txtSendTo);
    // The box grows with its text up to two thirds of the widest dialog, for example 800 for a
    // width of 1200.
    ui::widenToText(txtSendTo, ui::widestDialog(this) * 2 / 3);
    txtSubject->setText(m_owner->m_strMsgSubject);
    txtSize->setText(m_owner->m_strMsgSize);
    txtMessage->setPlainText(m_owner->m_strMsgMessage);

    // With OK hidden, the closing button is the one that Enter presses, and the owner's fields
    // keep the values they were loaded with.
    if (viewOnly) {
        txtSendTo->setReadOnly(true);
        txtSubject->setReadOnly(true);
        txtSize->setReadOnly(true);
        txtMessage->setReadOnly(true);
        cmdOk->hide();
        cmdCancel->setDefault(true);
    } else {
        cmdOk->setDefault(true);
    }
    ui::assignMnemonics(this);
    dialogs::sizeFromTwips(this, 4905, 4095);
}

// The one place where edits reach the owner. All four fields are stored before accept ends the
// dialog, because ShowDialog reads them as soon as run returns.
void frmMessageDlg::cmdOk_Click()
{
    m_owner->m_strMsgEmailAddress = txtSendTo->text();
    m_owner->m_strMsgSubject = txtSubject->text();
    m_owner->m_strMsgSize = txtSize->text();
    m_owner->m_strMsgMessage = dialogs::plainTextWithCrLf(txtMessage);
    accept();
}

void clsMessageDlg::ShowDialog(int top, int left, QString& emailAddress, QString& subject, QString& size,
    QString& message, bool viewOnly, QWidget* parent)
{
    // The address is taken as it is, while the other three are unescaped here and escaped once at
    // the end. An escaped ampersand is thus shown as a plain one and goes back escaped, not doubly
    // escaped.
    m_strMsgEmailAddress = emailAddress;
    m_strMsgSubject = modGlobal::DecodeXmlText(subject);
    m_strMsgSize = modGlobal::DecodeXmlText(size);
    m_strMsgMessage = modGlobal::DecodeXmlText(message);
    {
        // The result of run is not needed: after Cancel the fields still hold the texts set above.
        // The block destroys the form before they are copied out.
        frmMessageDlg form(*this, viewOnly, parent);
        dialogs::placeAt(&form, top, left);
        dialogRunner().run(form);
    }
    emailAddress = m_strMsgEmailAddress;
    subject = modGlobal::EncodeXmlText(m_strMsgSubject);
    size = modGlobal::EncodeXmlText(m_strMsgSize);
    message = modGlobal::EncodeXmlText(m_strMsgMessage);
}

} // namespace vexa
