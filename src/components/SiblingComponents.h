#pragma once

// The program's sibling components: the export service client and the spreadsheet
// writer. In/out arguments are non-const references.

#include "components/Registry.h"
#include "foundation/Types.h"

#include <QString>
#include <QStringList>

namespace vexa::VexaExportXml {

class IclsMain : public IComponent {
public:
    // Setup names; empty when there are none.
    virtual QStringList IGetSetups() = 0;
    // At least "Formats" (position i: a keyed list with "Value" = "true"/"false" for format
    // check box i-1) and "FileTypes" (keyed lists with "FileType" and "Value"); an empty
    // list when the server did not answer.
    virtual KeyedList IGetSetupData(QString& setupName) = 0;
    virtual bool IPackageExists(const QString& packageName, QString& userName) = 0;
    // The dataset entries (keyed lists with "NAME"); serverFolder comes back as the server
    // folder holding "Export.xml" and "datasets", empty on failure.
    virtual KeyedList IGetExportRequest(const QString& reserved, const QString& packageName,
        const QString& setupName, const QString& spaceType, const QString& objectType,
        const QString& effectiveDate, const Table& objects, const KeyedList& formats,
        const QString& requestXml, const KeyedList& fileTypes, QString& serverFolder)
        = 0;
    // Fills locationsXml (location elements at "//xml/location") and returns one keyed
    // list per location: "Type", "Desc", and as element 4 a keyed list with "Path" (a
    // network shared directory) or "URL". Empty when no location is defined.
    virtual KeyedList IGetLocationRequest(QString& locationsXml) = 0;
};

} // namespace vexa::VexaExportXml

namespace vexa::VexaExportExcel {

class iclsExportExcel : public IComponent {
public:
    // Writes the workbook into the folder of formattedXmlPath.
    virtual void parseMain(const QString& formattedXmlPath, const QString& configPath, QString& request,
        const QString& extension)
        = 0;
};

} // namespace vexa::VexaExportExcel
