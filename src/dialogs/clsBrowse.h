#pragma once

#include <QDialog>
#include <QPersistentModelIndex>
#include <QString>

#include <optional>

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace vexa {

class clsBrowse;

// The location browser: a predefined location (URL box filled from the location list) or a
// folder of the file system. Drive1 offers the starting points (the root, the home folder,
// the mounted volumes); Dir1 is the folder tree, opened at the typed folder, the folder of
// the last OK or the home folder.
class frmBrowse : public QDialog {
    Q_OBJECT
public:
    frmBrowse(clsBrowse& owner, QWidget* parent);

    // The folder selected in the tree, as the tree gives it.
    QString selectedFolder() const;

private:
    void Form_Load();
    void optUrl_Toggled(bool checked);
    void Drive1_Change(int index);
    void cmdLocation_Click();
    void cmdOK_Click();
    // Selects and shows the folder in the tree.
    void showFolder(const QString& path);
    // Scrolls the current folder into the middle of the tree while m_follow holds.
    void followCurrentFolder();
    void fixSize();
    void showEvent(QShowEvent* event) override;

    clsBrowse* m_owner;
    int m_driveIndex = -1; // the starting point the tree was last pointed at
    bool m_follow = false; // the tree keeps m_followed in sight
    QPersistentModelIndex m_followed;
    QRadioButton* optUrl;
    QLineEdit* txtUrl;
    QPushButton* cmdLocation;
    QRadioButton* optLocal;
    QComboBox* Drive1;
    QTreeView* Dir1;
    QFileSystemModel* m_folders;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
};

// The session's location browser; it keeps the last confirmed path and the markup of the
// predefined location last taken between uses.
class clsBrowse {
public:
    // Shows the browser modally with its top-left corner at the screen position (twips). The
    // tree opens at the typed folder, else at the folder of the last OK, else at home.
    void ShowDialog(int top, int left, QWidget* parent = nullptr, const QString& typed = QString());
    // strXmlLocatoin becomes the empty location "<LOCATION></LOCATION>".
    void ResetLocation();
    // Runs the location list; strXmlLocatoin becomes the markup of the location taken, or
    // the empty text when none was. Returns the address to show in the URL box (the path
    // of a network shared directory, the URL of any other type), nothing when none was
    // taken.
    std::optional<QString> ChooseLocation(QWidget* parent = nullptr);

    // The path or URL confirmed by the last OK; empty until then. Cancel leaves it.
    QString strDirPath;
    // The markup of the predefined location last taken (see ChooseLocation).
    QString strXmlLocatoin;

private:
    friend class frmBrowse;
    QString m_typed; // while the browser shows
};

} // namespace vexa
