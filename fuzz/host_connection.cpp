// The host folder's Connection.xml.
#include "HostFileCheck.h"

#include "components/host/Connect.h"

VEXA_FUZZ_TARGET(host_connection)
{
    // Both tables are fetched inside the callback, so a VexaError from either call must name the
    // file too.
    vexa::fuzz::readHostFile(QStringLiteral("Connection.xml"), data, size, [](const QString& path) {
        vexa::host::Connect connect(path);
        vexa::fuzz::checkTable(connect.ConnectionDetails());
        vexa::fuzz::checkTable(connect.ConfigDetails());
    });
    return 0;
}
