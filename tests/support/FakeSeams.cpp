/*
 * Stands in for message boxes, dialogs and file choosers with scripted answers, so tests run
 * without a user. Each call is recorded first, then takes the front entry of its queue, or a fixed
 * default when the queue is empty. SeamFixture installs the fakes and keeps plain pointers for the
 * test to script and inspect.
 */
#include "support/FakeSeams.h"

#include "foundation/ProcessState.h"

#include <QDialog>

namespace vexa::test {

MsgAnswer FakeMessageBox::show(const QString& text, const QString& title, MsgIcon icon, MsgButtons buttons)
{
    shown.push_back({text, title, icon, buttons});
    // Runs before the queue is read, so the callback can still queue the answer for this very box.
    if (onShow)
        onShow(shown.back());
    if (!answers.empty()) {
        const MsgAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    switch (buttons) {
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel:
        return MsgAnswer::Yes;
    case MsgButtons::RetryCancel:
        return MsgAnswer::Cancel;
    default:
        return MsgAnswer::Ok;
    }
}

int FakeDialogRunner::run(QDialog& dialog)
{
    ran << dialog.objectName();
    if (handlers.empty()) {
        unexpected << dialog.objectName();
        return QDialog::Rejected;
    }
    Handler handler = std::move(handlers.front());
    // Removed before the handler runs, so a dialog opened from inside it takes the next handler in
    // the queue.
    handlers.pop_front();
    // A handler that presses nothing therefore ends in Rejected.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    handler(dialog);
    if (dialog.isVisible())
        dialog.done(dialog.result());
    return dialog.result();
}

QStringList FakeFileDialogs::openFiles(const FileDialogRequest& request)
{
    requests.push_back(request);
    if (openAnswers.empty())
        return {};
    QStringList a = openAnswers.front();
    openAnswers.pop_front();
    return a;
}

QString FakeFileDialogs::saveFile(const FileDialogRequest& request)
{
    requests.push_back(request);
    if (saveAnswers.empty())
        return {};
    QString a = saveAnswers.front();
    saveAnswers.pop_front();
    return a;
}

SeamFixture::SeamFixture()
{
    resetProcessState();
    auto b = std::make_unique<FakeMessageBox>();
    auto d = std::make_unique<FakeDialogRunner>();
    auto f = std::make_unique<FakeFileDialogs>();
    auto k = std::make_unique<FakeDesktop>();
    // The raw pointers must be taken before the moves below, which leave the unique_ptrs null.
    box = b.get();
    dialogs = d.get();
    files = f.get();
    desktop = k.get();
    setMessageBox(std::move(b));
    setDialogRunner(std::move(d));
    setFileDialogs(std::move(f));
    setDesktop(std::move(k));
}

SeamFixture::~SeamFixture()
{
    setMessageBox(nullptr);
    setDialogRunner(nullptr);
    setFileDialogs(nullptr);
    setDesktop(nullptr);
    resetProcessState();
}

} // namespace vexa::test
