#pragma once

#include <QString>

namespace vexa {

// A member's log-in to a Trellis server for the recipients of one export. The password
// lives in memory only, for as long as the session that holds it.
struct TrellisLogin {
    QString memberName;
    QString password;
    QString projectId;
    QString serverName;
    quint16 port = 0;
    QString exportPath;

    bool loggedIn() const { return !memberName.isEmpty() && port != 0; }
    void clear() { *this = TrellisLogin(); }
};

} // namespace vexa
