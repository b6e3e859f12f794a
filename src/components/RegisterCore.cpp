/*
 * Fills the component registry with the five groups that need no windows, one call per group.
 */
#include "components/Registrations.h"
#include "components/Registry.h"

namespace vexa {

void registerCoreComponents()
{
    registerHostComponents();
    registerExportXmlComponent();
    registerExportExcelComponent();
    registerHttpAdapter();
    registerFtpClient();
}

} // namespace vexa
