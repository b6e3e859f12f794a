#include "foundation/modGlobal.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSysInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace vexa {

using namespace Qt::StringLiterals;

// Runs the body and tells by the result whether it finished. An exception of whatever type is
// converted while it is still being handled, as std::current_exception needs, and is shown rather
// than passed on, so a caller that must stop has to look at the result.
bool reportErrors(const QString& location, const std::function<void()>& body)
{
    try {
        body();
        return true;
    } catch (...) {
        modGlobal::ShowError(toVexaError(std::current_exception()), location);
        return false;
    }
}

namespace modGlobal {

namespace {

const QString crlf = u"\r\n"_s;

// Unbuffered devices report a short write (a full disk) here; a buffered QSaveFile would
// commit the short file without an error.
void writeAll(QFileDevice& file, const char* data, qint64 size, const QString& path)
{
    for (qint64 done = 0; done < size;) {
        const qint64 n = file.write(data + done, size - done);
        if (n <= 0)
            throw VexaError(61,
                resTextOr(u"MSG_ERR_WRITE_FAILURE"_s, u"Disk full or write failure: %1: %2"_s)
                    .arg(path, file.errorString()));
        done += n;
    }
}

} // namespace

// For a text of blanks alone, begin runs up to end and the result is empty; the second loop stops
// at begin, so the length cannot become negative.
QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

void ShowError(const VexaError& error, const QString& location)
{
    const QString text = u"An error occurred in the COM add-in named '"_s + processState().applicationTitle
        + u"'."_s + crlf + u"Error #:"_s + QString::number(error.number) + crlf + error.description + crlf
        + u"Occurred in: "_s + location;
    showMessage(text, u"Error!"_s, MsgIcon::None, MsgButtons::Ok);
}

bool IsValidEmailList(const QString& input)
{
    const QString title = resText(u"MSG_EXPORT_TITLE"_s);
    // The added blank closes the last entry, so it is found by the same search as the others.
    const QString text = input + u' ';
    if (TrimBlanks(text).isEmpty()) {
        showMessage(resText(u"MSG_NO_EMAIL_ADDERSS"_s), title, MsgIcon::Information);
        return false;
    }
    bool result = true;
    // Positions count from 1, as the walk was first written.
    qsizetype start = 1;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype found = text.indexOf(u' ', start); // search from start + 1 (1-based)
        if (found < 0)
            break;
        end = found + 1;
        if (end <= start)
            break;
        const QString entry = text.mid(start - 1, end - start);
        // The search begins one character past the entry's start, so a blank standing there
        // becomes part of the entry. Two extra blanks after a separator thus form an entry of a
        // single blank, which is passed over without a message.
        if (entry != u" "_s) {
            const bool ok = entry.contains(u'.') && entry.contains(u'@') && entry.size() >= 7;
            if (!ok) {
                showMessage(
                    entry + u"  "_s + resText(u"MSG_NOT_VALID_EMAIL_ADDERSS"_s), title, MsgIcon::Information);
                // The walk goes on after a bad entry, so the user hears about each of them in one
                // pass.
                result = false;
            }
        }
        start = end + 1;
    }
    return result;
}

bool IsValidFileName(const QString& name)
{
    static const QString forbidden = u"?><\\/:*\"|'"_s;
    for (const QChar c : name)
        if (forbidden.contains(c))
            return false;
    return !TrimBlanks(name).isEmpty();
}

QString EncodeXmlText(const QString& text)
{
    QString t = text;
    // Has to come first, since the later replacements bring in ampersands of their own: with "<"
    // replaced earlier, its "&lt;" would turn into "&amp;lt;".
    t.replace(u"&"_s, u"&amp;"_s);
    t.replace(u"<"_s, u"&lt;"_s);
    t.replace(u">"_s, u"&gt;"_s);
    t.replace(u"'"_s, u"&apos;"_s);
    t.replace(u"\""_s, u"&quot;"_s);
    return t;
}

