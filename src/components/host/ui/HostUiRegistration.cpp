#include "components/ClassNames.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "components/host/ui/BomCriteria.h"

namespace vexa {

void registerHostUiComponents()
{
    Registry::instance().registerFactory(
        classname::BomCriteria, [] { return std::make_unique<host::BomCriteria>(); });
}

} // namespace vexa
