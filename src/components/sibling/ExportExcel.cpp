/*
 * Turns an export XML file into an Excel workbook in the same folder, laid out by an XML
 * configuration. ExportExcel::parseMain drives the work: readRequest yields the header values and
 * the file name, ConfigReader the sheets, and loadXml the export document, which stays in memory
 * while writeSheet walks it for each sheet and passes the cells to WorkbookWriter. The workbook
 * grows under a temporary name and gets its real one only after WorkbookWriter::close has
 * succeeded. Problems found on the way are thrown as VexaError, so the steps return no status to
 * test.
 */
#include "components/sibling/ExportExcel.h"

#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "foundation/XmlLimits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <pugixml.hpp>
#include <xlsxwriter.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

using namespace Qt::StringLiterals;

namespace vexa::sibling {

namespace {

// The request texts a header field may show, in the order the request holds them.
const QStringList kRequestKeys{
    u"USER_NAME"_s, u"PACKAGE_ID"_s, u"PROJECT_ID"_s, u"SPACE_TYPE"_s, u"OBJECT_TYPE"_s, u"SETUP_NAME"_s};

// pugixml and libxlsxwriter both exchange text as UTF-8 char pointers; this is the way back to
// QString for comparisons and messages.
QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// One line of the block above the column titles. The title is held as UTF-8 bytes because it goes
// straight to libxlsxwriter, the key as a QString because it looks up the request's values.
struct HeaderField {
    QString requestKey;
    QByteArray title;
};

// One column of a sheet: the attribute to show and the element it is read from, which is the row's
// own element, its parent or its first child element. A width of 0 means that none was configured,
// and the column then keeps the default width.
struct Column {
    enum class Of { Element, Parent, Child };
    QByteArray title;
    QByteArray attribute;
    Of of = Of::Element;
    double width = 0;
};

// One worksheet and the rule for its rows: an element becomes a row when its name equals element
// and, unless parent is empty, its parent's name equals parent. An empty unique switches the
// duplicate check off.
struct Sheet {
    QByteArray name;
    QByteArray element;
    QByteArray parent;
    QByteArray unique; // an attribute whose value appears on one row only
    bool omitWhenEmpty = false;
    std::vector<Column> columns;
};

// The checked configuration. ConfigReader::read hands it out only with at least one sheet, and
// each sheet with at least one column; parseMain relies on the first when it takes sheets.front().
struct Config {
    std::vector<HeaderField> header;
    std::vector<Sheet> sheets;
};

// what: a sentence that names the file as %1 and says what is wrong with it as %2.
std::unique_ptr<pugi::xml_document> loadXml(const QString& path, const QString& what,
    qint64 maxBytes = limits::kMaxFileBytes, int maxDepth = limits::kMaxXmlDepth)
{
    // A missing file is told apart from an unreadable one by its error code, hence the separate
    // test before reading.
    QFile file(path);
    if (!file.exists())
        throw VexaError(errc::FileNotFound, what.arg(path, limits::missingText()));
    QString problem;
    const std::optional<QByteArray> data = limits::readWholeFile(path, problem, maxBytes);
    if (!data)
        throw VexaError(kVexaErrorNumber, what.arg(path, problem));
    // Held by pointer so that the document can be handed to the caller. Every pugixml node and
    // attribute handle points into it, so the caller has to keep it alive for as long as such
    // handles are in use.
    auto doc = std::make_unique<pugi::xml_document>();
    const limits::XmlLoad result
        = limits::loadXml(*doc, *data, pugi::parse_default, pugi::encoding_auto, maxBytes, maxDepth);
    if (!result)
        throw VexaError(kVexaErrorNumber, what.arg(path, result.placed()));
    return doc;
}

// Reads the configuration strictly: an unknown element, stray text, a missing attribute or a value
// outside the known ones ends the reading with an error that names the file. The checks come
// before the first cell is written, so a faulty configuration fails early instead of giving an odd
// workbook.
class ConfigReader {
public:
    explicit ConfigReader(QString path)
        : m_path(std::move(path))
    {
    }

