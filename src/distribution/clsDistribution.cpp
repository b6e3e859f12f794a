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
constexpr int kMessageSize = 3;
constexpr int kLocationElement = 8;
constexpr int kBpType = 9;
constexpr int kTrellisCc = 2;
constexpr int kTrellis = 6;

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
    if (!ok)
        value = QLocale::c().toDouble(t, &ok);
    if (!ok)
        throw VexaError(
            errc::TypeMismatch, u"Type mismatch: the %1 \"%2\" is not a number."_s.arg(what, text));
    return value;
}

quint16 toPort(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok)
        throw VexaError(errc::TypeMismatch, u"Type mismatch: the port \"%1\" is not a number."_s.arg(text));
    if (port < 1 || port > 65535)
        throw VexaError(6, u"Overflow: the port %1 is not between 1 and 65535."_s.arg(port));
    return static_cast<quint16>(port);
}

QString failureTitle()
{
    return resText(u"MSG_EXPORT_TITLE"_s) + u" "_s + resText(u"MSG_DISTRIBUTION_ERROR_1"_s);
}

// How a recipient is named in messages and lists: its TO, or when it has none what it was
// typed as (the mail addresses, the folder, the FTP location).
QString shownName(const NestedList& entry)
{
    const QString method = entry.text(kMethod);
    if (method == SendToEmailMethod)
        return clsMAPI::RecipientName(entry, kMessage);
    const QString to = modGlobal::TrimBlanks(DecodeXmlText(entry.text(kTo)));
    if (!to.isEmpty())
        return to;
    if (method == UploadToFtpMethod && entry.count() >= kLocationElement && entry.isList(kLocationElement)
        && entry.list(kLocationElement).count() >= 1 && !entry.list(kLocationElement).isList(1))
        return DecodeXmlText(entry.list(kLocationElement).text(1));
    if ((method == SaveMethod || method == s3recipient::UploadToS3Method) && entry.count() >= kLocation
        && !entry.isList(kLocation))
        return DecodeXmlText(entry.text(kLocation));
    return to;
}

// How every delivery failure message starts: which recipient it is about.
QString recipientPart(const NestedList& entry)
{
    const QString to = shownName(entry);
    return resText(u"MSG_DISTRIBUTION_ERROR_2"_s) + u" "_s
        + (to.isEmpty() ? QString() : resText(u"MSG_DISTRIBUTION_ERROR_5"_s)) + u" "_s + to + crlf + crlf;
}

void showFailure(const QString& text)
{
    showMessage(text, failureTitle(), MsgIcon::Exclamation, MsgButtons::Ok);
}

} // namespace

clsDistribution::clsDistribution() = default;
clsDistribution::~clsDistribution() = default;

namespace {

std::unique_ptr<ISizeLimitNotice>& sizeLimitNotice()
{
    static std::unique_ptr<ISizeLimitNotice> notice;
    return notice;
}

} // namespace

void setSizeLimitNotice(std::unique_ptr<ISizeLimitNotice> notice)
{
    sizeLimitNotice() = std::move(notice);
}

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
            throw VexaError(errc::FileNotFound, u"File not found: %1"_s.arg(m_strFileName));
        m_FileSize = static_cast<double>(archive.size()) / 1048576.0;
        // One mail session serves every recipient of the run.
        sharedMapi();
        for (int index = 1; index <= recipients.count(); ++index) {
            m_bFtpError = false;
            m_bDeliveryFailed = false;
            m_bHeldBack = false;
            const NestedList& entry = recipients.list(index);
            const QString method = entry.text(kMethod);
            if (onRecipient)
                onRecipient(index, recipients.count(), shownName(entry));
            startOutcome(entry, index);
            if (method == SaveMethod) {
                SaveToLocation(recipients, index, packageName);
            } else if (method == UploadToFtpMethod) {
                UploadToFtp(recipients, index);
            } else if (method == SendToEmailMethod) {
                SendToEmail(recipients, index, packageName);
            } else if (method == PostMethod) {
                if (!PostToTrellis(entry, m_strFileName, packageName)) {
                    setStatus(distributionStatus::CopyOrTrellisFailed);
                    m_bDeliveryFailed = true;
                }
            } else if (method == s3recipient::UploadToS3Method) {
                UploadToS3(entry, packageName);
            }
            // A Trellis entry has no NOTIFY at that position, so it is not read for one.
            if (method != PostMethod && !m_bFtpError && !m_bDeliveryFailed
                && toNumber(DecodeXmlText(entry.text(kNotify)), u"notification flag"_s) > 0)
                SendNotification(entry, packageName);
            finishOutcome();
        }
        if (!m_oversize.empty())
            OfferLink(recipients, packageName);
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

