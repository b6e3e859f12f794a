/*
 * Registers a factory under classname::ExportXml, so that each request to the registry's factory
 * makes a new ExportXmlClient.
 */
#include "components/ClassNames.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "components/sibling/ExportXmlClient.h"

namespace vexa {

void registerExportXmlComponent()
{
    Registry::instance().registerFactory(
        classname::ExportXml, [] { return std::make_unique<ExportXmlClient>(); });
}

} // namespace vexa
