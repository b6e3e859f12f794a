/*
 * Keeps the component class names in one place as QString constants; being inline, each is a
 * single object shared by the source files that include it.
 */
#pragma once

#include <QString>

namespace vexa::classname {

// The class names under which the program creates its outside components.
inline const QString ActiveWorkspace = QStringLiteral("velm.IActiveWorkspace");
inline const QString Connect = QStringLiteral("zididara2.IConnect");
inline const QString MetaData = QStringLiteral("velmmetadata2.IMetaData");
inline const QString QueryManager = QStringLiteral("velmQuery.IQueryManager");
inline const QString BomCriteria = QStringLiteral("velmbomcriteria.clsBomCriteria");
inline const QString XmlDocument = QStringLiteral("velmxml.XmlDocument");
inline const QString ExportXml = QStringLiteral("VexaExportXml.IclsMain");
inline const QString ExportExcel = QStringLiteral("VexaExportExcel.iclsExportExcel");
// The one name without a dotted prefix, so code can't count on splitting a name at a dot.
inline const QString HttpAdapter = QStringLiteral("DornHttpAdapter");
inline const QString FtpClient = QStringLiteral("DornFtpClient.VelmFtp");

} // namespace vexa::classname
