#include "components/Registrations.h"
#include "components/Registry.h"

namespace vexa {

void registerHostComponents()
{
}

} // namespace vexa
