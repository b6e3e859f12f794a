#pragma once

#include <QDialog>
#include <QIcon>
#include <QLocale>
#include <QString>

class QLabel;
class QPushButton;
class QTableWidget;

namespace vexa {

// The size-limit dialog: tells the package size, lists the e-mail recipients whose limit
// the package exceeded (the dispatcher adds them during its run) and offers to save a
// copy of the archive. Yes asks for a file (starting in the user's home folder with the
// archive's name) and closes once the copy is made; a failed copy is swallowed and the
// dialog stays. No closes.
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

    QString m_archivePath;
    QLabel* Image1;
    QLabel* lblMessage1;
    QLabel* lblMessage2;
    QLabel* lblMessage3;
    QTableWidget* VSFlexGrid;
    QLabel* lblSaveTo;
    QPushButton* cmdYes;
    QPushButton* cmdNo;
};

// Makes this dialog the size-limit notice of the distribution.
void installSizeLimitDialog();

} // namespace vexa
