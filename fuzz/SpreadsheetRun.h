#pragma once

// One run of the spreadsheet component over an export XML and a configuration, as the
// package build calls it; every failure must be a VexaError.

#include "FuzzTarget.h"

#include "components/ClassNames.h"
#include "components/Registry.h"
#include "components/SiblingComponents.h"
#include "foundation/VexaError.h"

#include <QDir>

namespace vexa::fuzz {

inline void runSpreadsheet(const QString& exportPath, const QString& configPath)
{
    QString request
        = QStringLiteral("<EXCEL><USER_NAME>jmiller</USER_NAME><PACKAGE_ID>PKG-0815</PACKAGE_ID>"
                         "<PROJECT_ID>CONVEYOR-2027</PROJECT_ID><SPACE_TYPE>LIST</SPACE_TYPE>"
                         "<OBJECT_TYPE>ITEM</OBJECT_TYPE><SETUP_NAME>Customer release</SETUP_NAME>"
                         "<EXPORTED_LINKS></EXPORTED_LINKS></EXCEL>");
    try {
        auto excel = CreateObject<VexaExportExcel::iclsExportExcel>(classname::ExportExcel);
        excel->parseMain(exportPath, configPath, request, QStringLiteral(".xls"));
    } catch (const VexaError&) {
    }
    // The workbook beside the export is not needed again.
    QFile::remove(QFileInfo(exportPath).absolutePath() + QStringLiteral("/PKG-0815.xlsx"));
}

} // namespace vexa::fuzz
