#include "components/Registrations.h"
#include "components/Registry.h"

namespace vexa {

void registerFtpClient()
{
}

} // namespace vexa
