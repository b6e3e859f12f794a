#pragma once

#include "foundation/Types.h"
#include "trellis/clsTrellisConnectXml.h"

#include <QDialog>
#include <QPixmap>

class QComboBox;
class QLabel;
class QLineEdit;

namespace vexa {

namespace trellisui {
class ImageButton;
}

class clsTrellisLogin;

// What a confirmed login hands to the wizard. The password lives in memory only.
struct TrellisLoginDetails {
    QString memberName;
    QString password;
    QString projectId;
    QString serverName;
    quint16 port = 0;
    QString exportPath;
};

// The login window: a stored connection, member name and password, and one of the
// member's projects. Entering the project list logs in and lists the projects; OK checks
// the chosen project with a members request.
class frmTrellisLogin : public QDialog {
    Q_OBJECT
public:
    frmTrellisLogin(clsTrellisLogin& owner, QWidget* parent);

    Table m_varConnections;
    Table m_varProjects;
    QString m_strExportPath;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Form_Load();
    void Login();
    void lblOk_Click();
    void lblPreferences_Click();
    // The selected connection's server name and port (0 when its text is no port).
    void selectedConnection(QString& serverName, quint16& port) const;

    clsTrellisLogin* m_owner;
    QPixmap m_background; // the picture drawn at the window's size
    // True while a login step or OK runs: the message boxes and the event processing of
    // the requests move the focus, which must not start another step.
    bool m_bBusy = false;

    QLabel* lblDetails;
    QLabel* lblConnection;
    QComboBox* cboConnection;
    QLabel* lblMemberName;
    QLineEdit* txtMemberName;
    QLabel* lblPassword;
    QLineEdit* txtPassword;
    QLabel* lblProject;
    QComboBox* cboProject;
    trellisui::ImageButton* lblPreferences;
    trellisui::ImageButton* lblOk;
    trellisui::ImageButton* lblCancel;
};

// The Trellis login: create it, ShowLogin, and when bActionConfirmed read GetLoginDetails.
class clsTrellisLogin {
public:
    // Reads the connections file of the export directory (VEXA_EXPORT_DIR).
    clsTrellisLogin();
    // The same for a given export folder (ending in "/"); the preferences opened from the
    // dialog use that folder too.
    explicit clsTrellisLogin(const QString& exportDir);

    // Modal; returns when the window closes.
    void ShowLogin(QWidget* parent = nullptr);

    bool bActionConfirmed = false;

    // As confirmed by OK.
    void GetLoginDetails(QString& memberName, QString& password, QString& projectId, QString& serverName,
        quint16& port, QString& exportPath) const;
    const TrellisLoginDetails& loginDetails() const { return m_details; }

    Table GetConnections() const { return m_objConnectXml.GetConnections(); }
    bool ReloadConnections() { return m_objConnectXml.ReloadConnections(); }

private:
    friend class frmTrellisLogin;
    QString m_strExportDir; // empty: the folder of VEXA_EXPORT_DIR
    clsTrellisConnectXml m_objConnectXml;
    TrellisLoginDetails m_details;
};

} // namespace vexa
