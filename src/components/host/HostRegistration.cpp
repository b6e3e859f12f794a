/*
 * Ties the class names of the host components to factories that build them. The factories for
 * components with files call hostFolder() when they run, not at registration. Registering
 * therefore works without a host folder, and an unset or wrong one raises only when such a
 * component is created.
 */
#include "components/ClassNames.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "components/host/ActiveWorkspace.h"
#include "components/host/Connect.h"
#include "components/host/HostFolder.h"
#include "components/host/MetaData.h"
#include "components/host/QueryManager.h"
#include "components/host/XmlDocument.h"

namespace vexa {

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
    // The query engine alone; registerHostUiComponents() replaces it by the one with a dialog.
    registry.registerFactory(
        classname::QueryManager, [] { return std::make_unique<host::QueryManager>(host::hostFolder()); });
    // The one component here that takes no path: its file is named later, in load, so it can be
    // created without a host folder.
    registry.registerFactory(classname::XmlDocument, [] { return std::make_unique<host::XmlDocument>(); });
}

} // namespace vexa
