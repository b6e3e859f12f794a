/*
 * Serves the recipients of one package archive on up to four worker threads and reports the
 * results on the calling thread. PerformDistribution reads the notification flags and mail limits
 * first, so that an unreadable one, or the size-limit question, comes before any transfer. The
 * workers then claim Delivery objects from a shared board, and Serve picks the transfer by the
 * entry's method. A Delivery holds its own status, messages, error and outcome; after the threads
 * are joined these are told in recipient order. Link mails for held-back recipients come last, and
 * only when no delivery threw.
 */
#include "distribution/clsDistribution.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "components/SiblingComponents.h"
#include "components/transfer/FileCopy.h"
#include "components/transfer/HttpAdapter.h"
#include "components/transfer/S3Client.h"
#include "distribution/S3Recipient.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/clsXml.h"
#include "foundation/modEnvironment.h"
#include "foundation/modGlobal.h"
#include "mail/MailResult.h"
#include "mail/clsMAPI.h"
#include "trellis/clsCommToTrellisNet.h"

#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace vexa {

using namespace Qt::StringLiterals;
using modGlobal::DecodeXmlText;

namespace {

const QString crlf = u"\r\n"_s;
const QString SaveMethod = u"SaveMethod"_s;
const QString UploadToFtpMethod = u"UploadToFtpMethod"_s;
const QString SendToEmailMethod = u"SendToEmailMethod"_s;
const QString PostMethod = u"PostMethod"_s;

// Entry positions (clsXml.h).
constexpr int kTo = 1;
constexpr int kLocation = 2;
constexpr int kNotify = 3;
constexpr int kMethod = 4;
constexpr int kMessage = 6;
constexpr int kNotification = 7;
// A position inside the list at kMessage, not in the entry itself.
constexpr int kMessageSize = 3;
constexpr int kLocationElement = 8;
constexpr int kBpType = 9;
// A Trellis entry has a layout of its own: position 2 holds the cc names where a folder entry
// keeps its location, and position 6 a list of server data where a mail entry keeps its message.
// Use these two only once the method is known to be PostMethod.
constexpr int kTrellisCc = 2;
constexpr int kTrellis = 6;

// Writes the process-wide word at once. Delivery has a setStatus of its own that keeps the value
// in the delivery; code on a worker thread uses that one, and PerformDistribution carries the
// values over to here after the join.
void setStatus(qint16 value)
{
    processState().intDistributionStatus = value;
}

// A value typed in the wizard is read in the user's own locale first ("1,5" is one and a
// half in German, "1,500" fifteen hundred in English); a point that the locale does not
// read is taken as the decimal point.
double toNumber(const QString& text, const QString& what)
{
    const QString t = text.trimmed();
    bool ok = false;
    double value = QLocale().toDouble(t, &ok);
    // Reached only when the user's locale refuses the text, and the order matters: for a German
    // user "1.500" is read above as fifteen hundred and does not get here to become one and a
    // half.
    if (!ok)
        value = QLocale::c().toDouble(t, &ok);
    if (!ok)
        throw VexaError(errc::TypeMismatch,
            resTextOr(u"MSG_ERR_NOT_A_NUMBER"_s, u"Type mismatch: the %1 \"%2\" is not a number."_s)
                .arg(what, text));
    return value;
}

quint16 toPort(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok)
        throw VexaError(errc::TypeMismatch,
            resTextOr(u"MSG_ERR_PORT_NOT_A_NUMBER"_s, u"Type mismatch: the port \"%1\" is not a number."_s)
                .arg(text));
    // Tested before the cast to 16 bits, which would wrap: 70000 would become port 4464. Zero and
    // negative numbers are refused here as well.
    if (port < 1 || port > 65535)
        throw VexaError(6,
            resTextOr(u"MSG_ERR_PORT_OVERFLOW"_s, u"Overflow: the port %1 is not between 1 and 65535."_s)
                .arg(port));
    return static_cast<quint16>(port);
}

QString failureTitle()
{
    return resText(u"MSG_EXPORT_TITLE"_s) + u" "_s + resText(u"MSG_DISTRIBUTION_ERROR_1"_s);
}

// How every delivery failure message starts: which recipient it is about.
QString recipientPart(const NestedList& entry)
{
    const QString to = recipientShownName(entry);
    return resText(u"MSG_DISTRIBUTION_ERROR_2"_s) + u" "_s
        + (to.isEmpty() ? QString() : resText(u"MSG_DISTRIBUTION_ERROR_5"_s)) + u" "_s + to + crlf + crlf;
}

