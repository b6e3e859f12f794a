#pragma once

// Deliveries into S3-compatible object storage: the location entry, the secret looked up
// for it, verified uploads (single PUT or multipart, checked by HEAD), presigned links, and
// the text of the mail that carries such a link. Requests are signed with libcurl's
// SigV4; presigned links are signed here.

#include "components/TransferComponents.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexa::transfer {

struct S3Location {
    // "https://host[:port]", or "http://" on a loopback host only.
    QString endpoint;
    QString bucket;
    // Prepended to every key; empty, or "/"-separated segments ending in "/".
    QString prefix;
    QString region = QStringLiteral("us-east-1");
    // Path style: ENDPOINT/BUCKET/KEY. Virtual-host style: BUCKET.HOST/KEY.
    bool pathStyle = true;
    QString accessKeyId;
    // The section of the AWS shared credentials file; "default" when empty.
    QString profile;
    // How long a presigned link works; SigV4 allows at most seven days.
    int linkExpiryDays = 7;
};

// The location from its XML element (<location type="s3">, see docs/s3.md); nullopt with
// problem set when a field is missing or not allowed.
std::optional<S3Location> parseS3Location(const QString& locationXml, QString& problem);
// The same checks on a location built otherwise; empty when it is usable.
QString checkS3Location(const S3Location& location);

struct S3Credentials {
    QString accessKeyId;
    QString secret;
};

// The location's credentials: with an access key id, the password of the netrc entry
// (VEXA_NETRC, else ~/.netrc) whose machine is the endpoint's host and whose login is that
// id; else the profile of the AWS shared credentials file (AWS_SHARED_CREDENTIALS_FILE,
// else ~/.aws/credentials), whose aws_access_key_id must be the location's id when it
// names one. nullopt with problem set (never holding a secret) when neither has them.
std::optional<S3Credentials> findS3Credentials(const S3Location& location, QString& problem);

struct S3UploadResult {
    bool ok = false;
    // The failure, with the service's Code and Message when it sent them.
    QString error;
    // The service's error code ("AccessDenied", "NoSuchBucket"), empty for others.
    QString code;
    QString key;
    qint64 size = 0;
    // As the service stores it, without quotes: the MD5 of the object, or for a multipart
    // upload the MD5 of the parts' MD5s followed by "-" and the number of parts.
    QString etag;
    int parts = 0; // 0 for a single PUT
    // The file's SHA-256 (32 bytes). The service checked it as the payload hash of a single
    // PUT, and each part's own of a multipart upload.
    QByteArray sha256;
    // What HEAD confirmed, for the delivery record.
    QString verified;
};

struct S3Head {
    int status = 0; // 0 when no answer came
    qint64 size = -1;
    QString etag;
};

class S3Client {
public:
    struct Options {
        qint64 singlePutLimit = qint64(64) << 20;
        qint64 partSize = qint64(16) << 20;
        int partsInFlight = 4;
        // Added to the clock for signing; tests use it to play a skewed clock.
        qint64 clockOffsetSeconds = 0;
    };

    // The secret stays in memory and is never part of a message.
    S3Client(S3Location location, S3Credentials credentials);
    S3Client(S3Location location, S3Credentials credentials, Options options);
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    const S3Location& location() const { return m_location; }
    // The prefix followed by the name.
    QString keyFor(const QString& name) const;

    // Uploads the file under keyFor(name) and checks the stored object with HEAD. A failed
    // upload is cleaned up: a multipart upload is aborted, an object the store acknowledged
    // but HEAD does not confirm is removed. A lost answer is settled by HEAD. onProgress is
    // called on the calling thread.
    S3UploadResult upload(
        const QString& localPath, const QString& name, const TransferProgress& onProgress = {});

    // A link that gets the object without credentials until now + expirySeconds (at most
    // seven days), signed for the time now (the clock offset applies too).
    QString presignedGetUrl(const QString& key, qint64 expirySeconds, const QDateTime& now) const;
    QString presignedGetUrl(const QString& key) const;

    S3Head head(const QString& key, QString* error = nullptr);
    // Streams the object into a file; false with error set otherwise.
    bool download(const QString& key, const QString& localPath, QString& error);
    bool deleteObject(const QString& key, QString& error);
    // The keys of the unfinished multipart uploads under the prefix; nullopt on failure.
    std::optional<QStringList> listMultipartUploads(QString& error);

private:
    S3Location m_location;
    S3Credentials m_credentials;
    Options m_options;
};

// One delivery to an S3 location, from the location's XML element to the checked object.
struct S3Delivery {
    bool ok = false;
    // Why it failed; never holds the secret.
    QString error;
    // "s3://BUCKET/KEY at ENDPOINT", for the delivery record.
    QString target;
    S3UploadResult upload;
};

// Parses the location, looks its credentials up and uploads the archive under the
// location's prefix and name.
S3Delivery deliverToS3(const QString& locationXml, const QString& archivePath, const QString& name,
    const TransferProgress& onProgress = {}, const S3Client::Options& options = {});

struct S3Link {
    S3Delivery delivery;
    // Empty when the upload failed.
    QString url;
    // What the record keeps of the link: when it stops working.
    QDateTime expires;
};

// The archive delivered once to the location and a presigned link to it that works for
// the location's linkdays.
S3Link shareViaS3(const QString& locationXml, const QString& archivePath, const QString& name,
    const TransferProgress& onProgress = {}, const S3Client::Options& options = {});

// The mail that carries a presigned link in place of the archive.
struct S3LinkMail {
    QString packageName;
    QString link;
    qint64 size = 0;
    QByteArray sha256; // 32 bytes
    QDateTime expires;
};

// The body text in the language of the loaded resource texts (the DLG_LINK_ keys); the
// expiry in UTC as "yyyy-MM-dd HH:mm UTC", which reads the same in every language.
QString s3LinkMailText(const S3LinkMail& mail);

} // namespace vexa::transfer
