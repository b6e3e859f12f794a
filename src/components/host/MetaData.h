#pragma once

#include "components/HostComponents.h"

#include <QHash>
#include <QString>

#include <vector>

namespace vexa::host {

// velmmetadata2.IMetaData over <host folder>/MetaData.xml, read once at creation. Names
// are compared exactly.
class MetaData final : public velmmetadata2::IMetaData {
public:
    static constexpr char kFileName[] = "MetaData.xml";

    struct Link {
        QString name;
        QString title;
    };

    // Raises when the file is missing or malformed.
    explicit MetaData(const QString& path);

    // False for link types and for names the metadata does not know.
    bool IsPdmObject(const QString& objectType) override;
    // Raise the program's error number for an unknown object type, link or field.
    QString GetLinkTitle(const QString& objectType, const QString& linkName) override;
    // The host keeps one physical name per field, so the flag does not change the answer.
    QString GetTovakField(const QString& objectType, const QString& logicalField, bool flag) override;

    // The link types of an object type in the file's order; empty for an unknown type.
    std::vector<Link> linkTypes(const QString& objectType) const;

private:
    struct ObjectType {
        QHash<QString, QString> fields;
        std::vector<Link> links;
    };
    const ObjectType& objectType(const QString& name) const;

    QString m_path;
    QHash<QString, ObjectType> m_types;
};

} // namespace vexa::host
