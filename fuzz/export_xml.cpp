// An export XML of the application server: loaded by the host's XML helper as the
// regional formatting does, and made into a workbook with the configuration of the tests.
#include "SpreadsheetRun.h"

#include "foundation/clsXmlWrapper.h"

using namespace Qt::StringLiterals;

VEXA_FUZZ_TARGET(export_xml)
{
    static const QString config = vexa::fuzz::writeScratch(
        u"export-run/VexaExportExcel.xml"_s, vexa::fuzz::fixture(u"components/excel/VexaExportExcel.xml"_s));
    const QString exportPath
        = vexa::fuzz::writeScratch(u"export-run/Formated.xml"_s, vexa::fuzz::bytesOf(data, size));
    {
        vexa::clsXmlWrapper xml;
        QString errorText;
        if (xml.LoadXmlFile(exportPath, errorText)) {
            (void)xml.SelectNodes(u"//Root_Element"_s).size();
        } else {
            vexa::fuzz::check(!errorText.isEmpty(), "an export XML refused without a reason");
        }
    }
    vexa::fuzz::runSpreadsheet(exportPath, config);
    return 0;
}
