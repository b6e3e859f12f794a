#pragma once

// The reference server in-process with a Trellis membership of five, for the Trellis,
// distribution and wizard tests. The members file is written here with real password
// hashes (few iterations, to keep the tests quick); the projects come from
// tests/data/trellis/server: P-CONV (Anna Berg, Ben Okafor, Cleo Duarte, Dan Weiss) and
// P-TENS (Eve Laurent, Cleo Duarte, Anna Berg).

#include "support/ServerFixture.h"

#include <QString>

#include <memory>

namespace vexa::test {

struct TrellisMember {
    const char* name;
    const char* password;
    const char* folder;
};

// Anna's password holds a double quote and an ampersand.
inline constexpr TrellisMember kAnna{"Anna Berg", "pa\"ss&word", "trellis/exports/anna/"};
inline constexpr TrellisMember kBen{"Ben Okafor", "ben-2024", "trellis/exports/ben/"};
inline constexpr TrellisMember kEve{"Eve Laurent", "eve-2024", "trellis/exports/eve/"};

class TrellisServerFixture {
public:
    explicit TrellisServerFixture(const server::AppServer::Tls* tls = nullptr);

    ServerFixture& fixture() { return *m_server; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_server->port(); }
    // The recorded publications, oldest first, as their file texts.
    QStringList publications() const;
    // Places a package into a member's export folder the way the distribution's upload does.
    void uploadPackage(const TrellisMember& member, const QString& fileName);

private:
    std::unique_ptr<ServerFixture> m_server;
};

} // namespace vexa::test
