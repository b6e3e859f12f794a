#pragma once

namespace vexa {

// Each registers one group of this project's component implementations under their
// class names.
void registerHostComponents(); // components/host: workspace, connection, metadata, query engine, XML helper
void registerExportXmlComponent(); // components/sibling: VexaExportXml.IclsMain
void registerExportExcelComponent(); // components/sibling: VexaExportExcel.iclsExportExcel
void registerHttpAdapter(); // components/transfer: DornHttpAdapter
void registerFtpClient(); // components/transfer: DornFtpClient.VelmFtp

// The components with windows (criteria editor, query dialog); called by the program's
// main() and by the test main after registerCoreComponents().
void registerUiComponents();
void registerHostUiComponents(); // components/host/ui

} // namespace vexa
