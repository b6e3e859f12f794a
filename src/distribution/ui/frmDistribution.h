#pragma once

#include <QDialog>
#include <QIcon>
#include <QLocale>
#include <QString>

#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace vexa {

struct LinkStore;

// The size-limit dialog: tells the package size, lists the e-mail recipients whose limit
// the package exceeded (the dispatcher adds them during its run) and offers to save a
// copy of the archive. Yes asks for a file (starting in the user's home folder with the
// archive's name) and closes once the copy is made; a failed copy is swallowed and the
// dialog stays. No closes. Where the server lists S3 locations, a third choice sends the
// recipients a download link to the package stored in the one chosen.
class frmDistribution : public QDialog {
    Q_OBJECT
public:
    explicit frmDistribution(QWidget* parent = nullptr);

    // The archive offered for a copy and its size in megabytes; sets the size line.
    void setArchive(const QString& archivePath, double megabytes);
    const QString& archivePath() const { return m_archivePath; }

    // Appends a recipient row: the name with its recipient-type picture, then the limit.
    void addRecipient(const QString& to, const QString& sizeLimit, const QIcon& picture);
    // Data rows, the header row not counted.
    int recipientCount() const;

    // The S3 locations offered for a download link; without any the choice is not shown.
    void setLinkStores(const std::vector<LinkStore>& stores);
    // The index of the store whose link was chosen, -1 while none was.
    int chosenLinkStore() const { return m_chosenLinkStore; }

    // Megabytes as "##.##": two decimals at most, trailing zeros dropped, no zero before
    // the separator below 1, the separator always written.
    static QString formatSize(double megabytes, const QLocale& locale = QLocale());

protected:
    // Escape does nothing: the dialog has no close box on purpose, Yes or No must be chosen.
    void keyPressEvent(QKeyEvent* event) override;
    // The rows are known now: the grid widens to them and the window around it.
    void showEvent(QShowEvent* event) override;

private:
    void cmdYes_Click();
    void cmdNo_Click();
    void cmdLink_Click();

    QString m_archivePath;
    int m_chosenLinkStore = -1;
    QLabel* Image1;
    QLabel* lblMessage1;
    QLabel* lblMessage2;
    QLabel* lblMessage3;
    QTableWidget* VSFlexGrid;
    QLabel* lblSaveTo;
    QPushButton* cmdYes;
    QPushButton* cmdNo;
    QLabel* lblLink;
    QComboBox* cboLinkStore;
    QPushButton* cmdLink;
};

// Makes this dialog the size-limit notice of the distribution.
void installSizeLimitDialog();

} // namespace vexa
