#include "components/Registrations.h"
#include "components/Registry.h"

namespace vexa {

void registerUiComponents()
{
}

} // namespace vexa
