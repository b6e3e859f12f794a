/*
 * Registers a factory under classname::FtpClient, so the registry can build a new client on
 * request.
 */
#include "components/ClassNames.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "components/transfer/FtpClient.h"

namespace vexa {

void registerFtpClient()
{
    Registry::instance().registerFactory(classname::FtpClient, [] { return std::make_unique<FtpClient>(); });
}

} // namespace vexa