    Config read()
    {
        const auto doc = loadXml(
            m_path, resTextOr(u"MSG_XLS_CONFIG_UNREADABLE"_s, u"The spreadsheet configuration \"%1\" %2."_s));
        const pugi::xml_node root = doc->document_element();
        if (utf8(root.name()) != u"VexaExportExcel"_s)
            fail(u"MSG_XLS_CONFIG_ROOT"_s,
                u"The spreadsheet configuration \"%1\" has the root element <%2> where <VexaExportExcel> is "
                "expected."_s,
                utf8(root.name()));
        Config config;
        // With the default parse options pugixml drops comments and blank text between elements,
        // so a child without an element name is real text and ends up in unknown() like a misspelt
        // element.
        for (pugi::xml_node child : root.children()) {
            const QString name = utf8(child.name());
            if (name == u"Header"_s)
                readHeader(child, config);
            else if (name == u"Sheet"_s)
                config.sheets.push_back(readSheet(child));
            else
                unknown(child, u"Header, Sheet"_s);
        }
        if (config.sheets.empty())
            fail(u"MSG_XLS_CONFIG_NO_SHEET"_s, u"The spreadsheet configuration \"%1\" defines no <Sheet>."_s);
        return config;
    }

private:
    // The key's text names the configuration as %1, the values follow as %2 and on.
    template <class... Values>
    [[noreturn]] void fail(const QString& key, const QString& fallback, const Values&... values) const
    {
        // The multi-argument arg() replaces all placeholders in one pass, so a "%2" inside the
        // path or a value stays as it is. This needs every value to be a string.
        throw VexaError(kVexaErrorNumber, resTextOr(key, fallback).arg(m_path, values...));
    }

    void unknown(pugi::xml_node node, const QString& expected) const
    {
        // Both branches throw through fail(), so the callers need no else after calling this for a
        // bad node.
        if (node.type() == pugi::node_element)
            fail(u"MSG_XLS_CONFIG_UNKNOWN_ELEMENT"_s,
                u"The spreadsheet configuration \"%1\" holds the unknown "
                "element <%2> in <%3> (expected: %4)."_s,
                utf8(node.name()), utf8(node.parent().name()), expected);
        fail(u"MSG_XLS_CONFIG_TEXT"_s,
            u"The spreadsheet configuration \"%1\" holds the text \"%2\" in <%3>."_s, utf8(node.value()),
            utf8(node.parent().name()));
    }

    QString required(pugi::xml_node node, const char* attribute) const
    {
        // pugixml returns an empty string for an absent attribute, so absent and empty are refused
        // alike.
        const QString value = utf8(node.attribute(attribute).value());
        if (value.isEmpty())
            fail(u"MSG_XLS_CONFIG_NO_ATTRIBUTE"_s,
                u"The spreadsheet configuration \"%1\" lacks the attribute \"%2\" of a <%3>."_s,
                utf8(attribute), utf8(node.name()));
        return value;
    }

    void readHeader(pugi::xml_node header, Config& config) const
    {
        for (pugi::xml_node field : header.children()) {
            if (utf8(field.name()) != u"Field"_s)
                unknown(field, u"Field"_s);
            const QString key = required(field, "request");
            if (!kRequestKeys.contains(key))
                fail(u"MSG_XLS_CONFIG_REQUEST_VALUE"_s,
                    u"The spreadsheet configuration \"%1\" names the request value \"%2\" in a "
                    "header <Field>; known are %3."_s,
                    key, kRequestKeys.join(u", "_s));
            // The order of the fields in the configuration becomes the order of the header lines,
            // and a key that is listed twice is shown twice.
            config.header.push_back({key, required(field, "title").toUtf8()});
        }
    }

