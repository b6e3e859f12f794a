/*
 * Finds the password for a host and login in the user's netrc file. netrcPassword reads the file
 * under a size limit and hands its text to parseNetrc, which walks the flat token list from
 * netrcTokens and attaches a login or password to the entry opened last. Order in the file
 * therefore matters: values before the first entry are dropped, and the first entry that fits
 * wins. Nothing is cached, so the file is read again at each lookup.
 */
#include "components/transfer/Netrc.h"

#include "foundation/XmlLimits.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace vexa::transfer {

namespace {

constexpr qint64 kMaxNetrcBytes = 1 << 20;

QStringList netrcTokens(const QString& text)
{
    QStringList tokens;
    const QStringList lines = text.split(u'\n');
    bool inMacro = false;
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (inMacro) {
            if (line.isEmpty())
                inMacro = false;
            continue;
        }
        qsizetype i = 0;
        while (i < rawLine.size()) {
            while (i < rawLine.size() && rawLine[i].isSpace())
                ++i;
            if (i >= rawLine.size())
                break;
            if (rawLine[i] == u'#' && tokens.isEmpty())
                break;
            QString token;
            if (rawLine[i] == u'"') {
                ++i;
                while (i < rawLine.size() && rawLine[i] != u'"') {
                    // A backslash inside quotes takes the next character literally, so an escaped
                    // quote does not end the token. A backslash at the very end of the line is
                    // kept.
                    if (rawLine[i] == u'\\' && i + 1 < rawLine.size())
                        ++i;
                    token += rawLine[i++];
                }
                ++i;
            } else {
                while (i < rawLine.size() && !rawLine[i].isSpace())
                    token += rawLine[i++];
            }
            tokens.append(token);
            if (token == u"macdef"_s) {
                inMacro = true;
                break;
            }
        }
    }
    return tokens;
}

} // namespace

QString netrcFile()
{
    const QString set = qEnvironmentVariable("VEXA_NETRC");
    return set.isEmpty() ? QDir::homePath() + u"/.netrc"_s : set;
}

std::vector<NetrcEntry> parseNetrc(const QString& text)
{
    std::vector<NetrcEntry> entries;
    const QStringList tokens = netrcTokens(text);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString& t = tokens[i];
        if (t == u"machine"_s && i + 1 < tokens.size()) {
            entries.push_back({tokens[++i], {}, {}});
        } else if (t == u"default"_s) {
            entries.push_back({});
        } else if ((t == u"login"_s || t == u"password"_s || t == u"account"_s) && i + 1 < tokens.size()) {
            // The value is consumed here whatever it says, so a password spelled "login" is not
            // taken for a keyword.
            const QString value = tokens[++i];
            if (entries.empty())
                continue;
            if (t == u"login"_s)
                entries.back().login = value;
            else if (t == u"password"_s)
                entries.back().password = value;
        }
    }
    return entries;
}

std::optional<QString> netrcPassword(const QString& host, const QString& login, QString& problem)
{
    const QString path = netrcFile();
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QString why;
    const std::optional<QByteArray> bytes = limits::readWholeFile(path, why, kMaxNetrcBytes);
    if (!bytes) {
        problem = u"the file %1 %2"_s.arg(path, why);
        return std::nullopt;
    }
    for (const NetrcEntry& e : parseNetrc(QString::fromUtf8(*bytes))) {
        // An empty machine fits any host. An entry without a password is passed over, so a later
        // one can still serve.
        if ((e.machine.isEmpty() || e.machine.compare(host, Qt::CaseInsensitive) == 0) && e.login == login
            && !e.password.isEmpty())
            return e.password;
    }
    return std::nullopt;
}

} // namespace vexa::transfer
