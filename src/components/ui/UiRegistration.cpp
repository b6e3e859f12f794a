/*
 * Passes the registration of UI components on to registerHostUiComponents and does nothing else
 * itself.
 */
#include "components/Registrations.h"

namespace vexa {

void registerUiComponents()
{
    registerHostUiComponents();
}

} // namespace vexa
