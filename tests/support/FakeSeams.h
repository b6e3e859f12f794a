#pragma once

#include "foundation/Seams.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <vector>

class QDialog;

namespace vexa::test {

// A message box that records every box shown and answers from a queue (OK, or Yes for
// a question, when the queue is empty).
class FakeMessageBox final : public IMessageBox {
public:
    struct Shown {
        QString text;
        QString title;
        MsgIcon icon;
        MsgButtons buttons;
    };

    MsgAnswer show(const QString& text, const QString& title, MsgIcon icon, MsgButtons buttons) override;

    void queueAnswer(MsgAnswer answer) { answers.push_back(answer); }
    // Runs while a box is "open", for example to check the state of the program then.
    std::function<void(const Shown&)> onShow;

    std::vector<Shown> shown;
    std::deque<MsgAnswer> answers;
};

// Runs dialogs without a nested event loop: the dialog is shown, the next queued handler
// fills it and presses its buttons (QTest), and the dialog's result is returned. A dialog
// without a queued handler is recorded as unexpected and rejected.
class FakeDialogRunner final : public IDialogRunner {
public:
    using Handler = std::function<void(QDialog&)>;

    int run(QDialog& dialog) override;

    void queue(Handler handler) { handlers.push_back(std::move(handler)); }

    std::deque<Handler> handlers;
    QStringList ran; // objectName of every dialog run, in order
    QStringList unexpected; // dialogs that found no handler
};

class FakeFileDialogs final : public IFileDialogs {
public:
    QStringList openFiles(const FileDialogRequest& request) override;
    QString saveFile(const FileDialogRequest& request) override;

    std::deque<QStringList> openAnswers;
    std::deque<QString> saveAnswers;
    std::vector<FileDialogRequest> requests;
};

class FakeDesktop final : public IDesktop {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.push_back(url);
        return true;
    }
    std::vector<QUrl> opened;
};

// Installs all four fakes for the lifetime of the object and resets the process-wide
// state before and after; the members point at the installed fakes.
class SeamFixture {
public:
    SeamFixture();
    ~SeamFixture();
    SeamFixture(const SeamFixture&) = delete;
    SeamFixture& operator=(const SeamFixture&) = delete;

    FakeMessageBox* box;
    FakeDialogRunner* dialogs;
    FakeFileDialogs* files;
    FakeDesktop* desktop;
};

} // namespace vexa::test
