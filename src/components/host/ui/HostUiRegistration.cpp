/*
 * Registers factories for two dialog-backed host components, so that the registry can create them
 * on demand.
 */
#include "components/ClassNames.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "components/host/HostFolder.h"
#include "components/host/ui/BomCriteria.h"
#include "components/host/ui/QueryDialog.h"

namespace vexa {

void registerHostUiComponents()
{
    Registry::instance().registerFactory(
        classname::BomCriteria, [] { return std::make_unique<host::BomCriteria>(); });
    // hostFolder() is called inside the factory, so the folder is looked up at each creation, not
    // at registration.
    Registry::instance().registerFactory(classname::QueryManager,
        [] { return std::make_unique<host::QueryDialogManager>(host::hostFolder()); });
}

} // namespace vexa
