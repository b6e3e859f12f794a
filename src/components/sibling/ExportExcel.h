#pragma once

#include "components/SiblingComponents.h"

namespace vexa::sibling {

// VexaExportExcel.iclsExportExcel on libxlsxwriter. The configuration file (the export
// directory's VexaExportExcel.xml) says which object and link elements of the export
// become sheets and which of their attributes become columns; every sheet starts with a
// header block of request values (user, package, project, setup).
//
// The workbook is "<PACKAGE_ID>.xlsx" beside the export XML: the extension ".xls" that
// callers pass names the spreadsheet family, and an Office Open XML workbook is what a
// maintained library can write. Cell values are the attribute texts exactly as the
// export holds them (already in the user's regional forms). Rows stream to disk
// (constant-memory mode) and the file appears under its name only when complete.
class ExportExcel final : public VexaExportExcel::iclsExportExcel {
public:
    static constexpr char kWorkbookExtension[] = ".xlsx";

    // Raises with a description naming the file and the fault for a missing or malformed
    // export XML, configuration or request, and when the workbook cannot be written. The
    // request is read, not changed.
    void parseMain(const QString& formattedXmlPath, const QString& configPath, QString& request,
        const QString& extension) override;
};

} // namespace vexa::sibling
