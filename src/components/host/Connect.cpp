/*
 * Answers connection queries from one XML file and keeps the current subscriptions in memory. The
 * constructor reads the accepted subscriber keys, the required connection details and the optional
 * settings. After that, subscribing and disconnecting change just the set of subscribed keys,
 * while the accepted keys and both tables stay as read.
 */
#include "components/host/Connect.h"

#include "components/host/HostFolder.h"

using namespace Qt::StringLiterals;

namespace vexa::host {

Connect::Connect(const QString& path)
{
    const HostFile file = HostFile::load(path, "Connection");
    const pugi::xml_node root = file.root();
    file.onlyChildren(root, {u"Subscribers"_s, u"ConnectionDetails"_s, u"ConfigDetails"_s});

    // Without this element no key is accepted, and each later subscription is refused.
    if (const pugi::xml_node subscribers = root.child("Subscribers")) {
        file.onlyChildren(subscribers, {u"Subscriber"_s});
        for (pugi::xml_node s : subscribers.children("Subscriber"))
            m_acceptedKeys << file.attribute(s, "key");
    }

    const pugi::xml_node details = root.child("ConnectionDetails");
    if (!details)
        file.fail(u"lacks the element <Connection/ConnectionDetails>."_s);
    file.onlyChildren(details, {u"UserName"_s, u"FullName"_s, u"Project"_s});
    const QString user = file.text(details.child("UserName"));
    const QString project = file.text(details.child("Project"));
    if (user.isEmpty())
        file.fail(u"names no user in <Connection/ConnectionDetails/UserName>."_s);
    if (project.isEmpty())
        file.fail(u"names no project in <Connection/ConnectionDetails/Project>."_s);
    // User and project were checked above; the full name may be empty.
    m_connectionDetails = TableData::fromRows({{u"USER_NAME"_s, u"USER_FULL_NAME"_s, u"PROJECT_ID"_s},
        {user, file.text(details.child("FullName")), project}});

    if (const pugi::xml_node config = root.child("ConfigDetails")) {
        file.onlyChildren(config, {u"Setting"_s});
        QStringList names;
        QStringList values;
        // Name and value are added in pairs, so both table rows have the same length and a setting
        // keeps its column.
        for (pugi::xml_node setting : config.children("Setting")) {
            names << file.attribute(setting, "name");
            values << file.text(setting);
        }
        // With no settings the table stays null instead of becoming one without columns.
        if (!names.isEmpty())
            m_configDetails = TableData::fromRows({names, values});
    }
}

bool Connect::SubscribeToConnection(const QString& subscriberKey)
{
    if (!m_acceptedKeys.contains(subscriberKey))
        return false;
    // Subscribing again with the same key changes nothing and still gives true.
    m_subscribed.insert(subscriberKey);
    return true;
}

bool Connect::IsConnected(const QString& subscriberKey)
{
    return m_subscribed.contains(subscriberKey);
}

void Connect::Disconnect(const QString& subscriberKey, bool)
{
    // A key that is not subscribed is ignored. The key stays accepted, so it can subscribe again
    // later.
    m_subscribed.remove(subscriberKey);
}

} // namespace vexa::host
