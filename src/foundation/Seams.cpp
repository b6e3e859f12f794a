/*
 * Sends each message, dialog, file choice and address to the implementation currently installed,
 * or to a built-in fallback that opens no window. showMessage tries three routes in a fixed order:
 * the calling thread's collector, then the process-wide hold for plain OK messages, then the
 * message box. The hold's depth and queue are shared by all threads under one mutex, while the
 * collector pointer belongs to a single thread.
 */
#include "foundation/Seams.h"

#include <mutex>
#include <vector>

#include <QTextStream>

namespace vexa {

namespace {

class StderrMessageBox final : public IMessageBox {
public:
    MsgAnswer show(const QString& text, const QString& title, MsgIcon, MsgButtons buttons) override
    {
        QTextStream(stderr) << title << u": " << text << Qt::endl;
        switch (buttons) {
        case MsgButtons::YesNo:
        case MsgButtons::YesNoCancel:
            return MsgAnswer::Yes;
        // Cancel rather than Retry: a caller that repeats on Retry would otherwise go round with
        // nobody there to stop it.
        case MsgButtons::RetryCancel:
            return MsgAnswer::Cancel;
        default:
            return MsgAnswer::Ok;
        }
    }
};

class RejectingDialogRunner final : public IDialogRunner {
public:
    int run(QDialog&) override { return 0; }
};

class CancellingFileDialogs final : public IFileDialogs {
public:
    QStringList openFiles(const FileDialogRequest&) override { return {}; }
    QString saveFile(const FileDialogRequest&) override { return {}; }
};

class NoDesktop final : public IDesktop {
public:
    bool openUrl(const QUrl&) override { return false; }
};

// The fallback lives inside the slot, so get() still has an object to return after nullptr was
// installed.
template <class I, class Fallback> struct Slot {
    std::unique_ptr<I> installed;
    Fallback fallback;
    I& get() { return installed ? *installed : static_cast<I&>(fallback); }
};

// Built on first use, so the slot is ready even when asked for during static initialisation.
Slot<IMessageBox, StderrMessageBox>& boxSlot()
{
    static Slot<IMessageBox, StderrMessageBox> s;
    return s;
}
Slot<IDialogRunner, RejectingDialogRunner>& runnerSlot()
{
    static Slot<IDialogRunner, RejectingDialogRunner> s;
    return s;
}
Slot<IFileDialogs, CancellingFileDialogs>& fileSlot()
{
    static Slot<IFileDialogs, CancellingFileDialogs> s;
    return s;
}
Slot<IDesktop, NoDesktop>& desktopSlot()
{
    static Slot<IDesktop, NoDesktop> s;
    return s;
}

} // namespace

IMessageBox& messageBox()
{
    return boxSlot().get();
}
IDialogRunner& dialogRunner()
{
    return runnerSlot().get();
}
IFileDialogs& fileDialogs()
{
    return fileSlot().get();
}
IDesktop& desktop()
{
    return desktopSlot().get();
}

// The previous implementation is destroyed here, which ends the references messageBox() gave out
// before.
void setMessageBox(std::unique_ptr<IMessageBox> impl)
{
    boxSlot().installed = std::move(impl);
}
void setDialogRunner(std::unique_ptr<IDialogRunner> impl)
{
    runnerSlot().installed = std::move(impl);
}
void setFileDialogs(std::unique_ptr<IFileDialogs> impl)
{
    fileSlot().installed = std::move(impl);
}
void setDesktop(std::unique_ptr<IDesktop> impl)
{
    desktopSlot().installed = std::move(impl);
}

namespace {

struct HeldMessage {
    QString text;
    QString title;
    MsgIcon icon;
};

struct Holds {
    std::mutex mutex;
    // Counts the unreleased holds of all threads; messages are queued only while it is above 0.
    int depth = 0;
    std::vector<HeldMessage> held;
};

Holds& holds()
{
    static Holds h;
    return h;
}

// The innermost collector of this thread; each one links to the next outer through m_outer.
thread_local MessageCollector* collector = nullptr;

} // namespace

MsgAnswer showMessage(const QString& text, const QString& title, MsgIcon icon, MsgButtons buttons)
{
    if (collector) {
        collector->m_messages.push_back({text, title, icon});
        switch (buttons) {
        case MsgButtons::Ok:
            return MsgAnswer::Ok;
        case MsgButtons::YesNo:
            return MsgAnswer::No;
        default:
            return MsgAnswer::Cancel;
        }
    }
    // The lock ends with this block, before the box below is shown, so a message raised while that
    // box is open can take the mutex.
    if (buttons == MsgButtons::Ok) {
        std::lock_guard lock(holds().mutex);
        if (holds().depth > 0) {
            holds().held.push_back({text, title, icon});
            return MsgAnswer::Ok;
        }
    }
    return messageBox().show(text, title, icon, buttons);
}

MessageHold::MessageHold()
{
    std::lock_guard lock(holds().mutex);
    ++holds().depth;
}

MessageHold::~MessageHold()
{
    release();
}

void MessageHold::release()
{
    if (m_released)
        return;
    // Set before counting down, so the destructor after an explicit release does not count the
    // same hold twice.
    m_released = true;
    std::vector<HeldMessage> shown;
    {
        std::lock_guard lock(holds().mutex);
        // With two holds open the first release goes from 2 to 1 and leaves the queue; the second
        // reaches 0 and takes it.
        if (--holds().depth > 0)
            return;
        shown.swap(holds().held);
    }
    // Goes straight to the message box, so a hold taken since or a collector on this thread does
    // not catch these again.
    for (const HeldMessage& m : shown)
        messageBox().show(m.text, m.title, m.icon, MsgButtons::Ok);
}

MessageCollector::MessageCollector()
    : m_outer(collector)
{
    collector = this;
}

// Collectors must end on their own thread in the reverse order of their creation, or the pointer
// would name the wrong one.
MessageCollector::~MessageCollector()
{
    collector = m_outer;
}

std::vector<MessageCollector::Message> MessageCollector::take()
{
    std::vector<Message> out;
    out.swap(m_messages);
    return out;
}

} // namespace vexa
