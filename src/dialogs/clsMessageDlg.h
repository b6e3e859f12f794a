#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vexa {

class clsMessageDlg;

// The package e-mail of one recipient: addresses (shown only), subject, size limit and
// message text.
class frmMessageDlg : public QDialog {
    Q_OBJECT
public:
    frmMessageDlg(clsMessageDlg& owner, bool viewOnly, QWidget* parent);

private:
    void Form_Load(bool viewOnly);
    void cmdOk_Click();

    clsMessageDlg* m_owner;
    QLabel* lblTo;
    QLineEdit* txtSendTo;
    QLabel* lblSubject;
    QLineEdit* txtSubject;
    QLabel* lblSize;
    QLineEdit* txtSize;
    QLabel* lblMessage;
    QPlainTextEdit* txtMessage;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
};

// The message dialog. The subject, size and message travel in XML-escaped form (as stored
// in the recipient documents) and are shown unescaped; the address is plain text both ways.
class clsMessageDlg {
public:
    // Shows the dialog modally at the screen position (twips). The texts hold the results
    // when it returns: as edited after OK, as they came in after Cancel; the subject, size
    // and message escaped once in either case. viewOnly: nothing editable, Close only.
    void ShowDialog(int top, int left, QString& emailAddress, QString& subject, QString& size,
        QString& message, bool viewOnly, QWidget* parent = nullptr);

    QString m_strMsgEmailAddress;
    QString m_strMsgSubject;
    QString m_strMsgSize;
    QString m_strMsgMessage;
};

} // namespace vexa