void clsDistribution::SaveToLocation(const NestedList& recipients, int index, const QString& packageName)
{
    const NestedList& entry = recipients.list(index);
    QString location = DecodeXmlText(entry.text(kLocation));
    if (location.endsWith(u'/'))
        location.chop(1);
    try {
        // The copy is written beside the target, checked against the archive (size and
        // SHA-256) and only then renamed, so a failed or damaged copy never shows under
        // the real name.
        transfer::copyVerified(m_strFileName, location + u"/"_s + packageName + u".zip"_s);
    } catch (...) {
        const VexaError error = toVexaError(std::current_exception());
        reportFailure(recipientPart(entry) + u" "_s + resText(u"MSG_UNABLE_TO_COPY"_s) + u" "_s + location
            + u"/ "_s + crlf + crlf + error.description);
        setStatus(distributionStatus::CopyOrTrellisFailed);
        m_bDeliveryFailed = true;
    }
}

void clsDistribution::UploadToFtp(const NestedList& recipients, int index)
{
    if (!m_objFtpHelper) {
        m_objFtpHelper = CreateObject<DornFtpClient::VelmFtp>(classname::FtpClient);
        m_objFtpHelper->onProgress = onProgress;
        m_objFtpHelper->OnError = [this] {
            setStatus(distributionStatus::FtpFailed);
            m_bFtpError = true;
        };
    }
    const NestedList& entry = recipients.list(index);
    const NestedList& location = entry.list(kLocationElement);
    const QString url = DecodeXmlText(location.text(1));
    const QString user = DecodeXmlText(location.text(2));
    const QString password = DecodeXmlText(location.text(3));
    const QString errorFile = modEnvironment::GetEnvironmentDir(u"DOWNLOAD_DIR"_s) + u"FtpErrors.xml"_s;

    m_objFtpHelper->Connect(modGlobal::GetFtpHost(url), user, password, 1, errorFile);
    // Called after a failed Connect too; the component reports that again.
    m_objFtpHelper->PutFile(m_strFileName, modGlobal::GetFtpPath(url));
    m_outcome.verification = m_objFtpHelper->verification();

    if (m_bFtpError) {
        const QString reason = m_objFtpHelper->lastError();
        reportFailure(recipientPart(entry) + resText(u"MSG_DISTRIBUTION_ERROR_3"_s) + crlf + url + u" "_s
            + resText(u"MSG_DISTRIBUTION_ERROR_4"_s) + u" "_s + user + crlf
            + resText(u"MSG_CHK_WITH_SYSTEM_ADMIN"_s)
            + (reason.isEmpty() ? QString() : crlf + crlf + reason));
    }
}

void clsDistribution::SendToEmail(const NestedList& recipients, int index, const QString& packageName)
{
    const NestedList& entry = recipients.list(index);
    const QString sizeLimit = DecodeXmlText(entry.list(kMessage).text(kMessageSize));
    if (m_FileSize > toNumber(sizeLimit, u"size limit"_s)) {
        setStatus(distributionStatus::OverMailLimit);
        m_oversize.push_back({shownName(entry), sizeLimit, DecodeXmlText(entry.text(kBpType))});
        m_oversizeIndexes.push_back(index);
        m_bHeldBack = true;
        m_outcome.reason = resText(u"LBL_LIMIT_MSG_2"_s) + u" ("_s + sizeLimit + u" MB)"_s;
        return;
    }
    const MailResult result = sharedMapi().SendPackageMail(entry, m_strFileName, packageName);
    if (!result.accepted) {
        reportFailure(recipientPart(entry) + result.reason);
        setStatus(distributionStatus::MailFailed);
        m_bDeliveryFailed = true;
    } else if (!result.refused.isEmpty()) {
        // The others have it; the user must learn which addresses did not.
        reportFailure(
            resText(u"MSG_MAIL_PARTLY_REFUSED"_s).arg(shownName(entry), result.refused.join(u"; "_s)));
        m_outcome.result = recordResult::Partly;
        setStatus(distributionStatus::MailFailed);
    }
}