    Sheet readSheet(pugi::xml_node node) const
    {
        Sheet sheet;
        sheet.name = required(node, "name").toUtf8();
        sheet.element = required(node, "element").toUtf8();
        // These two are optional; an absent attribute gives an empty array, which isRow and
        // writeSheet take as "no condition".
        sheet.parent = QByteArray(node.attribute("parent").value());
        sheet.unique = QByteArray(node.attribute("unique").value());
        const QString omit = utf8(node.attribute("omitWhenEmpty").value());
        // Only the exact lower-case words count, so "True" or "1" is an error and not silently
        // false. An absent attribute means false.
        if (omit != u"true"_s && omit != u"false"_s && !omit.isEmpty())
            fail(u"MSG_XLS_CONFIG_OMIT"_s,
                u"The spreadsheet configuration \"%1\" gives the sheet \"%2\" "
                "omitWhenEmpty=\"%3\"; it is true or false."_s,
                utf8(sheet.name.constData()), omit);
        sheet.omitWhenEmpty = omit == u"true"_s;
        for (pugi::xml_node columnNode : node.children()) {
            if (utf8(columnNode.name()) != u"Column"_s)
                unknown(columnNode, u"Column"_s);
            Column column;
            column.title = required(columnNode, "title").toUtf8();
            column.attribute = required(columnNode, "attribute").toUtf8();
            const QString of = utf8(columnNode.attribute("of").value());
            // Without the attribute the column reads from the row's own element.
            if (of.isEmpty() || of == u"element"_s)
                column.of = Column::Of::Element;
            else if (of == u"parent"_s)
                column.of = Column::Of::Parent;
            else if (of == u"child"_s)
                column.of = Column::Of::Child;
            else
                fail(u"MSG_XLS_CONFIG_SOURCE"_s,
                    u"The spreadsheet configuration \"%1\" gives the column \"%2\" of the sheet "
                    "\"%3\" the source \"%4\"; known are element, parent, child."_s,
                    utf8(column.title.constData()), utf8(sheet.name.constData()), of);
            // The test is for the attribute's presence, so width="" is reported as an error, not
            // taken as absent. Zero has to be refused as well, because writeSheet reads a width of
            // 0 as none given.
            if (const pugi::xml_attribute width = columnNode.attribute("width")) {
                bool ok = false;
                column.width = utf8(width.value()).toDouble(&ok);
                if (!ok || column.width <= 0 || column.width > 255)
                    fail(u"MSG_XLS_CONFIG_WIDTH"_s,
                        u"The spreadsheet configuration \"%1\" gives the column \"%2\" the width "
                        "\"%3\"; a width is a number of characters from 1 to 255."_s,
                        utf8(column.title.constData()), utf8(width.value()));
            }
            sheet.columns.push_back(std::move(column));
        }
        if (sheet.columns.empty())
            fail(u"MSG_XLS_CONFIG_NO_COLUMN"_s,
                u"The spreadsheet configuration \"%1\" defines no <Column> for the sheet \"%2\"."_s,
                utf8(sheet.name.constData()));
        return sheet;
    }

