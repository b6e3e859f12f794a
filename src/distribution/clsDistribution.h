#pragma once

#include "components/TransferComponents.h"
#include "distribution/DeliveryRecord.h"
#include "foundation/Types.h"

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

// Delivers the package archive to every recipient entry in turn: a copy into a folder, an
// FTP upload, an e-mail, or an upload to the Trellis server with a publication posted
// there; then the entry's notification mail. Problems are shown as they happen and summed
// up in the status word. Recipients whose e-mail size limit the archive exceeds are
// offered in the size-limit dialog after the last entry.
//
// One object per run: the package build creates it, calls PerformDistribution once and
// releases it.
class clsDistribution {
public:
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

    // Told before each recipient is served (index from 1, the recipients' count, the
    // recipient's name), and during its uploads; a handler may process pending window
    // events so the window stays painted.
    std::function<void(int index, int count, const QString& name)> onRecipient;
    TransferProgress onProgress;
    // Told after each recipient is served: what became of it (position = its index), for
    // the delivery record.
    std::function<void(const RecordedDelivery&)> onDelivered;
    // When set (the command line's --link-store), the mail recipients held back by their
    // size limit get a download link through this store, without a question.
    std::optional<LinkStore> linkStore;

private:
    void SaveToLocation(const NestedList& recipients, int index, const QString& packageName);
    void UploadToFtp(const NestedList& recipients, int index);
    void SendToEmail(const NestedList& recipients, int index, const QString& packageName);
    bool PostToTrellis(const NestedList& entry, const QString& localPath, const QString& packageName);
    bool UploadToTrellisServer(
        const QString& server, const QString& remoteFolder, const QString& localPath, quint16 port);
    void SendNotification(const NestedList& entry, const QString& packageName);
    void UploadToS3(const NestedList& entry, const QString& packageName);
    // After the last recipient: the store the command line named or the user chose in the
    // size-limit notice, if any, gets the archive once; each held-back recipient a link.
    void OfferLink(const NestedList& recipients, const QString& packageName);
    void SendLinks(const NestedList& recipients, const LinkStore& store, const QString& packageName);
    // The S3 locations of the server's list; none when the list cannot be had.
    static std::vector<LinkStore> OfferedLinkStores();

    // Shows a delivery failure and keeps it as the recipient's outcome.
    void reportFailure(const QString& text);
    void startOutcome(const NestedList& entry, int index);
    void finishOutcome();

    QString m_strFileName;
    double m_FileSize = 0;
    std::unique_ptr<DornFtpClient::VelmFtp> m_objFtpHelper;
    bool m_bFtpError = false;
    // Set when the entry's own delivery failed, so no notification announces it.
    bool m_bDeliveryFailed = false;
    // Set when the entry's mail was held back by its size limit.
    bool m_bHeldBack = false;
    // The mail recipients held back by their size limit, for the size-limit notice.
    std::vector<OversizeRecipient> m_oversize;
    // Their places in the recipients' list, in the same order.
    std::vector<int> m_oversizeIndexes;
    // What became of the recipient being served.
    RecordedDelivery m_outcome;
};

} // namespace vexa
