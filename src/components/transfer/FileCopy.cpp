/*
 * Delivers a file so that its final name never stands for a partial copy. The bytes go into a part
 * file in the target's folder, which is read back, compared by size and SHA-256 and then renamed
 * over the target. Leftovers of interrupted copies are cleared beforehand by matching the names
 * that partFileName makes, so that format and the pattern in removeStaleParts must change
 * together.
 */
#include "components/transfer/FileCopy.h"

#include "components/transfer/Sha256.h"
#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vexa::transfer {

using namespace Qt::StringLiterals;

namespace {

// The text of a resource key, or the English one while no resource file is loaded.
QString message(const char* key, const QString& english)
{
    return resTextOr(QString::fromLatin1(key), english);
}

// The program's sentence, then the system's reason.
QString withDetail(const QString& sentence, const QString& detail)
{
    return detail.isEmpty() ? sentence : sentence + u" ("_s + detail + u')';
}

QString cannotRead(const QString& path, const QString& detail)
{
    return withDetail(
        resTextOr(u"MSG_FILE_CANNOT_READ"_s, u"The file %1 cannot be read."_s).arg(path), detail);
}

QString cannotWrite(const QString& path, const QString& detail)
{
    return withDetail(
        resTextOr(u"MSG_FILE_CANNOT_WRITE"_s, u"The file %1 cannot be written."_s).arg(path), detail);
}

// 1,048,576 bytes: files pass through in pieces of this size, so memory use does not grow with the
// file.
constexpr qint64 kBlock = 1 << 20;

// The SHA-256 of a file as it is on disk now, and its size; false when it cannot be read.
bool hashFile(const QString& path, QByteArray& digest, qint64& size, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    Sha256 sha256;
    QByteArray buffer(kBlock, Qt::Uninitialized);
    // Counted from the bytes read, so that size and digest describe the same data.
    size = 0;
    while (true) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) {
            error = file.errorString();
            return false;
        }
        if (n == 0)
            break;
        sha256.addData(buffer.constData(), n);
        size += n;
    }
    digest = sha256.result();
    return true;
}

} // namespace

// Base 36 keeps the random part to digits and lower-case letters, at most 7 of them for 32 bits.
// "a.zip" with 35 gives ".a.zip.z.vexa-part".
QString partFileName(const QString& targetFileName, quint32 random)
{
    return u"."_s + targetFileName + u'.' + QString::number(random, 36) + u".vexa-part"_s;
}

int removeStaleParts(const QString& folder, const QString& fileName)
{
    const QRegularExpression ours(
        u"^\\."_s + QRegularExpression::escape(fileName) + u"\\.[0-9a-z]{1,13}\\.(vexa-part|part)$"_s);
    // With 10 minutes and a clock at 12:00, a part last written at 11:49 goes and one from 11:50
    // stays.
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-60LL * kStalePartMinutes);
    int removed = 0;
    // Part names begin with a dot, so without QDir::Hidden the listing would leave them out.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile() || entry.isSymLink() || !ours.match(entry.fileName()).hasMatch())
            continue;
        if (entry.lastModified().toUTC() >= staleBefore)
            continue; // perhaps another delivery of the same name, still running
        if (QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

void copyVerified(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw VexaError(errc::FileNotFound, cannotRead(source, in.errorString()));
    const QFileInfo targetInfo(target);
    removeStaleParts(targetInfo.absolutePath(), targetInfo.fileName());

    QFile out;
    // NewOnly keeps an existing file from being overwritten. A taken name shows as OpenError and
    // gets another random number, up to 16 tries; other errors end the loop.
    for (int attempt = 0; attempt < 16 && !out.isOpen(); ++attempt) {
        out.setFileName(targetInfo.absolutePath() + u'/'
            + partFileName(targetInfo.fileName(), QRandomGenerator::global()->generate()));
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) && out.error() != QFileDevice::OpenError)
            break;
    }
    if (!out.isOpen())
        throw VexaError(errc::PermissionDenied, cannotWrite(target, out.errorString()));
    const QString partial = out.fileName();
    // The part file exists from here on, so each failure below has to pass through the handler
    // that deletes it.
    try {
        Sha256 sha256;
        QByteArray buffer(kBlock, Qt::Uninitialized);
        qint64 copied = 0;
        while (true) {
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n < 0)
                throw VexaError(57, cannotRead(source, in.errorString()));
            if (n == 0)
                break;
            sha256.addData(buffer.constData(), n);
            if (out.write(buffer.constData(), n) != n)
                throw VexaError(61, cannotWrite(target, out.errorString()));
            copied += n;
        }
        // QFile buffers its writes, so a full disk may show only at flush or close; both are
        // checked.
        if (!out.flush())
            throw VexaError(61, cannotWrite(target, out.errorString()));
        out.close();
        if (out.error() != QFileDevice::NoError)
            throw VexaError(61, cannotWrite(target, out.errorString()));

        // What the folder holds now, read back: a share that lost or changed bytes on the
        // way shows here, not at the recipient's.
        QByteArray copyDigest;
        qint64 copySize = 0;
        QString error;
        if (!hashFile(partial, copyDigest, copySize, error))
            throw VexaError(61,
                message("MSG_COPY_CANNOT_READ_BACK", u"Cannot read back the copy %1: %2"_s)
                    .arg(target, error));
        // The first test finds bytes lost in writing, the second a source whose length no longer
        // matches what was read, say 12 bytes now after 10 were copied.
        if (copySize != copied || copied != in.size())
            throw VexaError(61,
                message("MSG_COPY_SIZE_DIFFERS", u"The copy %1 holds %2 of the %3 bytes of the archive."_s)
                    .arg(target, QString::number(copySize), QString::number(in.size())));
        if (copyDigest != sha256.result())
            throw VexaError(61,
                message("MSG_COPY_HASH_DIFFERS", u"The copy %1 differs from the archive (SHA-256)."_s)
                    .arg(target));

        std::error_code ec;
        // Replaces an existing target in one step, where QFile::rename would refuse. Both names
        // share a folder, so no data is moved.
        std::filesystem::rename(
            QFile::encodeName(partial).toStdString(), QFile::encodeName(target).toStdString(), ec);
        if (ec)
            throw VexaError(61, cannotWrite(target, QString::fromStdString(ec.message())));
    } catch (...) {
        out.close();
        QFile::remove(partial);
        throw;
    }
    // Outside the try block and with its result ignored: the copy is already in place, and a
    // refused permission change does not make the delivery fail.
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
}

} // namespace vexa::transfer
