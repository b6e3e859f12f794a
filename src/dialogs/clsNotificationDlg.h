#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vexa {

class clsNotificationDlg;
class clsXml;

// The notification e-mail of a location recipient: addresses, subject, the package link
// (never editable) and message text.
class frmNotificationDlg : public QDialog {
    Q_OBJECT
public:
    frmNotificationDlg(clsNotificationDlg& owner, bool viewOnly, QWidget* parent);

private:
    void Form_Load(bool viewOnly);
    void cmdOk_Click();
    void cmdSendTo_Click();

    clsNotificationDlg* m_owner;
    QLabel* lblTo;
    QLineEdit* txtSendTo;
    QPushButton* cmdSendTo;
    QLabel* lblSubject;
    QLineEdit* txtSubject;
    QLabel* lblLink;
    QLineEdit* txtLink;
    QLabel* lblMessage;
    QPlainTextEdit* txtMessage;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
};

// The notification dialog. Subject, link and message travel in XML-escaped form (as stored
// in the recipient documents) and are shown unescaped; the addresses are plain text both
// ways. Create one per use, so bCanceled starts false.
class clsNotificationDlg {
public:
    // Shows the dialog modally at the screen position (twips). The texts hold the results
    // when it returns: as edited after OK, as they came in after Cancel; subject, link and
    // message escaped once in either case. addressList is the address-list document of the
    // recipient being prepared; it stays the caller's. canceled comes back true after
    // Cancel or Close. viewOnly: nothing editable, Close only.
    void ShowDialog(int top, int left, QString& emailAddress, QString& subject, QString& link,
        QString& message, clsXml& addressList, bool& canceled, bool viewOnly, QWidget* parent = nullptr);

    // Runs the mail address book on the address-list document (the picks replace its
    // recipients) and returns the picked addresses, each followed by a blank; the empty text
    // when the book was left without a choice or could not be used.
    QString GetAddressesFromBook();

    QString m_strNotiEmailAddress;
    QString m_strNotiSubject;
    QString m_strNotiLink;
    QString m_strNotiMessage;
    bool bCanceled = false;

private:
    friend class frmNotificationDlg;
    clsXml* m_objAddressList = nullptr;
};

} // namespace vexa
