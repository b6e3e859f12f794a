/*
 * Starts libcurl and checks or encodes names before they enter a URL or a protocol command.
 */
#include "components/transfer/CurlSupport.h"

#include <QStringList>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace vexa::transfer {

void initCurl()
{
    // Threads that arrive during the first call wait until the set-up has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isPlainHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'.' || c == u'-' || c == u'_' || c == u':' || c == u'[' || c == u']';
        if (!ok)
            return false;
    }
    return true;
}

bool isSafeCommandArgument(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'\r') && !name.contains(u'\n') && !name.contains(QChar(0));
}

QByteArray encodedPath(const QString& folder)
{
    QByteArray out;
    const QStringList segments = folder.split(u'/');
    // Only the parts between slashes are encoded: "/a b/c" becomes "/a%20b/c", where the empty
    // first segment keeps the leading slash.
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            out += '/';
        out += QUrl::toPercentEncoding(segments[i]);
    }
    return out;
}

} // namespace vexa::transfer
