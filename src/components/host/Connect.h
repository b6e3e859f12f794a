#pragma once

#include "components/HostComponents.h"

#include <QSet>

namespace vexa::host {

// zididara2.IConnect over <host folder>/Connection.xml, read at creation. A build creates
// one for each of its transfers: the file is parsed again only when it changed (its
// modification time or size), otherwise the last reading of it is taken. The subscriptions
// live in the object: a key is connected from an accepted SubscribeToConnection until its
// Disconnect.
class Connect final : public zididara2::IConnect {
public:
    static constexpr char kFileName[] = "Connection.xml";

    // Raises when the file is missing or malformed.
    explicit Connect(const QString& path);

    // True when the file lists the key as an accepted subscriber.
    bool SubscribeToConnection(const QString& subscriberKey) override;
    bool IsConnected(const QString& subscriberKey) override;
    void Disconnect(const QString& subscriberKey, bool flag) override;
    // Row 0 "USER_NAME", "USER_FULL_NAME", "PROJECT_ID"; row 1 their values.
    Table ConnectionDetails() override { return m_connectionDetails; }
    Table ConfigDetails() override { return m_configDetails; }

private:
    void read(const QString& path);

    QStringList m_acceptedKeys;
    QSet<QString> m_subscribed;
    Table m_connectionDetails;
    Table m_configDetails;
};

} // namespace vexa::host