QString DecodeXmlText(const QString& text)
{
    QString t = text;
    t.replace(u"&amp;"_s, u"&"_s);
    t.replace(u"&lt;"_s, u"<"_s);
    t.replace(u"&gt;"_s, u">"_s);
    t.replace(u"&apos;"_s, u"'"_s);
    t.replace(u"&quot;"_s, u"\""_s);
    return t;
}

QString DecodeResourceText(const QString& text)
{
    QString t = text;
    t.replace(u"vbCrLf"_s, crlf);
    return DecodeXmlText(t);
}

QString GetFtpHost(const QString& location)
{
    // An SFTP host keeps its scheme: the FTP client serves it over SFTP.
    const QString sftp = u"sftp://"_s;
    // The scheme is matched in any case but returned in lower case. The rest goes through the same
    // method to lose its path.
    if (location.startsWith(sftp, Qt::CaseInsensitive))
        return sftp + GetFtpHost(location.mid(sftp.size()));
    QString t = location;
    t.remove(u"ftp://"_s);
    const qsizetype slash = t.indexOf(u'/');
    return slash < 0 ? t : t.left(slash);
}

// The remote path without the host and without a slash at either end: "h/in/out/" gives "in/out",
// and both "h" and "h/" give empty text.
QString GetFtpPath(const QString& location)
{
    QString t = location;
    if (t.startsWith(u"sftp://"_s, Qt::CaseInsensitive))
        t.remove(0, 7);
    t.remove(u"ftp://"_s);
    const qsizetype slash = t.indexOf(u'/');
    if (slash < 0)
        return {};
    if (t.endsWith(u'/'))
        t.chop(1);
    return t.mid(slash + 1);
}

QString GetFileName(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString SafeRemoteFileName(const QString& name)
{
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const QString last = cut < 0 ? name : name.mid(cut + 1);
    if (last.isEmpty() || last == u"."_s || last == u".."_s)
        throw VexaError(errc::InvalidArgument,
            resTextOr(u"MSG_ERR_NO_FILE_OF_ITS_OWN"_s, u"The file name \"%1\" names no file of its own."_s)
                .arg(name));
    return last;
}

bool IsReadOnlyFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw VexaError(
            errc::FileNotFound, resTextOr(u"MSG_ERR_FILE_NOT_FOUND"_s, u"File not found: %1"_s).arg(path));
    return !(info.permissions() & QFileDevice::WriteOwner);
}

void WriteTextFile(const QString& text, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw VexaError(75,
            resTextOr(u"MSG_ERR_PATH_ACCESS"_s, u"Path/File access error: %1: %2"_s)
                .arg(path, file.errorString()));
    // Written straight from the text's UTF-16, so a large text is not copied again.
    const auto writeUtf16Le = [&](const QString& part) {
        if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            writeAll(file, reinterpret_cast<const char*>(part.utf16()), part.size() * 2, path);
        } else {
            QByteArray bytes(part.size() * 2, Qt::Uninitialized);
            qToLittleEndian<char16_t>(part.utf16(), part.size(), bytes.data());
            writeAll(file, bytes.constData(), bytes.size(), path);
        }
    };
    writeAll(file, "\xFF\xFE", 2, path);
    writeUtf16Le(text);
    writeUtf16Le(crlf);
}

