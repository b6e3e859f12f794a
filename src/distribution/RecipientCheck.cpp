/*
 * Finds out which recipients would fail before a package is sent. checkRecipients sorts each entry
 * into a kind and starts a detached thread for it, which runs the check of that kind and stores
 * its reason in a shared Task. The calling thread waits on the Board until all tasks are done or
 * the time is up, calling keepAlive in between, and then turns the reasons into problems. In each
 * check an empty text means that the recipient passed.
 */
#include "distribution/RecipientCheck.h"

#include "components/ClassNames.h"
#include "components/TransferComponents.h"
#include "distribution/clsDistribution.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/modEnvironment.h"
#include "foundation/modGlobal.h"
#include "mail/clsMAPI.h"
#include "trellis/clsCommToTrellisNet.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

using modGlobal::DecodeXmlText;

// Positions in a recipient's entry, counted from 1. kMessageSize is the exception: it counts
// within the list found at kMessage.
constexpr int kLocation = 2;
constexpr int kMethod = 4;
constexpr int kMessage = 6;
constexpr int kMessageSize = 3;
constexpr int kLocationElement = 8;
constexpr int kTrellis = 6;

// One decimal in the user's number format, with 1048576 bytes to the megabyte: 1572864 gives 1.5.
QString megabytes(qint64 bytes)
{
    return QLocale().toString(double(bytes) / 1048576.0, 'f', 1);
}

QString checkFolder(const NestedList& entry, qint64 estimate)
{
    QString location = DecodeXmlText(entry.text(kLocation));
    // The slash would be doubled when the probe's name is added; the root directory keeps its own.
    if (location.endsWith(u'/') && location.size() > 1)
        location.chop(1);
    const QFileInfo folder(location);
    if (location.isEmpty() || !folder.isDir())
        return resText(u"MSG_CHECK_FOLDER_MISSING"_s).arg(location);
    // Only a file really made there proves the folder takes one: permission bits say
    // nothing of a read-only mount or of what root may do.
    QByteArray probe = QFile::encodeName(location) + "/.vexa-check-XXXXXX";
    // mkstemp puts the name it chose into probe itself, which is why unlink below finds the file
    // through the same bytes.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return resText(u"MSG_CHECK_FOLDER_NOT_WRITABLE"_s)
            .arg(location, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    ::unlink(probe.constData());
    // A negative estimate means the size is not known, and a negative free space that the system
    // did not tell it; neither may count as too little room.
    if (estimate >= 0) {
        const qint64 free = QStorageInfo(location).bytesAvailable();
        if (free >= 0 && free < estimate)
            return resText(u"MSG_CHECK_NO_SPACE"_s).arg(location, megabytes(free), megabytes(estimate));
    }
    return {};
}

QString checkFtp(const NestedList& entry, const QString& errorFile)
{
    // The list holds the address, the user and the password in this order.
    const NestedList& location = entry.list(kLocationElement);
    const QString url = DecodeXmlText(location.text(1));
    const QString user = DecodeXmlText(location.text(2));
    const QString password = DecodeXmlText(location.text(3));
    auto ftp = CreateObject<DornFtpClient::VelmFtp>(classname::FtpClient);
    bool failed = false;
    // A failed log-in is noticed through this callback, so it has to be set before Connect is
    // called.
    ftp->OnError = [&failed] { failed = true; };
    ftp->Connect(modGlobal::GetFtpHost(url), user, password, 1, errorFile);
    if (failed)
        return ftp->lastError();
    return ftp->CheckFolder(modGlobal::GetFtpPath(url));
}

// Tries the user's number format first and the plain C format second, so a limit typed as "2,5"
// under a German locale is understood as well as one stored with a point.
double sizeLimitOf(const QString& text)
{
    bool ok = false;
    double value = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok)
        value = QLocale::c().toDouble(text.trimmed(), &ok);
    // Thrown on the check's thread, where checkRecipients catches it and takes its description as
    // the recipient's reason.
    if (!ok)
        throw VexaError(errc::TypeMismatch,
            resTextOr(u"MSG_ERR_NOT_A_NUMBER"_s, u"Type mismatch: the %1 \"%2\" is not a number."_s)
                .arg(resTextOr(u"MSG_WHAT_SIZE_LIMIT"_s, u"size limit"_s), text));
    return value;
}

QString checkMail(const NestedList& entry, qint64 estimate, int timeoutSeconds)
{
    if (estimate >= 0) {
        const QString limit = DecodeXmlText(entry.list(kMessage).text(kMessageSize));
        // An archive of exactly the limit passes: 10485760 bytes are 10.0 and fit a limit of 10,
        // while one byte more is refused.
        if (double(estimate) / 1048576.0 > sizeLimitOf(limit))
            return resText(u"MSG_CHECK_OVER_LIMIT"_s).arg(megabytes(estimate), limit);
    }
    // A session of its own: the checks of several mail recipients run side by side.
    clsMAPI mapi;
    const MailResult result = mapi.CheckPackageMail(entry, estimate, timeoutSeconds);
    return result.accepted ? QString() : result.reason;
}

