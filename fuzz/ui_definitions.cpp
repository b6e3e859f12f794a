// The host client's ui_def.xml, read by the metadata wrapper.
#include "FuzzTarget.h"

#include "foundation/VexaError.h"
#include "foundation/clsUI_DefWrapper.h"

using namespace Qt::StringLiterals;

VEXA_FUZZ_TARGET(ui_definitions)
{
    static const bool home = qputenv("VELM_CLIENT_RESOURCE_HOME", vexa::fuzz::scratchDir().toLocal8Bit());
    vexa::fuzz::check(home, "VELM_CLIENT_RESOURCE_HOME cannot be set");
    vexa::fuzz::writeScratch(u"config/download/ui_def.xml"_s, vexa::fuzz::bytesOf(data, size));
    try {
        vexa::clsUI_DefWrapper definitions;
        (void)definitions.GetUIAttributeValue(u"ITEM"_s, u"ITEM.NAME"_s, u"LABEL"_s);
        (void)definitions.GetLinkAttributeValuesCol(u"ITEM"_s, u"BOM"_s, u"BOM.QTY"_s);
    } catch (const vexa::VexaError&) {
        // A file that does not load raises, as the program expects.
    }
    return 0;
}