void clsDistribution::SendNotification(const NestedList& entry, const QString& packageName)
{
    const MailResult result = sharedMapi().SendNotification(entry, packageName);
    if (result.accepted && result.refused.isEmpty())
        return;
    setStatus(distributionStatus::MailFailed);
    // A package held back by the size limit was not delivered: that message stays the
    // delivery failure's.
    if (m_bHeldBack) {
        showFailure(recipientPart(entry) + result.reason);
        return;
    }
    QString whom = result.refusedAddresses.join(u", "_s);
    if (whom.isEmpty())
        whom = clsMAPI::RecipientName(entry, kNotification);
    const QString text = resText(u"MSG_NOTIFY_NOT_SENT"_s).arg(whom, result.reason);
    // The package arrived: its outcome stays as it was, with the notice's failure told.
    m_outcome.reason = m_outcome.reason.isEmpty() ? text : m_outcome.reason + crlf + text;
    showFailure(text);
}

void clsDistribution::reportFailure(const QString& text)
{
    m_outcome.reason = text;
    showFailure(text);
}

void clsDistribution::startOutcome(const NestedList& entry, int index)
{
    m_outcome = RecordedDelivery();
    m_outcome.position = index;
    m_outcome.name = shownName(entry);
    m_outcome.entry = DeliveryRecord::entryToJson(entry);
    const QString method = entry.text(kMethod);
    if (method == SaveMethod) {
        m_outcome.kind = u"folder"_s;
        m_outcome.target = DecodeXmlText(entry.text(kLocation));
        m_outcome.verification = u"size and SHA-256 of the copy compared with the archive's"_s;
    } else if (method == UploadToFtpMethod) {
        m_outcome.kind = u"ftp"_s;
        const NestedList& location = entry.list(kLocationElement);
        m_outcome.target
            = DeliveryRecord::ftpTarget(DecodeXmlText(location.text(1)), DecodeXmlText(location.text(2)));
    } else if (method == SendToEmailMethod) {
        m_outcome.kind = u"mail"_s;
        m_outcome.target = DecodeXmlText(entry.list(kMessage).text(1));
        m_outcome.verification = u"message accepted by the mail server after DATA"_s;
    } else if (method == PostMethod) {
        m_outcome.kind = u"trellis"_s;
        m_outcome.verification = u"size and SHA-256 answered by the server"_s;
    } else if (method == s3recipient::UploadToS3Method) {
        m_outcome.kind = u"s3"_s;
        m_outcome.target = DecodeXmlText(entry.text(kLocation));
        m_outcome.verification = u"size and ETag of the stored object checked by HEAD"_s;
    }
}

void clsDistribution::finishOutcome()
{
    if (!onDelivered || m_outcome.kind.isEmpty())
        return;
    const bool failed = m_bFtpError || m_bDeliveryFailed;
    if (m_bHeldBack)
        m_outcome.result = recordResult::HeldBack;
    else if (failed)
        m_outcome.result = recordResult::Failed;
    else if (m_outcome.result.isEmpty())
        m_outcome.result = recordResult::Delivered;
    const bool arrived
        = m_outcome.result == recordResult::Delivered || m_outcome.result == recordResult::Partly;
    m_outcome.verified = arrived;
    m_outcome.bytes = arrived ? QFileInfo(m_strFileName).size() : 0;
    m_outcome.ended = QDateTime::currentDateTimeUtc();
    onDelivered(m_outcome);
}

void clsDistribution::UploadToS3(const NestedList& entry, const QString& packageName)
{
    const QString locationXml = entry.count() >= kLocationElement && entry.isList(kLocationElement)
        ? s3recipient::locationXmlOf(entry.list(kLocationElement))
        : QString();
    const transfer::S3Delivery delivery
        = transfer::deliverToS3(locationXml, m_strFileName, packageName + u".zip"_s, onProgress);
    if (!delivery.target.isEmpty())
        m_outcome.target = delivery.target;
    if (delivery.ok) {
        m_outcome.verification = delivery.upload.verified;
        return;
    }
    reportFailure(recipientPart(entry) + delivery.error);
    setStatus(distributionStatus::CopyOrTrellisFailed);
    m_bDeliveryFailed = true;
}

