#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QDBusServiceWatcher;

namespace vexa {

class IclsExport;
class ExportObjectAdaptor;

// The automation server on the session bus. The bus name org.vexa.VexaExport carries the
// object /IclsExport, whose CreateExport makes one IclsExport object per call and returns
// its path (/IclsExport/1, /IclsExport/2, ...). Such an object offers
// ShowExportBySelected, ShowExportByRoots and Release (interface
// org.vexa.VexaExport.IclsExport) to the client that created it only. A client that leaves
// the bus without Release loses its objects as if it had released them.
class ExportServer : public QObject {
    Q_OBJECT
public:
    static const QString kServiceName;
    static const QString kFactoryPath;
    static const QString kFactoryInterface;
    static const QString kObjectInterface;

    explicit ExportServer(QDBusConnection connection, QObject* parent = nullptr);
    ~ExportServer() override;

    // Registers /IclsExport, then claims the bus name. False with the reason when either
    // fails (the name may belong to a running instance).
    bool start(QString& error);

    // The objects alive, for each client unique name.
    int objectCount() const { return static_cast<int>(m_objects.size()); }

    // Used by the adaptors.
    QString createObject(const QString& owner);
    void releaseObject(const QString& path);

private:
    void clientVanished(const QString& uniqueName);

    QDBusConnection m_connection;
    QDBusServiceWatcher* m_watcher = nullptr;
    std::map<QString, ExportObjectAdaptor*> m_objects;
    quint64 m_nextId = 1;
    bool m_nameClaimed = false;
};

} // namespace vexa