    QString m_path;
};

// The request values by key. The request is built by concatenation with its values
// unescaped, so a package name like "A&B" makes it ill-formed XML; such a request is
// then read tag by tag.
QHash<QString, QString> readRequest(const QString& request)
{
    QHash<QString, QString> values;
    pugi::xml_document doc;
    // Here a key without an element still gets an entry, an empty one. The tag-by-tag way below
    // leaves such a key out, but QHash::value() gives an empty text for it too, so callers see no
    // difference.
    if (limits::loadXml(doc, request.toUtf8()) && utf8(doc.document_element().name()) == u"EXCEL"_s) {
        for (const QString& key : kRequestKeys)
            values.insert(key, utf8(doc.document_element().child(key.toUtf8().constData()).text().get()));
        return values;
    }
    if (!request.startsWith(u"<EXCEL>"_s) || !request.endsWith(u"</EXCEL>"_s))
        throw VexaError(kVexaErrorNumber,
            resTextOr(
                u"MSG_XLS_NOT_A_REQUEST"_s, u"The spreadsheet request is not an <EXCEL> request: \"%1\"."_s)
                .arg(request.left(200)));
    // Takes the text between the first opening tag and the first closing tag after it, with
    // entities left undecoded. For a PACKAGE_ID of "A<B" right after the seven characters of the
    // root tag, from is 7, the opening tag has 12 characters and to is 22, so mid(19, 3) returns
    // "A<B".
    for (const QString& key : kRequestKeys) {
        const QString open = u"<"_s + key + u">"_s;
        const qsizetype from = request.indexOf(open);
        const qsizetype to = from < 0 ? -1 : request.indexOf(u"</"_s + key + u">"_s, from + open.size());
        if (from >= 0 && to >= 0)
            values.insert(key, request.mid(from + open.size(), to - from - open.size()));
    }
    return values;
}

// Derives the file name from the package, adding the one workbook extension whatever extension the
// caller passed. The name is appended to a folder path, so a separator in it would lead to another
// folder and is refused. Only the test for emptiness trims; outer blanks stay part of the name.
QString workbookName(const QHash<QString, QString>& request)
{
    const QString package = request.value(u"PACKAGE_ID"_s);
    if (package.trimmed().isEmpty())
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_XLS_NO_PACKAGE"_s, u"The spreadsheet request names no package (PACKAGE_ID)."_s));
    if (package.contains(u'/') || package.contains(u'\\') || package == u"."_s || package == u".."_s)
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_XLS_PACKAGE_NAME"_s,
                u"The package name \"%1\" of the spreadsheet request cannot name a file."_s)
                .arg(package));
    return package + QLatin1StringView(ExportExcel::kWorkbookExtension);
}

// Calls f for every element below root in document order, without recursion, until f
// returns false. Returns false when f stopped the walk.
template <class F> bool forEachElement(pugi::xml_node root, F&& f)
{
    // The export is loaded without a depth limit, so recursion could exhaust the stack; the walk
    // steps by first child, next sibling and parent instead. For a root with the children a and c
    // and with b inside a, it visits a and b, climbs from b to a, goes on to c, climbs to root and
    // ends. The root itself is not passed to f.
    pugi::xml_node node = root.first_child();
    while (node && node != root) {
        if (node.type() == pugi::node_element && !f(node))
            return false;
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != root && !node.next_sibling())
            node = node.parent();
        if (node != root)
            node = node.next_sibling();
    }
    return true;
}

bool isRow(const Sheet& sheet, pugi::xml_node element)
{
    return std::strcmp(element.name(), sheet.element.constData()) == 0
        && (sheet.parent.isEmpty() || std::strcmp(element.parent().name(), sheet.parent.constData()) == 0);
}

bool hasRows(const Sheet& sheet, const pugi::xpath_node_set& roots)
{
    // The lambda returns false at the first row, which stops the walk, so a large export is
    // searched only as far as needed. A stopped walk therefore means that a row was found.
    for (const pugi::xpath_node& root : roots)
        if (!forEachElement(root.node(), [&](pugi::xml_node element) { return !isRow(sheet, element); }))
            return true;
    return false;
}

pugi::xml_node firstChildElement(pugi::xml_node node)
{
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            return child;
    return {};
}

