/*
 * Answers connection queries from the parsed connection file and keeps the last reading for the
 * whole process. The constructor compares path, modification time and size with that reading and
 * either copies its tables and keys or calls read() and stores the outcome. Subscriptions are not
 * part of the reading, so a new object starts with none.
 */
#include "components/host/Connect.h"

#include "components/host/HostFolder.h"
#include "foundation/ProcessState.h"

#include <QFile>

#include <filesystem>
#include <mutex>

using namespace Qt::StringLiterals;

namespace vexa::host {

namespace {

// One finished parse together with the file state it belongs to; a reading counts only while path,
// time and size all match.
struct Reading {
    QString path;
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    QStringList acceptedKeys;
    Table connectionDetails;
    Table configDetails;
};

// Guards lastReading(). Hold it for as long as the returned reference is used, copying included,
// since another thread may replace the reading.
std::mutex& lastReadingMutex()
{
    static std::mutex m;
    return m;
}

std::optional<Reading>& lastReading()
{
    static std::optional<Reading> reading;
    return reading;
}

} // namespace

Connect::Connect(const QString& path)
{
    const std::filesystem::path file(QFile::encodeName(path).constData());
    // With error codes these calls do not throw. A file that cannot be examined skips the stored
    // reading and goes to read(), which reports the problem.
    std::error_code timeError;
    std::error_code sizeError;
    const auto modified = std::filesystem::last_write_time(file, timeError);
    const auto size = std::filesystem::file_size(file, sizeError);
    const bool known = !timeError && !sizeError;
    if (known) {
        std::lock_guard lock(lastReadingMutex());
        const std::optional<Reading>& last = lastReading();
        if (last && last->path == path && last->modified == modified && last->size == size) {
            m_acceptedKeys = last->acceptedKeys;
            m_connectionDetails = last->connectionDetails;
            m_configDetails = last->configDetails;
            return;
        }
    }
    // Parsing runs without the lock, so two threads may both parse and the later one's reading
    // stays. A raise here leaves the stored reading untouched.
    read(path);
    if (known) {
        std::lock_guard lock(lastReadingMutex());
        // Time and size were taken before parsing. If the file changes in between, the stored
        // state is the older one and the next creation parses again.
        lastReading() = Reading{path, modified, size, m_acceptedKeys, m_connectionDetails, m_configDetails};
    }
}

void Connect::read(const QString& path)
{
    const HostFile file = HostFile::load(path, "Connection");
    const pugi::xml_node root = file.root();
    file.onlyChildren(root, {u"Subscribers"_s, u"ConnectionDetails"_s, u"ConfigDetails"_s});

    if (const pugi::xml_node subscribers = root.child("Subscribers")) {
        file.onlyChildren(subscribers, {u"Subscriber"_s});
        for (pugi::xml_node s : subscribers.children("Subscriber"))
            m_acceptedKeys << file.attribute(s, "key");
    }

    // This element is required, with a user and a project; the full name may be empty. Without
    // Subscribers no key is accepted, and without settings the configuration table stays unset.
    const pugi::xml_node details = root.child("ConnectionDetails");
    if (!details)
        file.fail(
            resTextOr(u"MSG_HOST_CONN_NO_DETAILS"_s, u"lacks the element <Connection/ConnectionDetails>."_s));
    file.onlyChildren(details, {u"UserName"_s, u"FullName"_s, u"Project"_s});
    const QString user = file.text(details.child("UserName"));
    const QString project = file.text(details.child("Project"));
    if (user.isEmpty())
        file.fail(resTextOr(
            u"MSG_HOST_CONN_NO_USER"_s, u"names no user in <Connection/ConnectionDetails/UserName>."_s));
    if (project.isEmpty())
        file.fail(resTextOr(
            u"MSG_HOST_CONN_NO_PROJECT"_s, u"names no project in <Connection/ConnectionDetails/Project>."_s));
    m_connectionDetails = TableData::fromRows({{u"USER_NAME"_s, u"USER_FULL_NAME"_s, u"PROJECT_ID"_s},
        {user, file.text(details.child("FullName")), project}});

    if (const pugi::xml_node config = root.child("ConfigDetails")) {
        file.onlyChildren(config, {u"Setting"_s});
        QStringList names;
        QStringList values;
        for (pugi::xml_node setting : config.children("Setting")) {
            names << file.attribute(setting, "name");
            values << file.text(setting);
        }
        // Names form row 0 and values row 1, one column per setting in file order.
        if (!names.isEmpty())
            m_configDetails = TableData::fromRows({names, values});
    }
}

bool Connect::SubscribeToConnection(const QString& subscriberKey)
{
    if (!m_acceptedKeys.contains(subscriberKey))
        return false;
    m_subscribed.insert(subscriberKey);
    return true;
}

bool Connect::IsConnected(const QString& subscriberKey)
{
    return m_subscribed.contains(subscriberKey);
}

// The flag has no effect, and a key that is not subscribed is ignored.
void Connect::Disconnect(const QString& subscriberKey, bool)
{
    m_subscribed.remove(subscriberKey);
}

} // namespace vexa::host