void clsDistribution::OfferLink(const NestedList& recipients, const QString& packageName)
{
    std::optional<LinkStore> chosen = linkStore;
    if (!chosen && sizeLimitNotice()) {
        const std::vector<LinkStore> stores = OfferedLinkStores();
        const int choice = sizeLimitNotice()->show(m_strFileName, m_FileSize, m_oversize, stores);
        if (choice >= 0 && choice < int(stores.size()))
            chosen = stores[size_t(choice)];
    }
    if (chosen)
        SendLinks(recipients, *chosen, packageName);
}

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
        const NestedList& entry = recipients.list(index);
        m_bFtpError = false;
        m_bDeliveryFailed = false;
        m_bHeldBack = false;
        startOutcome(entry, index);
        m_outcome.verification = verification;
        const MailResult result = sharedMapi().SendLinkMail(entry, packageName, body);
        if (!result.accepted) {
            reportFailure(recipientPart(entry) + result.reason);
            setStatus(distributionStatus::MailFailed);
            m_bDeliveryFailed = true;
        } else if (!result.refused.isEmpty()) {
            reportFailure(
                resText(u"MSG_MAIL_PARTLY_REFUSED"_s).arg(shownName(entry), result.refused.join(u"; "_s)));
            m_outcome.result = recordResult::Partly;
            setStatus(distributionStatus::MailFailed);
        }
        finishOutcome();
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
        for (int i = 1; i <= locations.count(); ++i)
            if (locations.list(i).text(u"Type"_s) == u"s3"_s)
                stores.push_back({locations.list(i).text(u"Desc"_s), markup.GetLocationXml(xml, i)});
    });
    return stores;
}

bool clsDistribution::PostToTrellis(
    const NestedList& entry, const QString& localPath, const QString& packageName)
{
    Q_UNUSED(packageName);
    const NestedList& trellis = entry.list(kTrellis);
    const QString server = DecodeXmlText(trellis.text(1));
    const quint16 port = toPort(DecodeXmlText(trellis.text(2)));
    const QString sender = DecodeXmlText(trellis.text(3));
    const QString password = DecodeXmlText(trellis.text(4));
    const QString project = DecodeXmlText(trellis.text(5));
    const QString folder = DecodeXmlText(trellis.text(6));
    const QString to = DecodeXmlText(entry.text(kTo));
    const QString cc = DecodeXmlText(entry.text(kTrellisCc));
    std::optional<QStringList> ccNames;
    if (!cc.isEmpty())
        ccNames = cc.split(u',');

    const QString postFailed = resText(u"MSG_TRL_TITLE_POST_FAILED"_s);
    // The server takes the package only into the sender's own folder, with the sender's login.
    const ScopedHttpCredentials memberLogin(server, port, sender, password);
    m_outcome.target = server + u':' + QString::number(port) + u' ' + project + u' ' + folder;
    if (!UploadToTrellisServer(server, folder, localPath, port)) {
        m_outcome.reason = postFailed;
        showMessage(postFailed, postFailed, MsgIcon::Critical);
        return false;
    }
    clsCommToTrellisNet trellisNet;
    const QString request = trellisNet.BuildPostRequest(
        sender, password, project, folder + modGlobal::GetFileName(localPath), to, ccNames);
    QString errorText;
    const QString response
        = trellisNet.SendRequest(server, port, clsCommToTrellisNet::ServicePath, request, errorText);
    if (response.isEmpty()) {
        m_outcome.reason = resText(u"MSG_TRL_CONNECT_FAILED"_s);
        showMessage(resText(u"MSG_TRL_CONNECT_FAILED"_s), resText(u"MSG_TRL_TITLE_CONNECT_FAILED"_s),
            MsgIcon::Critical);
        return false;
    }
    if (!errorText.isEmpty()) {
        m_outcome.reason = errorText;
        showMessage(errorText, postFailed, MsgIcon::Critical);
        return false;
    }
    return true;
}

bool clsDistribution::UploadToTrellisServer(
    const QString& server, const QString& remoteFolder, const QString& localPath, quint16 port)
{
    auto http = CreateObject<DornHttpAdapter>(classname::HttpAdapter);
    http->onProgress = onProgress;
    qint32 status = -1;
    QString errorText;
    QString third;
    http->UploadFile(server, port, u"/FileTransfer/file_transfer"_s,
        remoteFolder + modGlobal::GetFileName(localPath), localPath, true, status, errorText, third);
    return status == 0;
}

} // namespace vexa
