#include "wizard/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must stand outside every namespace.
static void initVexaExportResources()
{
    Q_INIT_RESOURCE(vexaexport);
}

namespace vexa::wizard {

void initIconResources()
{
    static const bool done = (initVexaExportResources(), true);
    Q_UNUSED(done);
}

} // namespace vexa::wizard