void showFailure(const QString& text)
{
    showMessage(text, failureTitle(), MsgIcon::Exclamation, MsgButtons::Ok);
}

// Two Trellis deliveries to one server would share its scoped log-in: they take turns.
std::mutex& trellisTurn()
{
    static std::mutex turn;
    return turn;
}

} // namespace

// The order of the cases matters. A mail entry is left to clsMAPI::RecipientName at once. The
// other methods use the trimmed TO and then fall back by method: item 1 of the location list for
// FTP, position 2 for a folder or S3. A Trellis entry without a TO gives an empty string, which
// recipientPart allows for by leaving out its label.
QString recipientShownName(const NestedList& entry)
{
    const QString method = entry.text(kMethod);
    if (method == SendToEmailMethod)
        return clsMAPI::RecipientName(entry, kMessage);
    const QString to = modGlobal::TrimBlanks(DecodeXmlText(entry.text(kTo)));
    if (!to.isEmpty())
        return to;
    // The count and isList tests come before the access, so a shorter entry, or one with plain
    // text at this position, ends with the empty name.
    if (method == UploadToFtpMethod && entry.count() >= kLocationElement && entry.isList(kLocationElement)
        && entry.list(kLocationElement).count() >= 1 && !entry.list(kLocationElement).isList(1))
        return DecodeXmlText(entry.list(kLocationElement).text(1));
    if ((method == SaveMethod || method == s3recipient::UploadToS3Method) && entry.count() >= kLocation
        && !entry.isList(kLocation))
        return DecodeXmlText(entry.text(kLocation));
    return to;
}

// The state of one recipient during a run. Between being claimed and being marked done it belongs
// to one worker, which writes its fields without a lock. started and done are guarded by the
// board's mutex, and the byte counters are atomic because the calling thread reads them meanwhile.
// PerformDistribution holds it by unique_ptr, so its address stays fixed for the callbacks that
// capture it.
struct clsDistribution::Delivery {
    int index = 0;
    const NestedList* entry = nullptr;
    QString method;
    RecordedDelivery outcome;
    bool ftpError = false;
    // Set when the entry's own delivery failed, so no notification announces it.
    bool deliveryFailed = false;
    // Set when the entry's mail was held back by its size limit.
    bool heldBack = false;
    // The entry asks for a notification mail.
    bool notify = false;
    // The last value this delivery stored in the status word; 0 for none.
    qint16 status = 0;
    // Left out by the user before the build: never started.
    bool skipped = false;
    bool started = false;
    bool done = false;
    // An exception that leaves a thread function ends the program, so it is parked here and
    // rethrown on the calling thread.
    std::exception_ptr error;
    std::vector<MessageCollector::Message> messages;
    std::unique_ptr<DornFtpClient::VelmFtp> ftp;
    std::unique_ptr<clsMAPI> mapi;
    std::atomic<qint64> bytesDone{0};
    std::atomic<qint64> bytesTotal{0};

    void setStatus(qint16 value) { status = value; }
    // Made on first use and then kept, so a package mail and the notification after it go through
    // one clsMAPI, while a delivery that sends no mail creates none.
    clsMAPI& mail()
    {
        if (!mapi)
            mapi = std::make_unique<clsMAPI>();
        return *mapi;
    }
    // The handler just stores two numbers, so the transfer does not wait for the window; the
    // calling thread adds them up at its own pace. It captures this, so the Delivery has to
    // outlive the transfer that uses it.
    TransferProgress progress()
    {
        return [this](qint64 done_, qint64 total) {
            bytesDone = done_;
            bytesTotal = total;
        };
    }
};

clsDistribution::clsDistribution() = default;
clsDistribution::~clsDistribution() = default;

namespace {

std::unique_ptr<ISizeLimitNotice>& sizeLimitNotice()
{
    // Local to the function, so the holder exists from its first use, whatever the order in which
    // other globals are set up.
    static std::unique_ptr<ISizeLimitNotice> notice;
    return notice;
}

} // namespace

// Takes ownership and destroys the notice set before. A null pointer leaves none, and
// PerformDistribution then asks no question.
void setSizeLimitNotice(std::unique_ptr<ISizeLimitNotice> notice)
{
    sizeLimitNotice() = std::move(notice);
}

