#include "components/Registrations.h"
#include "components/Registry.h"

namespace vexa {

void registerExportExcelComponent()
{
}

} // namespace vexa
