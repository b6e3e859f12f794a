#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

class QDialog;
class QWidget;

namespace vexa {

// Every question to the user, every modal loop, every file dialog and every address the
// program opens goes through one of these interfaces. The Qt implementations are
// installed by the user-interface library (installQtSeams); tests install recording
// fakes (tests/support/FakeSeams.h). Production code never opens a QMessageBox or calls
// QDialog::exec() itself.

enum class MsgIcon { None, Critical, Question, Exclamation, Information };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No, Retry };

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    virtual MsgAnswer show(const QString& text, const QString& title, MsgIcon icon, MsgButtons buttons) = 0;
};

class IDialogRunner {
public:
    virtual ~IDialogRunner() = default;
    // Runs the dialog modally and returns its result (QDialog::Accepted or Rejected).
    virtual int run(QDialog& dialog) = 0;
};

struct FileDialogRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString directory; // start folder, or a full path whose file name is proposed
    QString filter; // Qt filter text, for example "All Files (*)"
};

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // Full paths of the chosen files in the dialog's order; empty when cancelled.
    virtual QStringList openFiles(const FileDialogRequest& request) = 0;
    // The chosen path, or empty text when cancelled.
    virtual QString saveFile(const FileDialogRequest& request) = 0;
};

class IDesktop {
public:
    virtual ~IDesktop() = default;
    // Opens the address with the desktop's default handler; does not wait for it.
    virtual bool openUrl(const QUrl& url) = 0;
};

// The current implementations. Without an installed one, message boxes print to the
// standard error stream and answer the first button, dialogs are rejected, file dialogs
// are cancelled and nothing is opened.
IMessageBox& messageBox();
IDialogRunner& dialogRunner();
IFileDialogs& fileDialogs();
IDesktop& desktop();

// Install replacements (ownership passes); nullptr restores the built-in fallback.
void setMessageBox(std::unique_ptr<IMessageBox> impl);
void setDialogRunner(std::unique_ptr<IDialogRunner> impl);
void setFileDialogs(std::unique_ptr<IFileDialogs> impl);
void setDesktop(std::unique_ptr<IDesktop> impl);

// Shorthand for a message box.
MsgAnswer showMessage(
    const QString& text, const QString& title, MsgIcon icon, MsgButtons buttons = MsgButtons::Ok);

// While one lives, messages that only tell (an OK button alone) are held back instead of
// shown; questions still go out at once. They are shown in their order when the outermost
// hold is released. A package run holds its messages until its record is written, so a
// process ended while one is open leaves a finished run. Holds may be taken and messages
// shown from any thread; the held messages are shown on the thread that releases the
// outermost hold.
class MessageHold {
public:
    MessageHold();
    ~MessageHold();
    MessageHold(const MessageHold&) = delete;
    MessageHold& operator=(const MessageHold&) = delete;
    // Shows what this hold kept (when it is the outermost one); the destructor does it too.
    void release();

private:
    bool m_released = false;
};

// While one lives on a thread, every message that thread shows is kept here instead,
// in its order; a question is not put (no window can be opened from that thread) and
// reads as declined (Cancel, or No). A delivery served beside others collects its
// messages so that they are shown in the recipients' order afterwards.
class MessageCollector {
public:
    struct Message {
        QString text;
        QString title;
        MsgIcon icon = MsgIcon::None;
    };
    MessageCollector();
    ~MessageCollector();
    MessageCollector(const MessageCollector&) = delete;
    MessageCollector& operator=(const MessageCollector&) = delete;
    // What was collected so far; the collector keeps nothing afterwards.
    std::vector<Message> take();

private:
    MessageCollector* m_outer = nullptr;
    std::vector<Message> m_messages;
    friend MsgAnswer showMessage(const QString&, const QString&, MsgIcon, MsgButtons);
};

} // namespace vexa
