/*
 * Registers a factory under classname::ExportExcel that builds a new sibling::ExportExcel each
 * time the registry calls it.
 */
#include "components/ClassNames.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "components/sibling/ExportExcel.h"

namespace vexa {

void registerExportExcelComponent()
{
    Registry::instance().registerFactory(
        classname::ExportExcel, [] { return std::make_unique<sibling::ExportExcel>(); });
}

} // namespace vexa
