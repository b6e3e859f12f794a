// The host folder's MetaData.xml.
#include "HostFileCheck.h"

#include "components/host/MetaData.h"

VEXA_FUZZ_TARGET(host_metadata)
{
    // Construction alone is the test: the file is accepted or refused with a VexaError.
    vexa::fuzz::readHostFile(QStringLiteral("MetaData.xml"), data, size,
        [](const QString& path) { vexa::host::MetaData metaData(path); });
    return 0;
}
