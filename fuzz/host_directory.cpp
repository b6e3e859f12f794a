// The host folder's Directory.xml of users, groups and partners, read with the metadata
// of the query fixtures.
#include "HostFileCheck.h"

#include "components/host/Directory.h"
#include "components/host/MetaData.h"

VEXA_FUZZ_TARGET(host_directory)
{
    static const QString metaDataPath = vexa::fuzz::writeScratch(
        QStringLiteral("host/MetaData.xml"), vexa::fuzz::fixture(QStringLiteral("query/host/MetaData.xml")));
    static vexa::host::MetaData metaData(metaDataPath);
    vexa::fuzz::readHostFile(QStringLiteral("Directory.xml"), data, size,
        [](const QString& path) { vexa::host::Directory directory(path, metaData); });
    return 0;
}
