#include "components/Registrations.h"
#include "components/Registry.h"

namespace vexa {

void registerExportXmlComponent()
{
}

} // namespace vexa
