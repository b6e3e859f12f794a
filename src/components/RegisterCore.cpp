#include "components/Registrations.h"
#include "components/Registry.h"

namespace vexa {

void registerCoreComponents()
{
    registerHostComponents();
    registerSiblingComponents();
    registerTransferComponents();
}

} // namespace vexa
