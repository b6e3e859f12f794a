#include "components/Registrations.h"
#include "distribution/ui/frmDistribution.h"
#include "mail/ui/frmSelectNames.h"

namespace vexa {

void registerUiComponents()
{
    registerHostUiComponents();
    // The questions the work of a package asks through the windows of this library.
    installSizeLimitDialog();
    installSelectNamesDialog();
}

} // namespace vexa
