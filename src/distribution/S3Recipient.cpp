/*
 * Turns an S3 location element into the list kept in a recipient entry, and back again.
 * entryMarkup has the location parsed and then writes one child element per field in the order of
 * kFields. locationXmlOf starts from a parsed entry, where the names are gone, so a value's
 * position alone tells which field it is.
 */
#include "distribution/S3Recipient.h"

#include "components/transfer/S3Client.h"
#include "foundation/XmlLimits.h"
#include "foundation/modGlobal.h"

#include <pugixml.hpp>

#include <iterator>

namespace vexa::s3recipient {

using namespace Qt::StringLiterals;
using modGlobal::EncodeXmlText;

namespace {

// The order is the stored format: the values array in entryMarkup follows it by hand and
// locationXmlOf reads by it. Moving a name would put stored values under the wrong element.
const char* const kFields[]
    = {"url", "bucket", "prefix", "region", "addressing", "accesskey", "profile", "linkdays", "desc"};
constexpr int kFieldCount = int(std::size(kFields));

} // namespace

bool isS3Location(const QString& locationXml)
{
    pugi::xml_document doc;
    const QByteArray bytes = locationXml.toUtf8();
    if (!limits::loadXml(doc, bytes))
        return false;
    const pugi::xml_node node = doc.first_child();
    return QString::fromUtf8(node.name()).compare(u"location"_s, Qt::CaseInsensitive) == 0
        && QString::fromUtf8(node.attribute("type").value()) == u"s3"_s;
}

QString entryMarkup(const QString& locationXml, QString& problem)
{
    const std::optional<transfer::S3Location> location = transfer::parseS3Location(locationXml, problem);
    if (!location)
        return QString();
    pugi::xml_document doc;
    const QByteArray bytes = locationXml.toUtf8();
    limits::loadXml(doc, bytes);
    const QString desc = QString::fromUtf8(doc.first_child().child_value("desc"));
    const QString values[] = {location->endpoint, location->bucket, location->prefix, location->region,
        location->pathStyle ? u"path"_s : u"virtual-host"_s, location->accessKeyId, location->profile,
        QString::number(location->linkExpiryDays), desc};
    QString markup = u"<location type=\"s3\">"_s;
    for (int i = 0; i < kFieldCount; ++i) {
        const QString name = QString::fromLatin1(kFields[i]);
        markup += u'<' + name + u'>' + EncodeXmlText(values[i]) + u"</"_s + name + u'>';
    }
    return markup + u"</location>"_s;
}

QString locationXmlOf(const NestedList& element)
{
    if (element.count() < kFieldCount)
        return QString();
    QString markup = u"<location type=\"s3\">"_s;
    for (int i = 0; i < kFieldCount; ++i) {
        if (element.isList(i + 1))
            return QString();
        const QString name = QString::fromLatin1(kFields[i]);
        // List items count from 1 and kFields from 0. The text is still in its encoded form and
        // goes in as it stands; encoding it here would escape an ampersand twice.
        markup += u'<' + name + u'>' + element.text(i + 1) + u"</"_s + name + u'>';
    }
    return markup + u"</location>"_s;
}

} // namespace vexa::s3recipient
