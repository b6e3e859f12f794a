/*
 * Serves export sessions to other programs over D-Bus. A factory object passes CreateExport calls
 * to ExportServer::createObject, which registers a new adaptor on its own path and records the
 * caller as its owner. Adaptors are children of the server and call back into it, while m_objects
 * lists those still registered. An object leaves through Release, through its owner disappearing
 * or with the server. Clients can find the factory by name only after start() has succeeded.
 */
#include "session/ui/ExportServer.h"

#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "session/ui/IclsExport.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

using namespace Qt::StringLiterals;

namespace vexa {

const QString ExportServer::kServiceName = u"org.vexa.VexaExport"_s;
const QString ExportServer::kFactoryPath = u"/IclsExport"_s;
// Both interface names are repeated as literals in the Q_CLASSINFO lines below, so a change has to
// be made in both places.
const QString ExportServer::kFactoryInterface = u"org.vexa.VexaExport.Factory"_s;
const QString ExportServer::kObjectInterface = u"org.vexa.VexaExport.IclsExport"_s;

namespace {

const QString kErrorCreate = u"org.vexa.VexaExport.Error.CannotCreate"_s;

QString objectNotRegistered(const QString& path)
{
    return resTextOr(u"MSG_BUS_OBJECT"_s, u"The object %1 cannot be registered on the session bus."_s)
        .arg(path);
}

} // namespace

// /IclsExport: creates the objects.
class ExportFactoryAdaptor : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vexa.VexaExport.Factory")
public:
    explicit ExportFactoryAdaptor(ExportServer& server)
        : QObject(&server)
        , m_server(server)
    {
    }

public slots:
    QDBusObjectPath CreateExport()
    {
        try {
            return QDBusObjectPath(m_server.createObject(message().service()));
        } catch (...) {
            // Once an error reply is sent, Qt ignores the slot's return value, so the empty path
            // never reaches the client.
            sendErrorReply(kErrorCreate, toVexaError(std::current_exception()).description);
            return {};
        }
    }

private:
    ExportServer& m_server;
};

// /IclsExport/<n>: one IclsExport object, answering its creator only.
class ExportObjectAdaptor : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vexa.VexaExport.IclsExport")
public:
    ExportObjectAdaptor(ExportServer& server, QString path, QString owner, std::shared_ptr<IclsExport> object)
        : QObject(&server)
        , m_server(server)
        , m_path(std::move(path))
        , m_owner(std::move(owner))
        , m_object(std::move(object))
    {
    }

    const QString& owner() const { return m_owner; }
    // Drops the object; it ends once no running call uses it any more.
    void drop() { m_object.reset(); }

public slots:
    void ShowExportBySelected()
    {
        // The local shared_ptr keeps the object alive until the call returns, even if drop() runs
        // meanwhile.
        if (const auto object = objectForCaller())
            object->ShowExportBySelected();
    }
    void ShowExportByRoots()
    {
        if (const auto object = objectForCaller())
            object->ShowExportByRoots();
    }
    void Release()
    {
        if (objectForCaller())
            m_server.releaseObject(m_path);
    }

private:
    // A null result means the error reply has already been sent, so the slots just do nothing. The
    // owner test compares the sender's unique bus name and applies only to calls that came over
    // D-Bus.
    std::shared_ptr<IclsExport> objectForCaller()
    {
        if (calledFromDBus() && message().service() != m_owner) {
            sendErrorReply(QDBusError::AccessDenied, u"%1 belongs to another client."_s.arg(m_path));
            return {};
        }
        if (!m_object)
            sendErrorReply(QDBusError::UnknownObject, u"%1 has been released."_s.arg(m_path));
        return m_object;
    }

    ExportServer& m_server;
    QString m_path;
    QString m_owner;
    std::shared_ptr<IclsExport> m_object;
};

ExportServer::ExportServer(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(m_connection);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &ExportServer::clientVanished);
}