// Owns the libxlsxwriter workbook from creation to close() or the destructor, and turns its error
// codes into VexaError. Rows must be written from top to bottom: in constant-memory mode a row is
// flushed once a later one begins, and cells added to it afterwards are lost.
class WorkbookWriter {
public:
    WorkbookWriter(const QString& path, const QString& tempFolder)
        : m_path(path)
        , m_tempFolder(QFile::encodeName(tempFolder))
    {
        lxw_workbook_options options{};
        // Only the current row of a sheet stays in memory; finished rows go to temporary files in
        // the given folder, so it needs room for them besides the workbook.
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tempFolder.data();
        m_workbook = workbook_new_opt(QFile::encodeName(path).constData(), &options);
        if (!m_workbook)
            throw VexaError(kVexaErrorNumber,
                resTextOr(u"MSG_XLS_WORKBOOK_CREATE"_s, u"The workbook \"%1\" cannot be created."_s)
                    .arg(path));
        // The format belongs to the workbook and is freed with it, so it must not be used after
        // closing.
        m_bold = workbook_add_format(m_workbook);
        format_set_bold(m_bold);
    }

    // Closing also releases the temporary files of constant-memory mode; the file it
    // writes after a failure is the partial one, which the caller discards.
    ~WorkbookWriter()
    {
        if (m_workbook)
            workbook_close(m_workbook);
    }

    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    void setProperties(const QString& title, const QString& author)
    {
        m_title = title.toUtf8();
        m_author = author.toUtf8();
        lxw_doc_properties properties{};
        properties.title = m_title.data();
        properties.author = m_author.data();
        check(workbook_set_properties(m_workbook, &properties), u"MSG_XLS_WRITE_PROPERTIES"_s,
            u"The workbook \"%1\" cannot be written (its properties): %2."_s);
    }

    lxw_worksheet* addSheet(const QByteArray& name, const QString& configPath)
    {
        // Validated beforehand because adding a sheet reports failure only as a null pointer,
        // without a reason. The check also covers a name the workbook already uses, so two
        // configured sheets of the same name end here.
        const lxw_error valid = workbook_validate_sheet_name(m_workbook, name.constData());
        if (valid != LXW_NO_ERROR)
            throw VexaError(kVexaErrorNumber,
                resTextOr(u"MSG_XLS_CONFIG_SHEET_NAME"_s,
                    u"The spreadsheet configuration \"%1\" names a sheet "
                    "\"%2\" that a workbook cannot hold: %3."_s)
                    .arg(configPath, utf8(name.constData()), utf8(lxw_strerror(valid))));
        lxw_worksheet* sheet = workbook_add_worksheet(m_workbook, name.constData());
        if (!sheet)
            throw VexaError(kVexaErrorNumber,
                resTextOr(u"MSG_XLS_SHEET_ADD"_s, u"The sheet \"%1\" cannot be added."_s)
                    .arg(utf8(name.constData())));
        return sheet;
    }

    void write(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const char* text, bool bold = false)
    {
        // An empty value leaves the cell unwritten, which is also how a missing attribute, parent
        // or child element ends up: as a blank cell.
        if (!*text)
            return;
        // Every value is written as a string, so a number like "007" keeps its leading zeros.
        const lxw_error error = worksheet_write_string(sheet, row, column, text, bold ? m_bold : nullptr);
        // Told apart from the other errors because the data, not the file, is the cause: a
        // worksheet has a fixed number of rows and columns.
        if (error == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)
            throw VexaError(kVexaErrorNumber,
                resTextOr(u"MSG_XLS_SHEET_FULL"_s,
                    u"The sheet \"%1\" gets more rows or columns than a worksheet can hold."_s)
                    .arg(utf8(sheet->name)));
        if (error != LXW_NO_ERROR)
            throw VexaError(kVexaErrorNumber,
                resTextOr(u"MSG_XLS_WRITE_CELL"_s,
                    u"The workbook \"%1\" cannot be written (the cell %2 of the sheet \"%3\"): %4."_s)
                    .arg(m_path, cellName(row, column), utf8(sheet->name), utf8(lxw_strerror(error))));
    }

