#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace vexa::transfer {

// The user's netrc file, where the program reads the passwords it never stores: VEXA_NETRC
// when set, otherwise ~/.netrc.
QString netrcFile();

struct NetrcEntry {
    QString machine; // empty for "default"
    QString login;
    QString password;
};

// The entries of a netrc text: machine, default, login, password; macdef bodies skipped.
std::vector<NetrcEntry> parseNetrc(const QString& text);

// The password of the first entry for the host (any case) and login, or of a "default"
// entry with that login. Nothing when there is none; problem names a file that exists but
// cannot be read (or is larger than 1 MiB).
std::optional<QString> netrcPassword(const QString& host, const QString& login, QString& problem);

} // namespace vexa::transfer