// Adaptors are only dropped here; as children they are deleted later by the QObject destructor.
ExportServer::~ExportServer()
{
    for (auto& [path, adaptor] : m_objects) {
        m_connection.unregisterObject(path);
        adaptor->drop();
    }
    m_objects.clear();
    m_connection.unregisterObject(kFactoryPath);
    if (m_nameClaimed)
        m_connection.unregisterService(kServiceName);
}

bool ExportServer::start(QString& error)
{
    if (!m_connection.isConnected()) {
        error = resTextOr(u"MSG_BUS_MISSING"_s, u"There is no session bus: %1"_s)
                    .arg(m_connection.lastError().message());
        return false;
    }
    // The object is there before the name, so a call that started the program finds it.
    if (!m_connection.registerObject(
            kFactoryPath, new ExportFactoryAdaptor(*this), QDBusConnection::ExportAllSlots)) {
        error = objectNotRegistered(kFactoryPath);
        return false;
    }
    if (!m_connection.registerService(kServiceName)) {
        error = resTextOr(u"MSG_BUS_NAME"_s, u"The bus name %1 cannot be claimed: %2"_s)
                    .arg(kServiceName, m_connection.lastError().message());
        // Frees the path again, because a later start() could not register the factory on an
        // occupied one.
        m_connection.unregisterObject(kFactoryPath);
        return false;
    }
    m_nameClaimed = true;
    return true;
}

QString ExportServer::createObject(const QString& owner)
{
    // Creating the session subscribes to the host connection; a refusal ends the process
    // inside this call.
    auto object = std::make_shared<IclsExport>();
    // Numbers are never reused: if registering /IclsExport/2 fails, the next attempt uses
    // /IclsExport/3.
    const QString path = kFactoryPath + u'/' + QString::number(m_nextId++);
    auto* adaptor = new ExportObjectAdaptor(*this, path, owner, std::move(object));
    if (!m_connection.registerObject(path, adaptor, QDBusConnection::ExportAllSlots)) {
        // The adaptor holds the only reference and is not yet in m_objects, so dropping it ends
        // the object before CreateExport turns the exception into an error reply.
        adaptor->drop();
        adaptor->deleteLater();
        throw VexaError(kVexaErrorNumber, objectNotRegistered(path));
    }
    m_objects.emplace(path, adaptor);
    // One watch serves all objects of a client, however many it creates.
    if (!owner.isEmpty() && !m_watcher->watchedServices().contains(owner)) {
        m_watcher->addWatchedService(owner);
        // A client that left before the watch began would never be reported.
        if (!m_connection.interface()->isServiceRegistered(owner).value())
            QMetaObject::invokeMethod(
                this, [this, owner] { clientVanished(owner); }, Qt::QueuedConnection);
    }
    return path;
}

void ExportServer::releaseObject(const QString& path)
{
    const auto it = m_objects.find(path);
    if (it == m_objects.end())
        return;
    ExportObjectAdaptor* adaptor = it->second;
    m_objects.erase(it);
    m_connection.unregisterObject(path);
    const QString owner = adaptor->owner();
    adaptor->drop();
    // Deletion must wait for the event loop: Release runs inside this adaptor, and path then
    // refers to its m_path.
    adaptor->deleteLater();

    // The released object is already erased, so only the others count: a client holding /1 and /2
    // stays watched after releasing /1 and is unwatched after /2.
    bool ownerHasMore = false;
    for (const auto& [p, a] : m_objects)
        ownerHasMore = ownerHasMore || a->owner() == owner;
    if (!ownerHasMore)
        m_watcher->removeWatchedService(owner);
}

void ExportServer::clientVanished(const QString& uniqueName)
{
    // Paths are collected first because releaseObject erases from m_objects, which would
    // invalidate the loop's iterator.
    QStringList paths;
    for (const auto& [path, adaptor] : m_objects)
        if (adaptor->owner() == uniqueName)
            paths << path;
    for (const QString& path : paths)
        releaseObject(path);
    // The last releaseObject normally did this already; repeating it has no effect, and it covers
    // a client with no objects left.
    m_watcher->removeWatchedService(uniqueName);
}

} // namespace vexa

#include "ExportServer.moc"
