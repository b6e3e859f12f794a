#pragma once

#include "components/TransferComponents.h"
#include "distribution/DeliveryRecord.h"
#include "foundation/Types.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexa {

// A mail recipient held back by its size limit, as the size-limit notice lists it.
struct OversizeRecipient {
    QString name;
    QString sizeLimit; // megabytes, as the recipient entry gives it
    QString typeKey; // the recipient type, for its picture
};

// An S3 location through which the mail recipients held back by their size limit can be
// sent a download link: the archive goes there once and each of them gets a mail with a
// presigned link to it.
struct LinkStore {
    QString name; // the location's description, as the location list shows it
    QString locationXml; // the location element of the server's list
};

// Told after the last recipient when some mail recipients were held back by their size
// limit; the wizard installs the size-limit dialog, which offers a copy of the archive
// and, where the server lists S3 locations, a download link through one of them. Without
// one nothing is shown: the outcome of each recipient says it was held back.
class ISizeLimitNotice {
public:
    virtual ~ISizeLimitNotice() = default;
    // The index of the link store the user chose, or -1 for none.
    virtual int show(const QString& archivePath, double megabytes,
        const std::vector<OversizeRecipient>& recipients, const std::vector<LinkStore>& linkStores)
        = 0;
};
void setSizeLimitNotice(std::unique_ptr<ISizeLimitNotice> notice);

// The values the distribution stores in processState().intDistributionStatus. Each store
// replaces the previous value; the package build announces completion only while the
// word is 0.
namespace distributionStatus {
inline constexpr qint16 RunStopped = 1; // an unexpected error ended the run early
inline constexpr qint16 OverMailLimit = 2; // an e-mail recipient's size limit was exceeded
inline constexpr qint16 FtpFailed = 32; // the FTP component reported an error
inline constexpr qint16 CopyOrTrellisFailed = 64; // a folder copy or a Trellis delivery failed
inline constexpr qint16 MailFailed = 128; // a package mail or a notification was not accepted
} // namespace distributionStatus

// How a recipient is named in messages and lists: its TO, or when it has none what it was
// typed as (the mail addresses, the folder, the FTP location).
QString recipientShownName(const NestedList& entry);

// Delivers the package archive to every recipient entry: a copy into a folder, an FTP
// upload, an e-mail, or an upload to the Trellis server with a publication posted there;
// then the entry's notification mail. Problems are summed up in the status word.
// Recipients whose e-mail size limit the archive exceeds get no mail and are offered in the
// size-limit notice, which is told before the first transfer starts; where a link store is
// named or chosen there, they get a download link once the deliveries have ended.
//
// Up to kParallelDeliveries recipients are served at once, each on a connection (and a
// mail session) of its own. What a delivery would show is collected with it and shown,
// with its record row (onDelivered) and its status, in the recipients' order once every
// delivery has ended; nothing a delivery raises waits for the user meanwhile. An
// unexpected error stops the deliveries not yet begun; the others end, are told, and the
// error report follows.
//
// One object per run: the package build creates it, calls PerformDistribution once and
// releases it.
class clsDistribution {
public:
    static constexpr int kParallelDeliveries = 4;

    clsDistribution();
    ~clsDistribution();
    clsDistribution(const clsDistribution&) = delete;
    clsDistribution& operator=(const clsDistribution&) = delete;

    // packageDir ends in "/"; recipients holds recipient entries (see clsXml.h).
    void PerformDistribution(
        const QString& packageDir, const QString& packageName, const NestedList& recipients);

    // The archive's full path and its size in megabytes (bytes / 1048576); valid once
    // PerformDistribution has started.
    QString strFileName() const { return m_strFileName; }
    double FileSize() const { return m_FileSize; }

    // All told on the calling thread. onRecipient when a recipient's delivery begins
    // (index from 1, the recipients' count, the recipient's name); onProgress with the
    // bytes of the running deliveries together; keepAlive about every 50 ms while they
    // run. A handler may process pending window events so the window stays painted.
    std::function<void(int index, int count, const QString& name)> onRecipient;
    TransferProgress onProgress;
    std::function<void()> keepAlive;
    // Told after the deliveries for each recipient served, in the recipients' order: what
    // became of it (position = its index), for the delivery record.
    std::function<void(const RecordedDelivery&)> onDelivered;
    // Recipients (positions from 1) not to be served in this run, with why: each is told to
    // onDelivered as failed with that reason, and nothing is sent to it or shown.
    QMap<int, QString> leftOut;
    // When set (the command line's --link-store), the mail recipients held back by their
    // size limit get a download link through this store, without a question.
    std::optional<LinkStore> linkStore;

private:
    struct Delivery;

    // Runs on a thread of its own; touches nothing but the delivery and the archive.
    void Serve(Delivery& d, const QString& packageName);
    void SaveToLocation(Delivery& d, const QString& packageName);
    void UploadToFtp(Delivery& d);
    void SendToEmail(Delivery& d, const QString& packageName);
    bool PostToTrellis(Delivery& d, const QString& localPath, const QString& packageName);
    bool UploadToTrellisServer(Delivery& d, const QString& server, const QString& remoteFolder,
        const QString& localPath, quint16 port);
    void SendNotification(Delivery& d, const QString& packageName);
    void UploadToS3(Delivery& d, const QString& packageName);
    // After the deliveries: the store gets the archive once, each held-back recipient a link.
    void SendLinks(const NestedList& recipients, const LinkStore& store, const QString& packageName);
    // The S3 locations of the server's list; none when the list cannot be had.
    static std::vector<LinkStore> OfferedLinkStores();

    // Shows a delivery failure and keeps it as the recipient's outcome.
    void reportFailure(Delivery& d, const QString& text);
    void startOutcome(Delivery& d);
    void finishOutcome(Delivery& d);

    QString m_strFileName;
    double m_FileSize = 0;
    QString m_errorFile;
    // The mail recipients held back by their size limit, for the size-limit notice.
    std::vector<OversizeRecipient> m_oversize;
    // Their places in the recipients' list, in the same order, for the link mails.
    std::vector<int> m_oversizeIndexes;
};

} // namespace vexa
