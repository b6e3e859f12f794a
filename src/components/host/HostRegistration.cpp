#include "components/ClassNames.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "components/host/ActiveWorkspace.h"
#include "components/host/Connect.h"
#include "components/host/HostFolder.h"
#include "components/host/MetaData.h"
#include "components/host/XmlDocument.h"

namespace vexa {

// The query manager (velmQuery.IQueryManager) is not registered here: a host that offers
// one links its own factory.
void registerHostComponents()
{
    Registry& registry = Registry::instance();
    registry.registerFactory(classname::ActiveWorkspace, [] {
        return std::make_unique<host::ActiveWorkspace>(
            host::hostFolder() + QLatin1StringView(host::ActiveWorkspace::kFileName));
    });
    registry.registerFactory(classname::Connect, [] {
        return std::make_unique<host::Connect>(
            host::hostFolder() + QLatin1StringView(host::Connect::kFileName));
    });
    registry.registerFactory(classname::MetaData, [] {
        return std::make_unique<host::MetaData>(
            host::hostFolder() + QLatin1StringView(host::MetaData::kFileName));
    });
    registry.registerFactory(classname::XmlDocument, [] { return std::make_unique<host::XmlDocument>(); });
}

} // namespace vexa
