/*
 * Hands the registry a factory under classname::HttpAdapter; each call of it builds a new,
 * separately owned HttpAdapter.
 */
#include "components/ClassNames.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "components/transfer/HttpAdapter.h"

namespace vexa {

void registerHttpAdapter()
{
    Registry::instance().registerFactory(
        classname::HttpAdapter, [] { return std::make_unique<HttpAdapter>(); });
}

} // namespace vexa
