#include "components/host/MetaData.h"

#include "components/host/HostFolder.h"
#include "foundation/ProcessState.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa::host {

MetaData::MetaData(const QString& path)
    : m_path(path)
{
    const HostFile file = HostFile::load(path, "MetaData");
    const pugi::xml_node root = file.root();
    file.onlyChildren(root, {u"ObjectType"_s});
    for (pugi::xml_node typeNode : root.children("ObjectType")) {
        const QString typeName = file.attribute(typeNode, "name");
        if (m_types.contains(typeName))
            file.fail(resTextOr(u"MSG_HOST_META_TYPE_TWICE"_s, u"defines the object type \"%1\" twice."_s)
                          .arg(typeName));
        file.onlyChildren(typeNode, {u"Field"_s, u"Link"_s});
        ObjectType type;
        for (pugi::xml_node field : typeNode.children("Field")) {
            const QString logical = file.attribute(field, "logical");
            if (type.fields.contains(logical))
                file.fail(
                    resTextOr(u"MSG_HOST_META_FIELD_TWICE"_s, u"defines the field \"%1\" of \"%2\" twice."_s)
                        .arg(logical, typeName));
            type.fields.insert(logical, file.attribute(field, "physical"));
        }
        for (pugi::xml_node linkNode : typeNode.children("Link")) {
            Link link{file.attribute(linkNode, "name"), file.attribute(linkNode, "title")};
            if (std::any_of(
                    type.links.begin(), type.links.end(), [&](const Link& l) { return l.name == link.name; }))
                file.fail(
                    resTextOr(u"MSG_HOST_META_LINK_TWICE"_s, u"defines the link \"%1\" of \"%2\" twice."_s)
                        .arg(link.name, typeName));
            type.links.push_back(std::move(link));
        }
        m_types.insert(typeName, std::move(type));
    }
}

const MetaData::ObjectType& MetaData::objectType(const QString& name) const
{
    const auto it = m_types.constFind(name);
    if (it == m_types.constEnd())
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_HOST_META_NO_TYPE"_s, u"The host metadata \"%1\" knows no object type \"%2\"."_s)
                .arg(m_path, name));
    return *it;
}

bool MetaData::IsPdmObject(const QString& objectType)
{
    return m_types.contains(objectType);
}

QString MetaData::GetLinkTitle(const QString& objectType, const QString& linkName)
{
    for (const Link& link : this->objectType(objectType).links)
        if (link.name == linkName)
            return link.title;
    throw VexaError(kVexaErrorNumber,
        resTextOr(u"MSG_HOST_META_NO_LINK"_s,
            u"The host metadata \"%1\" knows no link \"%2\" of the object type \"%3\"."_s)
            .arg(m_path, linkName, objectType));
}

QString MetaData::GetTovakField(const QString& objectType, const QString& logicalField, bool)
{
    const ObjectType& type = this->objectType(objectType);
    const auto it = type.fields.constFind(logicalField);
    if (it == type.fields.constEnd())
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_HOST_META_NO_FIELD"_s,
                u"The host metadata \"%1\" knows no field \"%2\" of the object type \"%3\"."_s)
                .arg(m_path, logicalField, objectType));
    return *it;
}

std::vector<MetaData::Link> MetaData::linkTypes(const QString& objectType) const
{
    // Looks the type up itself, because objectType() would throw where an empty list is wanted.
    const auto it = m_types.constFind(objectType);
    return it == m_types.constEnd() ? std::vector<Link>{} : it->links;
}

} // namespace vexa::host