    void close()
    {
        // The pointer is cleared first because workbook_close frees the workbook even when it
        // fails. If check() then throws, the destructor finds null and does not close it a second
        // time. Nothing may be written after this call.
        lxw_workbook* workbook = std::exchange(m_workbook, nullptr);
        check(workbook_close(workbook), u"MSG_XLS_WRITE_FILE"_s,
            u"The workbook \"%1\" cannot be written (the file): %2."_s);
    }

private:
    static QString cellName(lxw_row_t row, lxw_col_t column)
    {
        char name[LXW_MAX_CELL_NAME_LENGTH];
        lxw_rowcol_to_cell(name, row, column);
        return utf8(name);
    }

    void check(lxw_error error, const QString& key, const QString& fallback) const
    {
        if (error != LXW_NO_ERROR)
            throw VexaError(
                kVexaErrorNumber, resTextOr(key, fallback).arg(m_path, utf8(lxw_strerror(error))));
    }

    QString m_path;
    QByteArray m_tempFolder;
    QByteArray m_title;
    QByteArray m_author;
    lxw_workbook* m_workbook = nullptr;
    lxw_format* m_bold = nullptr;
};

// Fills one worksheet from top to bottom: header lines, a blank line, the column titles, then a
// row per matching element. With two header fields these take rows 0 and 1, row 2 stays blank, the
// titles stand in row 3 and the data starts in row 4. Without header fields the titles are in row
// 0. The variable row names the last row in use once the titles are written.
void writeSheet(WorkbookWriter& writer, lxw_worksheet* ws, const Sheet& sheet, const Config& config,
    const QHash<QString, QString>& request, const pugi::xpath_node_set& roots)
{
    lxw_row_t row = 0;
    for (const HeaderField& field : config.header) {
        writer.write(ws, row, 0, field.title.constData(), true);
        writer.write(ws, row, 1, request.value(field.requestKey).toUtf8().constData());
        ++row;
    }
    if (!config.header.empty())
        ++row;
    for (size_t c = 0; c < sheet.columns.size(); ++c) {
        const Column& column = sheet.columns[c];
        const auto col = static_cast<lxw_col_t>(c);
        writer.write(ws, row, col, column.title.constData(), true);
        if (column.width > 0)
            worksheet_set_column(ws, col, col, column.width, nullptr);
    }
    // The split lies just below the titles, so the header lines and the titles stay in view while
    // the data scrolls.
    worksheet_freeze_panes(ws, row + 1, 0);

    // Only the keys are kept, not the rows: a shared part appears once on the item sheet.
    std::unordered_set<std::string> seen;
    for (const pugi::xpath_node& root : roots) {
        forEachElement(root.node(), [&](pugi::xml_node element) {
            if (!isRow(sheet, element))
                return true;
            // The set spans all roots but belongs to this call, so each sheet counts anew. The
            // first element with a value wins; elements with an empty or missing value are all
            // kept. Skipping before the row number grows leaves no gap in the sheet.
            if (!sheet.unique.isEmpty()) {
                const char* key = element.attribute(sheet.unique.constData()).value();
                if (*key && !seen.insert(key).second)
                    return true;
            }
            ++row;
            for (size_t c = 0; c < sheet.columns.size(); ++c) {
                const Column& column = sheet.columns[c];
                // Without a child element the source is a null node, whose attributes read as
                // empty text, so the cell stays blank.
                const pugi::xml_node source = column.of == Column::Of::Parent ? element.parent()
                    : column.of == Column::Of::Child                          ? firstChildElement(element)
                                                                              : element;
                writer.write(ws, row, static_cast<lxw_col_t>(c),
                    source.attribute(column.attribute.constData()).value());
            }
            return true;
        });
    }
}

} // namespace

