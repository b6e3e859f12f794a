// The spreadsheet configuration (VexaExportExcel.xml) over the export of the tests.
#include "SpreadsheetRun.h"

using namespace Qt::StringLiterals;

VEXA_FUZZ_TARGET(spreadsheet_config)
{
    static const QString exportPath = vexa::fuzz::writeScratch(
        u"config-run/Formated.xml"_s, vexa::fuzz::fixture(u"components/excel/Formated.xml"_s));
    const QString config
        = vexa::fuzz::writeScratch(u"config-run/VexaExportExcel.xml"_s, vexa::fuzz::bytesOf(data, size));
    vexa::fuzz::runSpreadsheet(exportPath, config);
    return 0;
}
