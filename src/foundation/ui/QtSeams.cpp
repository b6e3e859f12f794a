/*
 * Implements the program's interfaces for message boxes, dialogs, file choice and opening
 * addresses with Qt's own classes. installQtSeams registers one object of each, and callers then
 * reach Qt only through those interfaces. Requests and answers are translated between the
 * program's enums and Qt's. A QApplication must exist before any of the windows is shown.
 */
#include "foundation/ui/QtSeams.h"

#include "foundation/Seams.h"
#include "foundation/ui/DialogTexts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace vexa {

namespace {

class QtMessageBox final : public IMessageBox {
public:
    MsgAnswer show(const QString& text, const QString& title, MsgIcon icon, MsgButtons buttons) override
    {
        // With no active window the parent is null and the box stands alone.
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(title);
        box.setText(text);
        switch (icon) {
        case MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MsgIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        }
        switch (buttons) {
        case MsgButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MsgButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MsgButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MsgButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case MsgButtons::RetryCancel:
            box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
            break;
        }
        // The order counts: the buttons must exist before they are renamed, and the mnemonics come
        // last because setText would wipe out their markers.
        ui::applyStandardButtonTexts(box);
        ui::assignMnemonics(&box);
        // Esc counts as Cancel where that button exists, and as No in a Yes/No box.
        switch (box.exec()) {
        case QMessageBox::Cancel:
            return MsgAnswer::Cancel;
        case QMessageBox::Yes:
            return MsgAnswer::Yes;
        case QMessageBox::No:
            return MsgAnswer::No;
        case QMessageBox::Retry:
            return MsgAnswer::Retry;
        default:
            return MsgAnswer::Ok;
        }
    }
};

class QtDialogRunner final : public IDialogRunner {
public:
    // Blocks until the dialog closes and returns its result code; the dialog still belongs to the
    // caller.
    int run(QDialog& dialog) override { return dialog.exec(); }
};

class QtFileDialogs final : public IFileDialogs {
public:
    QStringList openFiles(const FileDialogRequest& r) override
    {
        // The list is empty when the user cancels.
        return QFileDialog::getOpenFileNames(r.parent, r.caption, r.directory, r.filter);
    }
    QString saveFile(const FileDialogRequest& r) override
    {
        // Only asks for a name and creates no file; cancelling gives an empty string.
        return QFileDialog::getSaveFileName(r.parent, r.caption, r.directory, r.filter);
    }
};

class QtDesktop final : public IDesktop {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

} // namespace

// Has to run before the first message or dialog is requested through these interfaces. Ownership
// of each object passes to its setter.
void installQtSeams()
{
    setMessageBox(std::make_unique<QtMessageBox>());
    setDialogRunner(std::make_unique<QtDialogRunner>());
    setFileDialogs(std::make_unique<QtFileDialogs>());
    setDesktop(std::make_unique<QtDesktop>());
}

} // namespace vexa
