#include "components/host/HostFolder.h"

#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "foundation/XmlLimits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa::host {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

QString elementPath(pugi::xml_node node)
{
    QStringList names;
    // The walk ends at the document node, which is not an element, so a field in the metadata
    // reads as <MetaData/ObjectType/Field>.
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent())
        names.prepend(utf8(n.name()));
    return u"<"_s + names.join(u'/') + u">"_s;
}

QString hostFolder()
{
    const QString dir = qEnvironmentVariable(kHostDirVariable);
    if (dir.isEmpty())
        throw VexaError(errc::PathNotFound,
            resTextOr(u"MSG_HOST_DIR_UNSET"_s,
                u"The host folder is not known: the environment variable %1 is not set."_s)
                .arg(QLatin1StringView(kHostDirVariable)));
    if (!QFileInfo(dir).isDir())
        throw VexaError(errc::PathNotFound,
            resTextOr(u"MSG_HOST_DIR_MISSING"_s, u"The host folder \"%1\" named by %2 does not exist."_s)
                .arg(dir, QLatin1StringView(kHostDirVariable)));
    return dir.endsWith(u'/') ? dir : dir + u'/';
}

HostFile HostFile::load(const QString& path, const char* rootName)
{
    HostFile file;
    file.m_path = path;
    if (!QFileInfo::exists(path))
        throw VexaError(errc::FileNotFound,
            resTextOr(u"MSG_HOST_FILE_MISSING"_s, u"The host file \"%1\" does not exist."_s).arg(path));
    QString problem;
    const std::optional<QByteArray> data = limits::readWholeFile(path, problem);
    if (!data)
        file.fail(problem + u'.');
    const auto place = [&](qsizetype offset) {
        const QByteArray before = data->left(offset);
        const int line = static_cast<int>(before.count('\n')) + 1;
        const int column = static_cast<int>(before.size() - (before.lastIndexOf('\n') + 1)) + 1;
        return resTextOr(u"MSG_HOST_FILE_PLACE"_s, u"line %1, column %2"_s).arg(line).arg(column);
    };
    // XML allows no NUL, but the parser takes "&#0;" and ends the text there: a value would
    // be cut short without a word.
    for (qsizetype at = data->indexOf("&#"); at >= 0; at = data->indexOf("&#", at + 2)) {
        qsizetype end = at + 2;
        if (end < data->size() && (data->at(end) == 'x' || data->at(end) == 'X'))
            ++end;
        const qsizetype digits = end;
        while (end < data->size() && data->at(end) == '0')
            ++end;
        if (end > digits && end < data->size() && data->at(end) == ';')
            file.fail(resTextOr(u"MSG_HOST_FILE_NUL"_s,
                u"is not well-formed XML: the character reference %1 at %2 "
                "stands for NUL, which XML does not allow."_s)
                          .arg(QString::fromLatin1(data->mid(at, end + 1 - at)), place(at)));
    }
    file.m_doc = std::make_shared<pugi::xml_document>();
    const limits::XmlLoad result = limits::loadXml(*file.m_doc, *data);
    if (!result && result.offset >= 0)
        file.fail(resTextOr(u"MSG_HOST_FILE_AT"_s, u"%1 at %2."_s)
                      .arg(result.problem, place(static_cast<qsizetype>(result.offset))));
    if (!result)
        file.fail(result.problem + u'.');
    if (utf8(file.root().name()) != utf8(rootName))
        file.fail(resTextOr(u"MSG_HOST_FILE_ROOT"_s, u"has the root element <%1> where <%2> is expected."_s)
                      .arg(utf8(file.root().name()), utf8(rootName)));
    return file;
}

void HostFile::fail(const QString& what) const
{
    // The program's sentence in the user's language, then what is wrong in the file.
    throw VexaError(kVexaErrorNumber,
        resTextOr(u"MSG_HOST_FILE_UNUSABLE"_s, u"The host file \"%1\" cannot be used."_s).arg(m_path) + u' '
            + resTextOr(u"MSG_HOST_FILE_DETAIL"_s, u"It %1"_s).arg(what));
}

void HostFile::onlyChildren(pugi::xml_node node, const QStringList& allowed) const
{
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            fail(resTextOr(u"MSG_HOST_FILE_TEXT"_s, u"holds the text \"%1\" directly in %2."_s)
                     .arg(utf8(child.value()), elementPath(node)));
        if (child.type() == pugi::node_element && !allowed.contains(utf8(child.name())))
            fail(resTextOr(
                u"MSG_HOST_FILE_UNKNOWN_ELEMENT"_s, u"holds the unknown element %1 (expected: %2)."_s)
                     .arg(elementPath(child),
                         allowed.isEmpty() ? resTextOr(u"MSG_HOST_FILE_NONE"_s, u"none"_s)
                                           : allowed.join(u", "_s)));
    }
}

QString HostFile::text(pugi::xml_node node) const
{
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            fail(resTextOr(u"MSG_HOST_FILE_ELEMENT_IN_TEXT"_s,
                u"holds the element %1 inside %2, which takes a text only."_s)
                     .arg(elementPath(child), elementPath(node)));
    return utf8(node.text().get());
}

QString HostFile::attribute(pugi::xml_node node, const char* name) const
{
    const QString value = utf8(node.attribute(name).value());
    if (value.isEmpty())
        fail(resTextOr(u"MSG_HOST_FILE_NO_ATTRIBUTE"_s, u"lacks the attribute \"%1\" of %2."_s)
                 .arg(utf8(name), elementPath(node)));
    return value;
}

Table HostFile::table(pugi::xml_node node) const
{
    if (!node)
        return std::nullopt;
    onlyChildren(node, {u"Row"_s});
    // Every reader of a table sees it rows times its longest row wide: that product, not
    // only the cells written, is what the limit counts.
    std::vector<QStringList> rows;
    qint64 widest = 0;
    const auto checkCells = [&](qint64 rowCount, qint64 width) {
        if (rowCount * width > limits::kMaxTableCells)
            fail(resTextOr(u"MSG_HOST_FILE_TABLE_CELLS"_s,
                u"holds in %1 a table of more than %2 cells (rows times the longest row)."_s)
                     .arg(elementPath(node))
                     .arg(limits::kMaxTableCells));
    };
    for (pugi::xml_node row : node.children("Row")) {
        onlyChildren(row, {u"Cell"_s});
        // The header row names the columns: the limit counts the rows below it.
        if (qint64(rows.size()) == limits::kMaxTableRows + 1)
            fail(resTextOr(
                u"MSG_HOST_FILE_TABLE_ROWS"_s, u"holds more than %1 rows below its header row in %2."_s)
                     .arg(limits::kMaxTableRows)
                     .arg(elementPath(node)));
        QStringList rowCells;
        for (pugi::xml_node cell : row.children("Cell")) {
            checkCells(qint64(rows.size()) + 1, std::max(widest, qint64(rowCells.size()) + 1));
            rowCells << text(cell);
        }
        widest = std::max(widest, qint64(rowCells.size()));
        checkCells(qint64(rows.size()) + 1, widest);
        rows.push_back(std::move(rowCells));
    }
    return normalizedTable(TableData::fromRows(std::move(rows)));
}

} // namespace vexa::host
