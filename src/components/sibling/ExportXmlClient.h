#pragma once

// VexaExportXml.IclsMain: the client of the application server's export service. It
// reaches the server that the host's connection names (modGlobal::GetServerName) and
// speaks the service's protocol (docs/server-protocol.md) through DornHttpAdapter.
//
// When the server does not answer: IGetSetups gives no names, IGetSetupData an empty
// list, IGetExportRequest no datasets and an empty server folder; IPackageExists and
// IGetLocationRequest raise a VexaError saying so, so the caller reports it rather than
// taking "no package" or "no location defined" for an answer.

#include "components/SiblingComponents.h"

namespace vexa {

class ExportXmlClient final : public VexaExportXml::IclsMain {
public:
    QStringList IGetSetups() override;
    KeyedList IGetSetupData(QString& setupName) override;
    bool IPackageExists(const QString& packageName, QString& userName) override;
    KeyedList IGetExportRequest(const QString& reserved, const QString& packageName, const QString& setupName,
        const QString& spaceType, const QString& objectType, const QString& effectiveDate,
        const Table& objects, const KeyedList& formats, const QString& requestXml, const KeyedList& fileTypes,
        QString& serverFolder) override;
    KeyedList IGetLocationRequest(QString& locationsXml) override;

    // The export request text. Column 0 of rows 1.. of the object table arrives
    // XML-escaped and goes in as it is; every other value is escaped here.
    static QString BuildExportRequest(const QString& reserved, const QString& userName,
        const QString& project, const QString& packageName, const QString& setupName,
        const QString& spaceType, const QString& objectType, const QString& effectiveDate,
        const Table& objects, const KeyedList& formats, const QString& requestXml,
        const KeyedList& fileTypes);
};

} // namespace vexa