// Works in four steps: read the entries, let the workers deliver while this thread reports
// progress, tell the results in order, then mail the links. The recipients list must stay
// unchanged until the return, because the deliveries keep pointers into it.
void clsDistribution::PerformDistribution(
    const QString& packageDir, const QString& packageName, const NestedList& recipients)
{
    // Every run reports its own problems: a failure of an earlier export must not keep
    // silencing the completion message of this one.
    setStatus(0);
    const bool finished = reportErrors(u"clsExport:PerformDistribution"_s, [&] {
        m_strFileName = packageDir + packageName + u".zip"_s;
        const QFileInfo archive(m_strFileName);
        if (!archive.isFile())
            throw VexaError(errc::FileNotFound,
                resTextOr(u"MSG_ERR_FILE_NOT_FOUND"_s, u"File not found: %1"_s).arg(m_strFileName));
        m_FileSize = static_cast<double>(archive.size()) / 1048576.0;
        // This path and the archive's path are set before the workers start and do not change
        // while they run, which is why the workers can read them without a lock.
        m_errorFile = modEnvironment::GetEnvironmentDir(u"DOWNLOAD_DIR"_s) + u"FtpErrors.xml"_s;

        const int count = recipients.count();
        std::vector<int> oversizeIndexes;
        std::vector<std::unique_ptr<Delivery>> deliveries;
        for (int index = 1; index <= count; ++index) {
            auto d = std::make_unique<Delivery>();
            d->index = index;
            d->entry = &recipients.list(index);
            d->method = d->entry->text(kMethod);
            startOutcome(*d);
            // startOutcome has run already, so the record still names this recipient. The flag and
            // the size limit are not read, so a bad number in an entry left out cannot stop the
            // run.
            if (leftOut.contains(index)) {
                d->outcome.reason = leftOut.value(index);
                d->deliveryFailed = true;
                d->skipped = true;
                deliveries.push_back(std::move(d));
                continue;
            }
            // A field that cannot be read stops the run here, before any recipient is served.
            // A Trellis entry has no NOTIFY at that position, so it is not read for one.
            if (d->method != PostMethod)
                d->notify = toNumber(DecodeXmlText(d->entry->text(kNotify)),
                                resTextOr(u"MSG_WHAT_NOTIFICATION_FLAG"_s, u"notification flag"_s))
                    > 0;
            // Whether a mail is held back is known now: the size-limit notice comes before the
            // first transfer, so nothing waits for the user while the others run.
            if (d->method == SendToEmailMethod) {
                const QString sizeLimit = DecodeXmlText(d->entry->list(kMessage).text(kMessageSize));
                // The comparison is strict: with a limit of 10, an archive of exactly 10485760
                // bytes is 10.0 MB and gets mailed, and one byte more is held back.
                if (m_FileSize > toNumber(sizeLimit, resTextOr(u"MSG_WHAT_SIZE_LIMIT"_s, u"size limit"_s))) {
                    d->setStatus(distributionStatus::OverMailLimit);
                    m_oversize.push_back(
                        {recipientShownName(*d->entry), sizeLimit, DecodeXmlText(d->entry->text(kBpType))});
                    d->heldBack = true;
                    // Pushed together with m_oversize, so both keep the same order. The indexes
                    // stay local until a link store is known and then move to the member that
                    // SendLinks reads.
                    oversizeIndexes.push_back(index);
                    d->outcome.reason = resText(u"LBL_LIMIT_MSG_2"_s) + u" ("_s + sizeLimit + u" MB)"_s;
                }
            }
            deliveries.push_back(std::move(d));
        }
        std::optional<LinkStore> chosen = linkStore;
        // A store set in linkStore beforehand answers the question, so no notice is shown. A
        // choice outside the list, such as -1, leaves chosen empty and no links are sent.
        if (!m_oversize.empty() && !chosen && sizeLimitNotice()) {
            const std::vector<LinkStore> stores = OfferedLinkStores();
            const int choice = sizeLimitNotice()->show(m_strFileName, m_FileSize, m_oversize, stores);
            if (choice >= 0 && choice < int(stores.size()))
                chosen = stores[size_t(choice)];
        }

        // What the workers and the calling thread share, guarded by mutex. next is the place, from
        // 0, of the next unclaimed delivery and only grows. stop keeps further deliveries from
        // being claimed but does not interrupt those already running.
        struct Board {
            std::mutex mutex;
            std::condition_variable changed;
            int next = 0;
            bool stop = false;
        } board;
        // Declared after deliveries and board, with the guard below after all three, so on an
        // exception the guard joins the threads first. They still use the deliveries and the
        // board, and destroying a joinable std::thread would end the program.
        std::vector<std::thread> workers;
        // Whatever ends the wait (a handler that throws), no delivery outlives the run.
        auto joinWorkers = qScopeGuard([&] {
            {
                std::lock_guard stopping(board.mutex);
                board.stop = true;
            }
            for (std::thread& t : workers)
                if (t.joinable())
                    t.join();
        });
        // Nine recipients get four workers, two recipients get two, and an empty list starts none.
        for (int k = 0; k < std::min(kParallelDeliveries, count); ++k)
            workers.emplace_back([&] {
                for (;;) {
                    Delivery* d = nullptr;
                    {
                        std::lock_guard lock(board.mutex);
                        // Left-out deliveries are stepped over here, so next reaches count even
                        // when the last entries are left out; the calling thread needs that to see
                        // the end.
                        while (board.next < count && deliveries[size_t(board.next)]->skipped)
                            ++board.next;
                        if (board.stop || board.next >= count)
                            return;
                        d = deliveries[size_t(board.next++)].get();
                        d->started = true;
                    }
                    {
                        MessageCollector collector;
                        try {
                            Serve(*d, packageName);
                        } catch (...) {
                            d->error = std::current_exception();
                        }
                        d->messages = collector.take();
                    }
                    std::lock_guard lock(board.mutex);
                    // Set under the lock and after everything else, so once the calling thread
                    // sees it, the messages, the status and the error are complete.
                    d->done = true;
                    // An exception keeps the entries not yet claimed from starting. An ordinary
                    // failure, such as a refused mail, sets no error, and the other recipients are
                    // still served.
                    if (d->error)
                        board.stop = true;
                    board.changed.notify_all();
                }
            });

        int announced = 0;
        std::unique_lock lock(board.mutex);
        for (;;) {
            // Two conditions: what was started has ended, and nothing more can be claimed. Without
            // the second, the loop could end before the first worker has claimed anything. With no
            // recipients both hold at once.
            const bool allDone = std::all_of(deliveries.begin(), deliveries.end(), [](const auto& d) {
                return d->done || !d->started;
            }) && (board.stop || board.next >= count);
            std::vector<Delivery*> begun;
            // Walks forward in recipient order and stops at the first one neither begun nor left
            // out, so a recipient is announced once. Those left out are passed without a call.
            while (announced < count
                && (deliveries[size_t(announced)]->started || deliveries[size_t(announced)]->skipped)) {
                Delivery* d = deliveries[size_t(announced++)].get();
                if (d->started)
                    begun.push_back(d);
            }
            qint64 done = 0;
            qint64 total = 0;
            // Finished deliveries drop out of both sums, so the figures can fall: with 30 of 40
            // and 10 of 100 bytes running, 40 of 140 is told, and once the first has ended, 10 of
            // 100.
            for (const auto& d : deliveries)
                if (d->started && !d->done) {
                    done += d->bytesDone;
                    total += d->bytesTotal;
                }
            // The handlers run without the lock: they may process window events for a while, and
            // the workers must be able to claim and finish deliveries meanwhile.
            lock.unlock();
            for (Delivery* d : begun)
                if (onRecipient)
                    onRecipient(d->index, count, recipientShownName(*d->entry));
            if (onProgress && total > 0)
                onProgress(done, total);
            if (keepAlive)
                keepAlive();
            lock.lock();
            // allDone was worked out before the handlers ran, so the last round still announces
            // recipients that began and ended between two looks.
            if (allDone)
                break;
            // A delivery that ends wakes this early; otherwise the time limit keeps keepAlive and
            // the progress going. A wake-up without cause does no harm, since the loop works
            // everything out anew.
            board.changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        // The mutex must be free before the join, because a worker takes it once more to find that
        // nothing is left. After the join this thread alone uses the deliveries.
        lock.unlock();
        for (std::thread& t : workers)
            t.join();
        joinWorkers.dismiss();

        // The first by recipient order, not by time. A delivery that threw has its messages and
        // its status told, but no outcome is passed on for it.
        std::exception_ptr firstError;
        for (const auto& d : deliveries) {
            if (d->skipped) {
                finishOutcome(*d);
                continue;
            }
            // Left unclaimed after a stop, so there is nothing to tell and it gets no outcome.
            if (!d->started)
                continue;
            for (const MessageCollector::Message& m : d->messages)
                showMessage(m.text, m.title, m.icon, MsgButtons::Ok);
            // The word holds one value, so the last one stored wins: FtpFailed (32) from recipient
            // 1 is replaced by MailFailed (128) from recipient 3.
            if (d->status != 0)
                setStatus(d->status);
            if (d->error) {
                if (!firstError)
                    firstError = d->error;
                continue;
            }
            finishOutcome(*d);
        }
        // Rethrown after the loop, so the results of the other recipients are told first. It also
        // skips the link mails below.
        if (firstError)
            std::rethrow_exception(firstError);
        if (chosen && !oversizeIndexes.empty()) {
            m_oversizeIndexes = std::move(oversizeIndexes);
            SendLinks(recipients, *chosen, packageName);
        }
    });
    m_oversize.clear();
    m_oversizeIndexes.clear();
    if (!finished) {
        // The error report has been shown; the package build must not announce success.
        setStatus(distributionStatus::RunStopped);
        return;
    }
    processState().sharedMapi.reset();
}

// Runs the transfer on a worker thread and then the notification. A failed transfer leaves a mark
// in the flags of d, which holds the notification back; an exception skips it altogether. A mail
// held back by its size sets neither flag, so its notification is still sent.
void clsDistribution::Serve(Delivery& d, const QString& packageName)
{
    if (d.method == SaveMethod) {
        SaveToLocation(d, packageName);
    } else if (d.method == UploadToFtpMethod) {
        UploadToFtp(d);
    } else if (d.method == SendToEmailMethod) {
        SendToEmail(d, packageName);
    } else if (d.method == PostMethod) {
        // Held for both the upload and the post request, and released at the end of this branch,
        // before the notification mail.
        std::lock_guard turn(trellisTurn());
        if (!PostToTrellis(d, m_strFileName, packageName)) {
            d.setStatus(distributionStatus::CopyOrTrellisFailed);
            d.deliveryFailed = true;
        }
    } else if (d.method == s3recipient::UploadToS3Method) {
        UploadToS3(d, packageName);
    }
    if (d.notify && !d.ftpError && !d.deliveryFailed)
        SendNotification(d, packageName);
}

void clsDistribution::SaveToLocation(Delivery& d, const QString& packageName)
{
    const NestedList& entry = *d.entry;
    QString location = DecodeXmlText(entry.text(kLocation));
    // The slash is put in again below, so both "out" and "out/" lead to "out/name.zip".
    if (location.endsWith(u'/'))
        location.chop(1);
    try {
        // The copy is written beside the target, checked against the archive (size and
        // SHA-256) and only then renamed, so a failed or damaged copy never shows under
        // the real name.
        transfer::copyVerified(m_strFileName, location + u"/"_s + packageName + u".zip"_s);
    } catch (...) {
        // Whatever the copy throws becomes this recipient's failure and goes no further, so the
        // run continues with the others.
        const VexaError error = toVexaError(std::current_exception());
        reportFailure(d,
            recipientPart(entry) + u" "_s + resText(u"MSG_UNABLE_TO_COPY"_s) + u" "_s + location + u"/ "_s
                + crlf + crlf + error.description);
        d.setStatus(distributionStatus::CopyOrTrellisFailed);
        d.deliveryFailed = true;
    }
}

void clsDistribution::UploadToFtp(Delivery& d)
{
    if (!d.ftp) {
        d.ftp = CreateObject<DornFtpClient::VelmFtp>(classname::FtpClient);
        d.ftp->onProgress = d.progress();
        // Connect and PutFile are called below without looking at a result; a failure becomes
        // known through this callback. It sets ftpError and not deliveryFailed, which is why Serve
        // and finishOutcome test both.
        d.ftp->OnError = [&d] {
            d.setStatus(distributionStatus::FtpFailed);
            d.ftpError = true;
        };
    }
    const NestedList& entry = *d.entry;
    const NestedList& location = entry.list(kLocationElement);
    const QString url = DecodeXmlText(location.text(1));
    const QString user = DecodeXmlText(location.text(2));
    const QString password = DecodeXmlText(location.text(3));

    d.ftp->Connect(modGlobal::GetFtpHost(url), user, password, 1, m_errorFile);
    // Called after a failed Connect too; the component reports that again.
    d.ftp->PutFile(m_strFileName, modGlobal::GetFtpPath(url));
    d.outcome.verification = d.ftp->verification();
    // This is not a failure: no error was reported, but the size could not be confirmed. The user
    // is told, and the outcome still counts as delivered.
    if (!d.ftpError && d.outcome.verification == DornFtpClient::kSizeNotConfirmable)
        showMessage(resText(u"MSG_FTP_SIZE_NOT_CONFIRMABLE"_s).arg(url), resText(u"MSG_EXPORT_TITLE"_s),
            MsgIcon::Information);

    if (d.ftpError) {
        const QString reason = d.ftp->lastError();
        reportFailure(d,
            recipientPart(entry) + resText(u"MSG_DISTRIBUTION_ERROR_3"_s) + crlf + url + u" "_s
                + resText(u"MSG_DISTRIBUTION_ERROR_4"_s) + u" "_s + user + crlf
                + resText(u"MSG_CHK_WITH_SYSTEM_ADMIN"_s)
                + (reason.isEmpty() ? QString() : crlf + crlf + reason));
    }
}

void clsDistribution::SendToEmail(Delivery& d, const QString& packageName)
{
    // Held back by its size limit before the deliveries began.
    if (d.heldBack)
        return;
    const NestedList& entry = *d.entry;
    const MailResult result = d.mail().SendPackageMail(entry, m_strFileName, packageName);
    if (!result.accepted) {
        reportFailure(d, recipientPart(entry) + result.reason);
        d.setStatus(distributionStatus::MailFailed);
        d.deliveryFailed = true;
    } else if (!result.refused.isEmpty()) {
        // The others have it; the user must learn which addresses did not.
        reportFailure(d,
            resText(u"MSG_MAIL_PARTLY_REFUSED"_s)
                .arg(recipientShownName(entry), result.refused.join(u"; "_s)));
        // finishOutcome keeps a result that is already set. deliveryFailed stays false because
        // other addresses have the package, so the notification still goes out.
        d.outcome.result = recordResult::Partly;
        d.setStatus(distributionStatus::MailFailed);
    }
}

// A notice that fails sets MailFailed but leaves deliveryFailed alone, so a package that arrived
// is not recorded as failed. An accepted notice with some refused addresses is treated as a
// failure too.
void clsDistribution::SendNotification(Delivery& d, const QString& packageName)
{
    const NestedList& entry = *d.entry;
    const MailResult result = d.mail().SendNotification(entry, packageName);
    if (result.accepted && result.refused.isEmpty())
        return;
    d.setStatus(distributionStatus::MailFailed);
    // A package held back by the size limit was not delivered: that message stays the
    // delivery failure's.
    if (d.heldBack) {
        showFailure(recipientPart(entry) + result.reason);
        return;
    }
    QString whom = result.refusedAddresses.join(u", "_s);
    if (whom.isEmpty())
        whom = clsMAPI::RecipientName(entry, kNotification);
    const QString text = resText(u"MSG_NOTIFY_NOT_SENT"_s).arg(whom, result.reason);
    // The package arrived: its outcome stays as it was, with the notice's failure told.
    d.outcome.reason = d.outcome.reason.isEmpty() ? text : d.outcome.reason + crlf + text;
    // Not reportFailure, which would overwrite the reason just put together.
    showFailure(text);
}

void clsDistribution::reportFailure(Delivery& d, const QString& text)
{
    d.outcome.reason = text;
    showFailure(text);
}

// Fills in what is known before the transfer, so a failed or left-out recipient is recorded with
// its name too. verification names the check that a success stands for; the FTP and S3 uploads set
// it anew from their own result. A method outside this chain leaves kind empty, and finishOutcome
// then tells nothing.
void clsDistribution::startOutcome(Delivery& d)
{
    const NestedList& entry = *d.entry;
    RecordedDelivery& outcome = d.outcome;
    outcome = RecordedDelivery();
    outcome.position = d.index;
    outcome.name = recipientShownName(entry);
    outcome.entry = DeliveryRecord::entryToJson(entry);
    const QString& method = d.method;
    if (method == SaveMethod) {
        outcome.kind = u"folder"_s;
        outcome.target = DecodeXmlText(entry.text(kLocation));
        outcome.verification = u"size and SHA-256 of the copy compared with the archive's"_s;
    } else if (method == UploadToFtpMethod) {
        outcome.kind = u"ftp"_s;
        const NestedList& location = entry.list(kLocationElement);
        outcome.target
            = DeliveryRecord::ftpTarget(DecodeXmlText(location.text(1)), DecodeXmlText(location.text(2)));
    } else if (method == SendToEmailMethod) {
        outcome.kind = u"mail"_s;
        outcome.target = DecodeXmlText(entry.list(kMessage).text(1));
        outcome.verification = u"message accepted by the mail server after DATA"_s;
    } else if (method == PostMethod) {
        outcome.kind = u"trellis"_s;
        outcome.verification = u"size and SHA-256 answered by the server"_s;
    } else if (method == s3recipient::UploadToS3Method) {
        outcome.kind = u"s3"_s;
        outcome.target = DecodeXmlText(entry.text(kLocation));
        outcome.verification = u"size and ETag of the stored object checked by HEAD"_s;
    }
}

void clsDistribution::finishOutcome(Delivery& d)
{
    RecordedDelivery& outcome = d.outcome;
    if (!onDelivered || outcome.kind.isEmpty())
        return;
    const bool failed = d.ftpError || d.deliveryFailed;
    // The order decides. Held back comes first, so a failed notification does not change it; then
    // a failure, which covers left-out entries because deliveryFailed was set for them; then a
    // result set earlier, such as Partly; otherwise Delivered.
    if (d.heldBack)
        outcome.result = recordResult::HeldBack;
    else if (failed)
        outcome.result = recordResult::Failed;
    else if (outcome.result.isEmpty())
        outcome.result = recordResult::Delivered;
    const bool arrived = outcome.result == recordResult::Delivered || outcome.result == recordResult::Partly;
    outcome.verified = arrived;
    // A partly refused mail counts with the full archive size, and anything that did not arrive
    // with 0.
    outcome.bytes = arrived ? QFileInfo(m_strFileName).size() : 0;
    outcome.ended = QDateTime::currentDateTimeUtc();
    onDelivered(outcome);
}

// The steps build on one another: log-in, upload of the archive, then a request that posts the
// uploaded file. A step that fails shows its message, keeps it as the reason and returns false,
// and Serve sets the status and the flag. A bad port throws from toPort before anything is sent
// and counts as an unexpected error.
bool clsDistribution::PostToTrellis(Delivery& d, const QString& localPath, const QString& packageName)
{
    Q_UNUSED(packageName);
    const NestedList& entry = *d.entry;
    const NestedList& trellis = entry.list(kTrellis);
    const QString server = DecodeXmlText(trellis.text(1));
    const quint16 port = toPort(DecodeXmlText(trellis.text(2)));
    const QString sender = DecodeXmlText(trellis.text(3));
    const QString password = DecodeXmlText(trellis.text(4));
    const QString project = DecodeXmlText(trellis.text(5));
    const QString folder = DecodeXmlText(trellis.text(6));
    const QString to = DecodeXmlText(entry.text(kTo));
    const QString cc = DecodeXmlText(entry.text(kTrellisCc));
    // Stays unset when there are no cc names, because splitting an empty string would give a list
    // with one empty name; "a,b" gives two names.
    std::optional<QStringList> ccNames;
    if (!cc.isEmpty())
        ccNames = cc.split(u',');

    const QString postFailed = resText(u"MSG_TRL_TITLE_POST_FAILED"_s);
    // The server takes the package only into the sender's own folder, with the sender's login.
    const ScopedHttpCredentials memberLogin(server, port, sender, password);
    // Set before the upload, so a failed one is recorded with its target as well.
    d.outcome.target = server + u':' + QString::number(port) + u' ' + project + u' ' + folder;
    if (!UploadToTrellisServer(d, server, folder, localPath, port)) {
        d.outcome.reason = postFailed;
        showMessage(postFailed, postFailed, MsgIcon::Critical);
        return false;
    }
    clsCommToTrellisNet trellisNet;
    // The folder and file name are joined just as in UploadToTrellisServer, so the request names
    // the file where the upload put it. Change both together.
    const QString request = trellisNet.BuildPostRequest(
        sender, password, project, folder + modGlobal::GetFileName(localPath), to, ccNames);
    QString errorText;
    const QString response
        = trellisNet.SendRequest(server, port, clsCommToTrellisNet::ServicePath, request, errorText);
    // Tested before errorText: with no answer the user gets the connection message, and an error
    // text counts only once there is an answer.
    if (response.isEmpty()) {
        d.outcome.reason = resText(u"MSG_TRL_CONNECT_FAILED"_s);
        showMessage(resText(u"MSG_TRL_CONNECT_FAILED"_s), resText(u"MSG_TRL_TITLE_CONNECT_FAILED"_s),
            MsgIcon::Critical);
        return false;
    }
    if (!errorText.isEmpty()) {
        d.outcome.reason = errorText;
        showMessage(errorText, postFailed, MsgIcon::Critical);
        return false;
    }
    return true;
}

bool clsDistribution::UploadToTrellisServer(
    Delivery& d, const QString& server, const QString& remoteFolder, const QString& localPath, quint16 port)
{
    auto http = CreateObject<DornHttpAdapter>(classname::HttpAdapter);
    http->onProgress = d.progress();
    // Starts as a failure, so a call that leaves it untouched is not taken for a success; 0 is the
    // one value that counts as uploaded.
    qint32 status = -1;
    QString errorText;
    QString third;
    http->UploadFile(server, port, u"/FileTransfer/file_transfer"_s,
        remoteFolder + modGlobal::GetFileName(localPath), localPath, true, status, errorText, third);
    return status == 0;
}

void clsDistribution::UploadToS3(Delivery& d, const QString& packageName)
{
    const NestedList& entry = *d.entry;
    const QString locationXml = entry.count() >= kLocationElement && entry.isList(kLocationElement)
        ? s3recipient::locationXmlOf(entry.list(kLocationElement))
        : QString();
    const transfer::S3Delivery delivery
        = transfer::deliverToS3(locationXml, m_strFileName, packageName + u".zip"_s, d.progress());
    // Replaces the target that startOutcome took from the entry, after a failure too; an empty one
    // leaves the entry's in place.
    if (!delivery.target.isEmpty())
        d.outcome.target = delivery.target;
    if (delivery.ok) {
        d.outcome.verification = delivery.upload.verified;
        return;
    }
    reportFailure(d, recipientPart(entry) + delivery.error);
    // S3 has no value of its own in the status word and shares the one for folder copies and
    // Trellis.
    d.setStatus(distributionStatus::CopyOrTrellisFailed);
    d.deliveryFailed = true;
}

// Runs on the calling thread after the deliveries have been told. The archive is stored once and
// one mail text is used for all held-back recipients, so they get the same link. When storing
// fails nobody is mailed, and the outcome already told for them stays held back.
void clsDistribution::SendLinks(
    const NestedList& recipients, const LinkStore& store, const QString& packageName)
{
    const transfer::S3Link link
        = transfer::shareViaS3(store.locationXml, m_strFileName, packageName + u".zip"_s, onProgress);
    if (!link.delivery.ok) {
        showFailure(resText(u"MSG_LINK_NOT_STORED"_s).arg(store.name) + crlf + crlf + link.delivery.error);
        setStatus(distributionStatus::CopyOrTrellisFailed);
        return;
    }
    const QString body = transfer::s3LinkMailText(
        {packageName, link.url, link.delivery.upload.size, link.delivery.upload.sha256, link.expires});
    // The record keeps when the link stops working, never the link: whoever has it can fetch
    // the package until then.
    const QString verification
        = u"link mail accepted by the mail server after DATA; the link to %1 "
          "expires %2; %3"_s.arg(link.delivery.target, link.expires.toUTC().toString(Qt::ISODate),
              link.delivery.upload.verified);
    for (const int index : m_oversizeIndexes) {
        // A fresh Delivery with heldBack false, so finishOutcome can record it as delivered,
        // partly or failed. onDelivered therefore hears of this recipient a second time, under the
        // same position, after its held-back outcome.
        Delivery d;
        d.index = index;
        d.entry = &recipients.list(index);
        d.method = d.entry->text(kMethod);
        startOutcome(d);
        // Must follow startOutcome, which fills in the text for a mail that carries the package
        // itself.
        d.outcome.verification = verification;
        const MailResult result = d.mail().SendLinkMail(*d.entry, packageName, body);
        if (!result.accepted) {
            reportFailure(d, recipientPart(*d.entry) + result.reason);
            d.setStatus(distributionStatus::MailFailed);
            d.deliveryFailed = true;
        } else if (!result.refused.isEmpty()) {
            reportFailure(d,
                resText(u"MSG_MAIL_PARTLY_REFUSED"_s)
                    .arg(recipientShownName(*d.entry), result.refused.join(u"; "_s)));
            d.outcome.result = recordResult::Partly;
            d.setStatus(distributionStatus::MailFailed);
        }
        // Written directly, as no worker is running any more. A link mail that goes through stores
        // nothing, so the value left by the deliveries stays.
        if (d.status != 0)
            setStatus(d.status);
        finishOutcome(d);
    }
}

std::vector<LinkStore> clsDistribution::OfferedLinkStores()
{
    std::vector<LinkStore> stores;
    attempt([&] {
        // Without a host connection there is no list to offer; asking the server would only
        // tell the user so.
        if (!CreateObject<zididara2::IConnect>(classname::Connect)->ConfigDetails())
            return;
        const auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
        QString xml;
        const KeyedList locations = main->IGetLocationRequest(xml);
        clsXml markup;
        // Items count from 1, and the same i picks the element out of xml, so the filter must not
        // renumber them: if items 2 and 5 are of type s3, elements 2 and 5 are fetched, and the
        // notice knows them as 0 and 1.
        for (int i = 1; i <= locations.count(); ++i)
            if (locations.list(i).text(u"Type"_s) == u"s3"_s)
                stores.push_back({locations.list(i).text(u"Desc"_s), markup.GetLocationXml(xml, i)});
    });
    return stores;
}

} // namespace vexa
