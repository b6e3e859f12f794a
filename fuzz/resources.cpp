// A resource file (VexaExportResources.xml) loaded at start.
#include "FuzzTarget.h"

#include "foundation/ProcessState.h"
#include "foundation/modResources.h"

using namespace Qt::StringLiterals;

VEXA_FUZZ_TARGET(resources)
{
    // The state is reset before loading so that no earlier input shows through, and again
    // afterwards so that the path set here does not linger.
    vexa::resetProcessState();
    vexa::processState().resourceFilePath
        = vexa::fuzz::writeScratch(u"VexaExportResources.xml"_s, vexa::fuzz::bytesOf(data, size));
    vexa::modResources::LoadResources();
    vexa::resetProcessState();
    return 0;
}