void CopyFileOver(const QString& source, const QString& target)
{
    // The copy is a new file, so it never takes over the source's read-only state; the
    // source itself is left as the user has it.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw VexaError(errc::FileNotFound,
            resTextOr(u"MSG_ERR_CANNOT_READ"_s, u"Cannot read %1: %2"_s).arg(source, in.errorString()));

    // The copy is written to a hidden file beside the target and renamed over it only
    // when complete, so a failed copy never leaves a truncated file under the target's
    // name. It is not synced to disk: a package is copied to many folders in a row, and
    // the rename already keeps a reader from ever seeing a partial file.
    const QFileInfo targetInfo(target);
    QFile out;
    for (int attempt = 0; attempt < 16 && !out.isOpen(); ++attempt) {
        out.setFileName(targetInfo.absolutePath() + u"/."_s + targetInfo.fileName() + u'.'
            + QString::number(QRandomGenerator::global()->generate(), 36) + u".part"_s);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)
            && out.error() != QFileDevice::OpenError)
            break;
    }
    if (!out.isOpen())
        throw VexaError(errc::PermissionDenied,
            resTextOr(u"MSG_ERR_CANNOT_WRITE"_s, u"Cannot write %1: %2"_s).arg(target, out.errorString()));
    const QString partial = out.fileName();
    try {
        // The kernel copies without a trip through user space where it can; the plain
        // loop below serves file systems that cannot.
        const int inFd = in.handle();
        const int outFd = out.handle();
        qint64 copied = 0;
        while (true) {
            const ssize_t n = ::copy_file_range(inFd, nullptr, outFd, nullptr, 1 << 30, 0);
            if (n > 0) {
                copied += n;
                continue;
            }
            if (n == 0)
                break;
            if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                break;
            throw VexaError(61,
                resTextOr(u"MSG_ERR_CANNOT_WRITE"_s, u"Cannot write %1: %2"_s)
                    .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
        }
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        while (true) {
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n < 0)
                throw VexaError(57,
                    resTextOr(u"MSG_ERR_CANNOT_READ"_s, u"Cannot read %1: %2"_s)
                        .arg(source, in.errorString()));
            if (n == 0)
                break;
            writeAll(out, buffer.constData(), n, target);
        }
        out.close();
        if (out.error() != QFileDevice::NoError)
            throw VexaError(61,
                resTextOr(u"MSG_ERR_CANNOT_WRITE"_s, u"Cannot write %1: %2"_s)
                    .arg(target, out.errorString()));
        std::error_code ec;
        std::filesystem::rename(partial.toStdString(), target.toStdString(), ec);
        if (ec)
            throw VexaError(61,
                resTextOr(u"MSG_ERR_CANNOT_WRITE"_s, u"Cannot write %1: %2"_s)
                    .arg(target, QString::fromStdString(ec.message())));
    } catch (...) {
        out.close();
        QFile::remove(partial);
        throw;
    }
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
}

int CountChar(const QString& text, QChar c)
{
    return static_cast<int>(text.count(c));
}

std::optional<QStringList> SelectFiles(QWidget* parent)
{
    FileDialogRequest request;
    request.parent = parent;
    request.filter = u"All Files (*)"_s;
    const QStringList files = fileDialogs().openFiles(request);
    // A cancelled dialog becomes "no value", so a caller that gets a list can count on at least
    // one file.
    if (files.isEmpty())
        return std::nullopt;
    return files;
}

void GetServerName(QString& server, quint16& port)
{
    try {
        auto connect = CreateObject<zididara2::IConnect>(classname::Connect);
        const Table details = connect->ConfigDetails();
        if (!details)
            return;
        for (int c = 0; c < details->columns(); ++c) {
            if (details->cell(0, c) == u"ServerName"_s) {
                server = details->cell(1, c);
                break;
            }
        }
        for (int c = 0; c < details->columns(); ++c) {
            if (details->cell(0, c) == u"PortNumber"_s) {
                bool ok = false;
                const QString value = details->cell(1, c).trimmed();
                const qlonglong n = value.toLongLong(&ok);
                if (!ok)
                    throw VexaError(errc::TypeMismatch,
                        resTextOr(u"MSG_PORT_NOT_A_NUMBER"_s, u"The port number \"%1\" is not a number."_s)
                            .arg(value));
                if (n < 1 || n > 65535)
                    throw VexaError(6,
                        resTextOr(
                            u"MSG_PORT_OUT_OF_RANGE"_s, u"The port number %1 is not between 1 and 65535."_s)
                            .arg(n));
                port = static_cast<quint16>(n);
                break;
            }
        }
    } catch (...) {
        showMessage(toVexaError(std::current_exception()).description,
            u"VexaImportWizard:clsImportStep3, GetServerName"_s, MsgIcon::Exclamation);
    }
}

} // namespace modGlobal
} // namespace vexa
