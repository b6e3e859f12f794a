/*
 * Loads XML and whole files under size and depth limits, and reports a failure as a phrase to put
 * after the file's name. Both XML loaders empty the document, check the size before parsing and
 * pass pugixml's result to finishLoad, which measures depth on the finished tree. readWholeFile
 * applies the size limit to raw bytes, once before reading and again after each piece.
 */
#include "foundation/XmlLimits.h"

#include "foundation/ProcessState.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa::limits {

QString sizeText(qint64 bytes)
{
    // Only exact multiples take a unit: 1 << 30 gives "1 GiB", while 1536 << 20 gives "1536 MiB".
    if (bytes >= (qint64(1) << 30) && bytes % (qint64(1) << 30) == 0)
        return u"%1 GiB"_s.arg(bytes >> 30);
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return u"%1 MiB"_s.arg(bytes >> 20);
    return resTextOr(u"MSG_XML_BYTES"_s, u"%1 bytes"_s).arg(bytes);
}

QString missingText()
{
    return resTextOr(u"MSG_XML_MISSING"_s, u"does not exist"_s);
}

QString XmlLoad::placed() const
{
    if (offset < 0)
        return problem;
    return resTextOr(u"MSG_XML_AT_OFFSET"_s, u"%1 at offset %2"_s).arg(problem, QString::number(offset));
}

int elementDepth(const pugi::xml_node& node)
{
    // depth is 0 for a child of node, so an element there counts as depth + 1: with a root a
    // holding b, a gives 1 and b gives 2.
    int deepest = 0;
    int depth = 0;
    pugi::xml_node at = node.first_child();
    while (at) {
        if (at.type() == pugi::node_element && depth + 1 > deepest)
            deepest = depth + 1;
        if (at.first_child()) {
            at = at.first_child();
            ++depth;
            continue;
        }
        // Climbs until a node has a following sibling. Stopping at node keeps the walk inside its
        // subtree even when node has siblings of its own.
        while (at && !at.next_sibling() && at != node) {
            at = at.parent();
            --depth;
        }
        if (!at || at == node)
            break;
        at = at.next_sibling();
    }
    return deepest;
}

namespace {

XmlLoad finishLoad(pugi::xml_document& doc, const pugi::xml_parse_result& result, int maxDepth)
{
    XmlLoad load;
    if (!result) {
        // pugixml keeps what it parsed before the error, so the partial tree is dropped here.
        doc.reset();
        load.problem = resTextOr(u"MSG_XML_NOT_WELL_FORMED"_s, u"is not well-formed XML: %1"_s)
                           .arg(QString::fromUtf8(result.description()));
        load.offset = result.offset;
        return load;
    }
    // kAnyDepth is 0, so without the first test it would refuse any document that has a root.
    if (maxDepth != kAnyDepth && elementDepth(doc) > maxDepth) {
        doc.reset();
        load.problem = resTextOr(u"MSG_XML_TOO_DEEP"_s, u"is nested deeper than %1 elements"_s).arg(maxDepth);
        return load;
    }
    load.ok = true;
    return load;
}

XmlLoad tooLarge(qint64 maxBytes)
{
    XmlLoad load;
    load.problem = resTextOr(u"MSG_XML_TOO_LARGE"_s, u"is larger than %1"_s).arg(sizeText(maxBytes));
    return load;
}

} // namespace

XmlLoad loadXml(pugi::xml_document& doc, const char* data, size_t size, unsigned int options,
    pugi::xml_encoding encoding, qint64 maxBytes, int maxDepth)
{
    doc.reset();
    if (size > static_cast<size_t>(maxBytes))
        return tooLarge(maxBytes);
    return finishLoad(doc, doc.load_buffer(data, size, options, encoding), maxDepth);
}

std::optional<QByteArray> readWholeFile(const QString& path, QString& problem, qint64 maxBytes)
{
    problem.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.exists()
            ? resTextOr(u"MSG_XML_UNREADABLE"_s, u"cannot be read: %1"_s).arg(file.errorString())
            : missingText();
        return std::nullopt;
    }
    if (file.size() > maxBytes) {
        problem = resTextOr(u"MSG_XML_TOO_LARGE"_s, u"is larger than %1"_s).arg(sizeText(maxBytes));
        return std::nullopt;
    }
    // Read in pieces: a file that grows while it is read is refused at one piece over the
    // limit, and no piece is sized by the limit itself.
    QByteArray bytes;
    bytes.reserve(file.size());
    for (;;) {
        // The extra 4096 keeps the request above zero once the reported size is reached, so late
        // growth is still read and an empty piece ends the loop. The 1 MiB cap bounds how far
        // bytes can pass maxBytes.
        const qint64 expected = std::max<qint64>(file.size() - bytes.size(), 0) + 4096;
        const QByteArray piece = file.read(std::min<qint64>(expected, qint64(1) << 20));
        if (piece.isEmpty())
            break;
        bytes += piece;
        if (bytes.size() > maxBytes) {
            problem = resTextOr(u"MSG_XML_TOO_LARGE"_s, u"is larger than %1"_s).arg(sizeText(maxBytes));
            return std::nullopt;
        }
    }
    // read gives an empty piece on an error as well as at the end of the file; without this test a
    // partial read would pass as the whole content.
    if (file.error() != QFileDevice::NoError) {
        problem = resTextOr(u"MSG_XML_UNREADABLE"_s, u"cannot be read: %1"_s).arg(file.errorString());
        return std::nullopt;
    }
    return bytes;
}

XmlLoad loadXmlFile(
    pugi::xml_document& doc, const QString& path, unsigned int options, qint64 maxBytes, int maxDepth)
{
    doc.reset();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        XmlLoad load;
        load.problem = file.exists()
            ? resTextOr(u"MSG_XML_UNREADABLE"_s, u"cannot be read: %1"_s).arg(file.errorString())
            : missingText();
        return load;
    }
    if (file.size() > maxBytes)
        return tooLarge(maxBytes);
    // This handle served for the open error and the size; pugixml opens the path itself.
    file.close();
    // pugixml reads the file into its own buffer: a large export is not held twice.
    return finishLoad(doc, doc.load_file(QFile::encodeName(path).constData(), options), maxDepth);
}

} // namespace vexa::limits