QString checkTrellis(const NestedList& entry)
{
    const NestedList& trellis = entry.list(kTrellis);
    const QString server = DecodeXmlText(trellis.text(1));
    bool ok = false;
    // Text that is no number leaves ok false, so "abc", "0" and "70000" all end here, before the
    // cast to 16 bits below could change the value.
    const int port = DecodeXmlText(trellis.text(2)).trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return resText(u"MSG_TRL_CONNECT_FAILED"_s);
    clsCommToTrellisNet trellisNet;
    const QString request
        = trellisNet.BuildLoginRequest(DecodeXmlText(trellis.text(3)), DecodeXmlText(trellis.text(4)));
    QString errorText;
    const QString response = trellisNet.SendRequest(
        server, static_cast<quint16>(port), clsCommToTrellisNet::ServicePath, request, errorText);
    // No response at all counts as no connection, whatever errorText says. With a response,
    // errorText decides, and it is empty when the log-in was taken.
    if (response.isEmpty())
        return resText(u"MSG_TRL_CONNECT_FAILED"_s);
    return errorText;
}

// Runs on the calling thread, outside the try block of the checks. An empty kind marks a method
// that is not tried.
QString kindOf(const NestedList& entry)
{
    const QString method = entry.text(kMethod);
    if (method == u"SaveMethod"_s)
        return u"folder"_s;
    if (method == u"UploadToFtpMethod"_s) {
        // The conditions go from the outside in, so that a short entry or one of another shape is
        // not read past its end and counts as "ftp".
        const bool sftp = entry.count() >= kLocationElement && entry.isList(kLocationElement)
            && entry.list(kLocationElement).count() >= 1 && !entry.list(kLocationElement).isList(1)
            && DecodeXmlText(entry.list(kLocationElement).text(1))
                   .startsWith(u"sftp://"_s, Qt::CaseInsensitive);
        return sftp ? u"sftp"_s : u"ftp"_s;
    }
    if (method == u"SendToEmailMethod"_s)
        return u"mail"_s;
    if (method == u"PostMethod"_s)
        return u"trellis"_s;
    return {};
}

// One recipient's check, shared with its thread: a check that outlives the time limit is
// left to end on its own.
struct Task {
    NestedList entry;
    QString kind;
    QString reason;
    // Set together with reason under the board's mutex once a check has ended; until then reason
    // must not be relied on.
    bool done = false;
};

// One mutex and one signal for all tasks of a call. Shared ownership keeps it alive for threads
// that end after checkRecipients has returned.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
};

} // namespace

std::vector<RecipientProblem> checkRecipients(
    const NestedList& recipients, const RecipientCheckOptions& options)
{
    const QString errorFile = modEnvironment::GetEnvironmentDir(u"DOWNLOAD_DIR"_s) + u"FtpErrors.xml"_s;
    const auto board = std::make_shared<Board>();
    std::vector<std::shared_ptr<Task>> tasks;
    std::vector<QString> names;
    for (int index = 1; index <= recipients.count(); ++index) {
        auto task = std::make_shared<Task>();
        task->entry = recipients.list(index);
        task->kind = kindOf(task->entry);
        // The names are fetched here, so that even a recipient whose check never ends can be named
        // in its problem.
        names.push_back(recipientShownName(task->entry));
        tasks.push_back(task);
    }
    const qint64 estimate = options.estimatedArchiveBytes;
    const int timeout = options.timeoutSeconds;
    for (const auto& task : tasks) {
        // Done without a reason: it does not hold up the wait and is not reported.
        if (task->kind.isEmpty()) {
            task->done = true;
            continue;
        }
        // Everything is captured by value. The thread may outlive this call, and a reference to a
        // local would then dangle.
        std::thread([task, board, estimate, timeout, errorFile] {
            // What a component would tell the user is its reason here, not a message.
            MessageCollector collector;
            QString reason;
            try {
                if (task->kind == u"folder"_s)
                    reason = checkFolder(task->entry, estimate);
                else if (task->kind == u"ftp"_s || task->kind == u"sftp"_s)
                    reason = checkFtp(task->entry, errorFile);
                else if (task->kind == u"mail"_s)
                    reason = checkMail(task->entry, estimate, timeout);
                else if (task->kind == u"trellis"_s)
                    reason = checkTrellis(task->entry);
            } catch (...) {
                reason = toVexaError(std::current_exception()).description;
            }
            // Messages count when the check itself gave no reason, so a check that returns
            // normally but told the user something still becomes a problem.
            if (reason.isEmpty())
                for (const MessageCollector::Message& m : collector.take())
                    reason += (reason.isEmpty() ? QString() : u" "_s) + m.text;
            // Locked just to publish the outcome; holding it during the check would make the
            // recipients wait for each other.
            std::lock_guard lock(board->mutex);
            task->reason = reason;
            task->done = true;
            board->changed.notify_all();
        }).detach();
    }
    std::vector<RecipientProblem> problems;
    // One deadline for all: the checks run side by side, so the whole call takes about as long as
    // the slowest one allowed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    std::unique_lock lock(board->mutex);
    // Reads the done flags, so the mutex must be held when it is called.
    const auto allDone
        = [&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t->done; }); };
    while (!allDone() && std::chrono::steady_clock::now() < deadline) {
        // Ends at a finished task, after 50 ms, or at the deadline if that is nearer: with 20 ms
        // left it waits 20.
        board->changed.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        if (options.keepAlive) {
            // Released during the callback, so that checks ending meanwhile can store their
            // outcome.
            lock.unlock();
            options.keepAlive();
            lock.lock();
        }
    }
    // The lock is still held here, so a late check cannot change a reason while it is read.
    for (size_t i = 0; i < tasks.size(); ++i) {
        const Task& task = *tasks[i];
        QString reason = task.reason;
        // A check still running gets this reason; what it finds later goes unread.
        if (!task.done)
            reason = resText(u"MSG_CHECK_NO_ANSWER"_s).arg(timeout);
        if (!reason.isEmpty())
            problems.push_back({int(i) + 1, names[i], task.kind, reason});
    }
    return problems;
}

} // namespace vexa
