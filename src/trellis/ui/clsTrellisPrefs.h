#pragma once

#include "foundation/Types.h"
#include "trellis/clsTrellisConnectXml.h"

#include <QDialog>
#include <QPointer>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace vexa {

class clsTrellisPrefs;

// The preferences window: the list of Trellis servers being edited lives in GridServers
// until OK rewrites the connections file.
class frmTrellisPrefs : public QDialog {
    Q_OBJECT
public:
    frmTrellisPrefs(clsTrellisPrefs& owner, QWidget* parent);

    // Appends (name, port) as the last row, makes it current and enables cmdRemove.
    void AddServerRow(const QString& name, const QString& port);
    // The grid's rows top to bottom, absent when it has none.
    Table GetServers() const;

private:
    void Form_Load();
    void cmdAdd_Click();
    void cmdRemove_Click();
    void cmdOk_Click();
    void showInvalid(const QString& messageKey);

    clsTrellisPrefs* m_owner;
    QGroupBox* fraServers;
    QLabel* lblServerName;
    QLineEdit* txtServerName;
    QLabel* lblPortNum;
    QLineEdit* txtPortNum;
    QPushButton* cmdAdd;
    QPushButton* cmdRemove;
    QLabel* lblServers;
    QTableWidget* GridServers;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
};

// The Trellis connection preferences: shows frmTrellisPrefs over the connections file as
// it is when this object is created.
class clsTrellisPrefs {
public:
    // Reads the connections file of the export directory (VEXA_EXPORT_DIR).
    clsTrellisPrefs();
    // The same for a given export folder (ending in "/").
    explicit clsTrellisPrefs(const QString& exportDir);

    // Modal; returns when the window closes. OK has rewritten the file by then.
    void ShowPrefs(QWidget* parent = nullptr);

    Table GetConnections() const { return m_objConnectXml.GetConnections(); }
    // Raises when the file cannot be written; the old file stays whole then.
    bool SaveConnections(const Table& connections) { return m_objConnectXml.SaveConnections(connections); }

private:
    clsTrellisConnectXml m_objConnectXml;
};

} // namespace vexa