void ExportExcel::parseMain(
    const QString& formattedXmlPath, const QString& configPath, QString& request, const QString& extension)
{
    if (extension.compare(u".xls"_s, Qt::CaseInsensitive) != 0
        && extension.compare(QLatin1StringView(kWorkbookExtension), Qt::CaseInsensitive) != 0)
        throw VexaError(errc::InvalidArgument,
            resTextOr(u"MSG_XLS_EXTENSION"_s,
                u"The spreadsheet extension \"%1\" is not supported; the workbook is written as \"%2\"."_s)
                .arg(extension, QLatin1StringView(kWorkbookExtension)));

    // The request and the configuration are checked before the export, whose size limit is its
    // own, is loaded; a wrong request thus costs little time.
    const QHash<QString, QString> values = readRequest(request);
    const QString fileName = workbookName(values);
    const Config config = ConfigReader(configPath).read();
    const auto doc = loadXml(formattedXmlPath,
        resTextOr(u"MSG_XLS_EXPORT_UNREADABLE"_s, u"The export data \"%1\" %2."_s),
        limits::kMaxExportXmlBytes, limits::kAnyDepth);
    // The nodes in the set point into doc, so doc has to live until the last sheet is written.
    const pugi::xpath_node_set roots = doc->select_nodes("//Root_Element");
    if (roots.empty())
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_XLS_NO_ROOT_ELEMENT"_s,
                u"The export data \"%1\" holds no <Root_Element>, so it is not an export."_s)
                .arg(formattedXmlPath));

    // The temporary file lies in the target's folder so that the final rename stays on one file
    // system.
    const QString folder = QFileInfo(formattedXmlPath).absolutePath();
    const QString target = folder + u'/' + fileName;
    // libxlsxwriter writes the file as it goes; a failure must not leave a partial
    // workbook under the real name, where it would be zipped into the package.
    QTemporaryFile partial(folder + u"/.vexa-workbook-XXXXXX"_s);
    if (!partial.open())
        throw VexaError(errc::PermissionDenied,
            resTextOr(u"MSG_XLS_WORKBOOK_WRITE"_s, u"The workbook \"%1\" cannot be written: %2."_s)
                .arg(target, partial.errorString()));
    // Closed so that libxlsxwriter can write under this name; the file stays on disk, and the
    // object still removes it on destruction if something below throws.
    partial.close();

    {
        // The inner block ends the writer before the rename. On an exception it is destroyed
        // before partial as well, so whatever its destructor still writes goes to the temporary
        // file, which is removed next.
        WorkbookWriter writer(partial.fileName(), folder);
        writer.setProperties(values.value(u"PACKAGE_ID"_s), values.value(u"USER_NAME"_s));
        bool written = false;
        for (const Sheet& sheet : config.sheets) {
            // Looks for rows in a separate walk first, because a worksheet cannot be taken out of
            // the workbook once it has been added.
            if (sheet.omitWhenEmpty && !hasRows(sheet, roots))
                continue;
            writeSheet(writer, writer.addSheet(sheet.name, configPath), sheet, config, values, roots);
            written = true;
        }
        // A workbook needs a sheet, and the header block says what the package was.
        if (!written)
            writeSheet(writer, writer.addSheet(config.sheets.front().name, configPath), config.sheets.front(),
                config, values, roots);
        // Called explicitly because errors on finishing the file surface only here; the destructor
        // ignores the result of closing.
        writer.close();
    }

    std::error_code error;
    // Replaces a workbook of the same name from an earlier run. The overload with an error code
    // reports failure without throwing, so it can be turned into the program's own error.
    std::filesystem::rename(
        QFile::encodeName(partial.fileName()).constData(), QFile::encodeName(target).constData(), error);
    if (error)
        throw VexaError(errc::PermissionDenied,
            resTextOr(u"MSG_XLS_WORKBOOK_PLACE"_s, u"The workbook \"%1\" cannot be put in place: %2."_s)
                .arg(target, QString::fromStdString(error.message())));
    // The file now bears its real name, so partial has nothing left to remove. Until this point
    // each failure leaves the removal switched on.
    partial.setAutoRemove(false);
}

} // namespace vexa::sibling
