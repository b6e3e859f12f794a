#pragma once

#include "mail/MailAddress.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vexa::mail {

struct MailAttachment {
    QString path;
    QString fileName;
    QByteArray contentType = "application/zip";
};

struct MailMessage {
    MailAddress from;
    std::vector<MailAddress> to;
    std::vector<MailAddress> cc;
    // Only in the envelope: no header names them.
    std::vector<MailAddress> bcc;
    QString subject;
    QString body;
    std::optional<MailAttachment> attachment;
    // The current time when not valid.
    QDateTime date;
    // Without angle brackets; generated from the sender's domain when empty.
    QByteArray messageId;
};

// Header pieces (exposed for the tests): RFC 2047 encoded words where the text is not
// plain ASCII, folded to keep lines short.
QByteArray encodeUnstructured(const QString& text, int used);
QByteArray encodeMailbox(const MailAddress& mailbox);
QByteArray formatDate(const QDateTime& date);

// The message as MIME text with CRLF line ends, produced piece by piece: the attachment is
// read from disk and base64-encoded while it is pulled, so memory does not grow with it.
class MimeStream {
public:
    explicit MimeStream(MailMessage message);
    MimeStream(const MimeStream&) = delete;
    MimeStream& operator=(const MimeStream&) = delete;

    // Builds the headers and opens the attachment; false (errorString) when it cannot be read.
    bool open();
    // Copies up to max bytes; 0 at the end, -1 when the attachment could not be read whole.
    qint64 read(char* data, qint64 max);
    QString errorString() const { return m_error; }

    const MailMessage& message() const { return m_message; }
    // To, Cc and Bcc addresses without duplicates (ignoring case), in that order.
    QStringList envelopeRecipients() const;

private:
    bool refill();
    bool encodeNextChunk();

    enum class Stage { Head, Attachment, Tail, Done };

    MailMessage m_message;
    Stage m_stage = Stage::Done;
    QByteArray m_pending;
    qsizetype m_pendingPos = 0;
    QByteArray m_tail;
    QFile m_file;
    qint64 m_expectedSize = 0;
    qint64 m_readSoFar = 0;
    QString m_error;
};

} // namespace vexa::mail
