#pragma once

// What the libcurl transfers (HTTP, FTP, SFTP) share: the library's one-time set-up and the
// checks that keep outside names from changing what a URL or a command means.

#include <QByteArray>
#include <QString>

namespace vexa::transfer {

// curl_global_init, once per process, before the first handle.
void initCurl();

// Host names, IPv4 and bracketed IPv6 addresses, each with an optional port. Anything
// else (an "@" or a "/" above all) would change which server the URL names.
bool isPlainHost(const QString& host);

// A name that can stand in a protocol command: not empty, no line break, no NUL.
bool isSafeCommandArgument(const QString& name);

// A "/"-separated folder with each segment percent-encoded, for the path of a URL.
QByteArray encodedPath(const QString& folder);

} // namespace vexa::transfer
