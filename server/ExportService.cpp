/*
 * Answers the XML operations under /Export/ and builds export packages on disk. addExportRoutes
 * wires the routes to one shared ExportState, and each handler parses its request, reads the data
 * files and replies with a small XML document. For an export, exportRequest checks the whole
 * request, claims a numbered folder, lets ExportWriter walk the object graph into an XmlStream,
 * renames the finished file and then journals the package. Failures are thrown as HttpError, and
 * until the package is recorded a FolderGuard removes the folder on the way out. The packages
 * mutex must be held around packageExists and recordPackage, which do not lock by themselves.
 */
#include "ExportService.h"

#include "AppServer.h"
#include "AppendOnly.h"
#include "ExportOwners.h"
#include "ExportStore.h"
#include "RouteSupport.h"
#include "ServerPaths.h"

#include <QDateTime>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

// The most objects one export request may name (after duplicates are dropped).
constexpr size_t kMaxExportObjects = 1000;

// The five output formats in the order of the wizard's format check boxes.
const char* const kFormats[] = {"XML", "Excel", "HTML", "PDX", "PDF"};

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return lower(a) == lower(b);
}

std::string trimBlanks(const std::string& text)
{
    // Strips spaces alone: tabs and line breaks stay. A text of nothing but spaces gives an empty
    // string, which callers use as their test for a missing value.
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::string toText(const pugi::xml_document& doc)
{
    // Raw format adds no indentation or line breaks, so a document comes out on one line.
    // recordPackage depends on this, because the journal is read back line by line.
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

void answerXml(Response& res, const pugi::xml_document& doc)
{
    res.setContent(200, toText(doc), "application/xml; charset=utf-8");
}

pugi::xml_document parseRequest(const std::string& body, const char* rootName)
{
    pugi::xml_document doc;
    // Parsing stops at the first NUL byte, since the body is handed over as a C string. The
    // returned document owns the tree, so callers must keep it alive while they use nodes from it.
    if (!doc.load_string(body.c_str()))
        throw HttpError(400, std::string("The request is not well-formed XML; expected <") + rootName + ">.");
    if (!doc.child(rootName))
        throw HttpError(400, std::string("The request has no <") + rootName + "> root.");
    return doc;
}

// The store keeps dates as YYYY-MM-DD; the export writes them as MM/DD/YYYY. Other values
// (numbers with a full stop, texts, "FOREVER") pass unchanged.
std::string exportValue(const std::string& value)
{
    // Static, so the pattern is compiled once. regex_match needs the whole value to fit:
    // "2024-03-15" becomes "03/15/2024", while "rev 2024-03-15" passes unchanged.
    static const std::regex iso(R"((\d{4})-(\d{2})-(\d{2}))");
    std::smatch m;
    if (std::regex_match(value, m, iso))
        return m[2].str() + "/" + m[3].str() + "/" + m[1].str();
    return value;
}

// "MM/DD/YYYY" to "YYYY-MM-DD", the store's comparable form; nullopt when malformed.
std::optional<std::string> isoFromUs(const std::string& value)
{
    // Tests the digit pattern, not the calendar. "03/15/2024" becomes "2024-03-15", whose plain
    // string order is also its date order; effective() compares on that basis.
    static const std::regex us(R"((\d{2})/(\d{2})/(\d{4}))");
    std::smatch m;
    if (!std::regex_match(value, m, us))
        return std::nullopt;
    return m[3].str() + "-" + m[1].str() + "-" + m[2].str();
}

// Export.xml is written as it is made, element by element, so that an export's memory
// does not grow with its size.
class XmlStream {
public:
    // Mode "x" makes the open fail when the file already exists, so an existing file is not
    // overwritten. setvbuf has to come before the first write, and the buffer must outlive the
    // open file; closing it in finish() or in the destructor body ensures that.
    explicit XmlStream(const fs::path& path)
        : m_file(std::fopen(path.c_str(), "wbx"))
    {
        if (!m_file)
            throw HttpError(500, "The server cannot write Export.xml.");
        std::setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
        put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    }
    // Closes the file when an exception cuts the writing short. After finish() the pointer is null
    // and nothing is left to do.
    ~XmlStream()
    {
        if (m_file)
            std::fclose(m_file);
    }
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // Leaves the start tag without its ">" so that attribute() can still add to it; the next
    // open() or close() ends it. The indent is two spaces per element already open, so a
    // third-level element gets four.
    void open(const std::string& name)
    {
        endStartTag();
        put("\n" + std::string(2 * m_open.size(), ' ') + "<" + name);
        m_open.push_back({name, false});
        m_startTagOpen = true;
    }
    // Valid only between open() and the next open() or close(), while the start tag is unfinished;
    // nothing checks this.
    void attribute(const std::string& name, const std::string& value)
    {
        put(" " + name + "=\"");
        std::string escaped;
        for (const char c : value) {
            switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                // A line break becomes "&#10;". Written literally, it would reach the reader as a
                // space, because XML parsers normalise white space in attribute values.
                if (static_cast<unsigned char>(c) < 0x20)
                    escaped += "&#" + std::to_string(static_cast<int>(c)) + ";";
                else
                    escaped += c;
            }
        }
        put(escaped + "\"");
    }
    void close()
    {
        // Copies the name before the pop, as the end tag still needs it. The stack must not be
        // empty, so each close() has to match an earlier open().
        const auto [name, children] = m_open.back();
        m_open.pop_back();
        // The start tag is still unfinished, so the element had no children and ends as "<name />"
        // without a separate end tag.
        if (m_startTagOpen) {
            put(" />");
            m_startTagOpen = false;
        } else {
            put("\n" + std::string(2 * m_open.size(), ' ') + "</" + name + ">");
        }
        (void)children;
    }
    // Flushes and closes; false when anything could not be written.
    bool finish()
    {
        // With a large buffer, a full disk may show up only when fclose flushes, so its result
        // counts as much as that of the writes. Call this once and write nothing afterwards,
        // because the file pointer is gone.
        put("\n");
        const bool closed = std::fclose(m_file) == 0;
        if (!closed && !m_failed)
            m_error = errno;
        m_file = nullptr;
        return !m_failed && closed;
    }
    // The errno of the first write that failed.
    int error() const { return m_error; }

private:
    void endStartTag()
    {
        if (m_startTagOpen) {
            put(">");
            m_startTagOpen = false;
        }
    }
    // Does not throw: a failed write is remembered with its errno and reported by finish(). Later
    // failures leave the first errno in place, since that one names the cause.
    void put(const std::string& text)
    {
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size() && !m_failed) {
            m_failed = true;
            m_error = errno;
        }
    }

    std::FILE* m_file;
    std::vector<char> m_buffer = std::vector<char>(1u << 20);
    // The elements now open, outermost first. Its size sets the indent and its last entry supplies
    // the name for the next end tag.
    std::vector<std::pair<std::string, bool>> m_open;
    bool m_startTagOpen = false;
    bool m_failed = false;
    int m_error = 0;
};

// Prefixes the upper-cased name with the owning type: "eff_from" of a PARTLIST link with the value
// "2024-03-15" is written as PARTLIST.EFF_FROM="03/15/2024".
void writeAttributes(XmlStream& out, const std::string& prefix, const Attributes& attributes)
{
    for (const auto& [name, value] : attributes)
        out.attribute(prefix + "." + upper(name), exportValue(value));
}

// Gives the part after the last dot in lower case: "Plan.PDF" gives "pdf" and "a.tar.gz" gives
// "gz". A name without a dot, or ending in one, gives an empty string.
std::string fileExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
}

// --- setups -------------------------------------------------------------------------

pugi::xml_document loadDataFile(const fs::path& path, const char* rootName, bool optional)
{
    pugi::xml_document doc;
    std::error_code ec;
    // A missing optional file counts as an empty one: the caller gets a bare root and its loops
    // run zero times. A file that exists but does not parse is still an error, optional or not.
    if (optional && !fs::exists(path, ec)) {
        doc.append_child(rootName);
        return doc;
    }
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (!parsed)
        throw HttpError(500,
            "The server file " + path.filename().string() + " does not load: " + parsed.description() + ".");
    if (!doc.child(rootName))
        throw HttpError(
            500, "The server file " + path.filename().string() + " has no " + rootName + " root.");
    return doc;
}

void setups(const fs::path& dataDir, Response& res)
{
    const pugi::xml_document file = loadDataFile(dataDir / "setups.xml", "Setups", false);
    pugi::xml_document answer;
    pugi::xml_node root = answer.append_child("SetupsResponse");
    // Passes on the names alone; the details of a setup are fetched separately through setupData.
    for (const pugi::xml_node& setup : file.child("Setups").children("Setup"))
        root.append_child("Setup").append_attribute("name") = setup.attribute("name").value();
    answerXml(res, answer);
}

bool isFileType(const std::string& type)
{
    // Accepts 1 to 16 letters or digits, so "pdf" passes while "tar.gz" and an empty type do not.
    return !type.empty() && type.size() <= 16
        && std::all_of(type.begin(), type.end(), [](unsigned char c) { return std::isalnum(c); });
}

void setupData(const fs::path& dataDir, const std::string& body, Response& res)
{
    const pugi::xml_document request = parseRequest(body, "SetupDataRequest");
    const std::string name = request.child("SetupDataRequest").attribute("name").value();
    const pugi::xml_document file = loadDataFile(dataDir / "setups.xml", "Setups", false);

    // An exact name wins over one that differs in case, so two setups named "Std" and "STD" can
    // both be reached. Neither loop stops at a hit, so among equal matches the last in the file is
    // taken.
    pugi::xml_node setup;
    for (const pugi::xml_node& s : file.child("Setups").children("Setup"))
        if (std::string(s.attribute("name").value()) == name)
            setup = s;
    if (!setup)
        for (const pugi::xml_node& s : file.child("Setups").children("Setup"))
            if (equalsNoCase(s.attribute("name").value(), name))
                setup = s;
    if (!setup)
        throw HttpError(404, "The server has no setup \"" + name + "\".");

    pugi::xml_document answer;
    pugi::xml_node root = answer.append_child("SetupDataResponse");
    // Answers with the spelling from the setups file, which may differ in case from the one
    // requested.
    root.append_attribute("name") = setup.attribute("name").value();
    pugi::xml_node formats = root.append_child("Formats");
    const pugi::xml_node chosen = setup.child("Formats");
    for (const char* format : kFormats) {
        // XML is always produced unless a setup says otherwise.
        const bool fallback = std::string(format) == "XML";
        // The setup's attributes carry the format names in lower case, such as "excel". The
        // fallback applies when the attribute, or the whole Formats element, is absent, so such a
        // setup yields XML on and the other four off.
        const bool on = chosen.attribute(lower(format).c_str()).as_bool(fallback);
        pugi::xml_node entry = formats.append_child("Format");
        entry.append_attribute("name") = format;
        entry.append_attribute("value") = on ? "true" : "false";
    }
    pugi::xml_node types = root.append_child("FileTypes");
    bool hasAll = false;
    for (const pugi::xml_node& t : setup.child("FileTypes").children("FileType")) {
        const std::string type = t.attribute("type").value();
        // The all-files row is let through before the type check and kept at most once; later ones
        // are dropped. Types that fail isFileType are left out of the answer without an error.
        const bool all = type == "allFiles";
        if (!all && !isFileType(type))
            continue;
        if (all && hasAll)
            continue;
        hasAll = hasAll || all;
        pugi::xml_node entry = types.append_child("FileType");
        entry.append_attribute("type") = type.c_str();
        entry.append_attribute("value") = t.attribute("value").as_bool() ? "true" : "false";
    }
    // The wizard always offers the all-files row.
    if (!hasAll) {
        pugi::xml_node entry = types.append_child("FileType");
        entry.append_attribute("type") = "allFiles";
        entry.append_attribute("value") = "false";
    }
    answerXml(res, answer);
}

// --- packages -----------------------------------------------------------------------

// Exports are recorded per user in packages.xml; one lock serialises its readers and
// writers. New export folders need no lock: creating a folder fails when it exists.
struct ExportState {
    // Not owned: the server has to outlive the routes that use this state.
    AppServer* server = nullptr;
    fs::path dataDir;
    fs::path transferRoot;
    std::mutex packagesMutex;
};

// Looks in packages.xml first and then in the journal, where recordPackage adds new entries.
// Package names match without regard to case or outer blanks. The caller must hold packagesMutex,
// so that no append runs during the read.
bool packageExists(const ExportState& state, const std::string& user, const std::string& package)
{
    const auto matches = [&](const pugi::xml_node& p) {
        return sameUser(p.attribute("user").value(), user)
            && equalsNoCase(p.attribute("name").value(), trimBlanks(package));
    };
    const pugi::xml_document file = loadDataFile(state.dataDir / "packages.xml", "Packages", true);
    for (const pugi::xml_node& p : file.child("Packages").children("Package"))
        if (matches(p))
            return true;
    for (const std::string& line : completeLines(state.dataDir / kPackageJournal)) {
        // A journal line that is not well-formed XML is passed over, so one bad line does not
        // block the lookup.
        pugi::xml_document entry;
        if (entry.load_string(line.c_str()) && matches(entry.child("Package")))
            return true;
    }
    return false;
}

// Appends one line to the journal and leaves packages.xml as it is, so the cost does not grow with
// the number of packages. The caller must hold packagesMutex. It does not look for an earlier
// entry of the same name.
void recordPackage(
    const ExportState& state, const std::string& user, const std::string& package, const std::string& folder)
{
    pugi::xml_document doc;
    pugi::xml_node entry = doc.append_child("Package");
    entry.append_attribute("user") = user.c_str();
    entry.append_attribute("name") = trimBlanks(package).c_str();
    entry.append_attribute("folder") = folder.c_str();
    entry.append_attribute("created")
        = QDateTime::currentDateTime().toString(Qt::ISODate).toStdString().c_str();
    // A nonzero result is treated as an errno value: a full disk answers 507, anything else 500.
    // The throw makes exportRequest drop the folder it has just written.
    if (const int error = appendLine(state.dataDir / kPackageJournal, toText(doc)))
        throw HttpError(isDiskFull(error) ? 507 : 500,
            "The server cannot record the package in packages.journal: "
                + std::generic_category().message(error) + ".");
}

// A request may speak only for the user whose token it carries.
void checkSameUser(const std::string& named, const std::string& authenticated)
{
    if (!sameUser(trimBlanks(named), authenticated))
        throw HttpError(403, "The request names another user than the one its access token belongs to.");
}

void packageExistsRoute(ExportState& state, const std::string& body, const std::string& user, Response& res)
{
    const pugi::xml_document request = parseRequest(body, "PackageExistsRequest");
    const pugi::xml_node r = request.child("PackageExistsRequest");
    checkSameUser(r.attribute("user").value(), user);
    const std::string package = trimBlanks(r.attribute("package").value());
    if (package.empty())
        throw HttpError(400, "The request names no package.");
    bool exists = false;
    {
        // The lock covers the file reads alone; building the answer needs no shared state.
        std::lock_guard lock(state.packagesMutex);
        exists = packageExists(state, r.attribute("user").value(), package);
    }
    pugi::xml_document answer;
    answer.append_child("PackageExistsResponse").append_attribute("exists") = exists ? "true" : "false";
    answerXml(res, answer);
}

// --- export request -----------------------------------------------------------------

struct LinkCriteria {
    std::string objectType; // empty: follow every link
    std::map<std::string, bool> follow; // by upper-case link name

    // Criteria restrict links of the one object type they name, and there just the links they list
    // as not followed. With objectType "ITEM" and PARTLIST set to false, an ITEM's PARTLIST links
    // are skipped, its other links are followed, and so are the links of a DOC.
    bool follows(const std::string& type, const std::string& link) const
    {
        if (objectType.empty() || !equalsNoCase(type, objectType))
            return true;
        const auto it = follow.find(upper(link));
        return it == follow.end() || it->second;
    }

    // The criteria arrive as an XML text inside the request's XML, hence the second parse. A blank
    // text yields the default criteria, which follow every link.
    static LinkCriteria parse(const std::string& text)
    {
        LinkCriteria criteria;
        if (trimBlanks(text).empty())
            return criteria;
        pugi::xml_document doc;
        if (!doc.load_string(text.c_str()) || !doc.child("LinkCriteria"))
            throw HttpError(400, "The link criteria are not a <LinkCriteria> XML text.");
        const pugi::xml_node root = doc.child("LinkCriteria");
        criteria.objectType = root.attribute("objectType").value();
        if (criteria.objectType.empty())
            throw HttpError(400, "The link criteria name no object type.");
        // A value other than "true" in any case, or none at all, means the link is not followed.
        // If a name is listed twice, the last entry counts.
        for (const pugi::xml_node& link : root.children("Link"))
            criteria.follow[upper(link.attribute("name").value())]
                = equalsNoCase(link.attribute("follow").value(), "true");
        return criteria;
    }
};

// The files an export takes along. With neither all nor an extension set, no dataset is wanted and
// the export holds object data alone.
struct FileTypeChoice {
    bool all = false;
    std::set<std::string> extensions; // lower case

    bool wants(const std::string& fileName) const
    {
        return all || extensions.count(fileExtension(fileName)) > 0;
    }
};

// Writes object trees to the stream and gathers their files in the datasets folder. It keeps
// references to the store, the criteria and the file types, so these must outlive it. One writer
// serves all roots of an export, so a file reached from several roots is still placed once.
class ExportWriter {
public:
    ExportWriter(const ExportStore& store, const LinkCriteria& criteria, const FileTypeChoice& types,
        std::optional<std::string> effectiveIso, fs::path datasetsDir, std::string datasetsRemote)
        : m_store(store)
        , m_criteria(criteria)
        , m_types(types)
        , m_effective(std::move(effectiveIso))
        , m_datasetsDir(std::move(datasetsDir))
        , m_datasetsRemote(std::move(datasetsRemote))
    {
    }

    // Recurses depth first, nesting object, link and target object: ITEM holds PARTLIST, which
    // holds the next ITEM. An object's attributes come before its children because the stream
    // accepts them only while the start tag is open. A part used in several places is written out
    // in full at each of them.
    void writeObject(XmlStream& out, const StoreObject& object, int depth)
    {
        // The root is level 0, so level 64 is still written and level 65 ends the export. This
        // bounds the recursion for long chains without a cycle, which the m_path check does not
        // stop.
        if (depth > 64)
            throw HttpError(500, "The structure below " + object.number + " is deeper than 64 levels.");
        out.open(object.type);
        writeAttributes(out, object.type, object.attributes);
        m_path.push_back(object.number);
        // Datasets obey the link criteria under the name DATASETS, as if they were a link type,
        // and then the choice of file types.
        if (object.type == "DOC" && m_criteria.follows(object.type, kDatasetsLink))
            for (const StoreDataset* dataset : m_store.datasetsOf(object.number))
                if (m_types.wants(dataset->file))
                    writeDataset(out, *dataset);
        for (const StoreLink* link : m_store.linksFrom(object.number)) {
            if (!m_criteria.follows(object.type, link->type) || !effective(*link))
                continue;
            // A link back into the branch being written (a cyclic part list) ends there.
            if (std::find(m_path.begin(), m_path.end(), link->to) != m_path.end())
                continue;
            out.open(link->type);
            writeAttributes(out, link->type, link->attributes);
            // The dereference relies on ExportStore::load refusing links to objects the store does
            // not hold.
            writeObject(out, *m_store.find(link->to), depth + 1);
            out.close();
        }
        // Undoes the push above, so that m_path again holds just the ancestors. Without it,
        // siblings using the same part would be mistaken for a cycle.
        m_path.pop_back();
        out.close();
    }

    const std::vector<std::string>& datasetNames() const { return m_remoteNames; }

private:
    bool effective(const StoreLink& link) const
    {
        // No effective date in the request means that links are not filtered by date.
        if (!m_effective)
            return true;
        static const std::regex iso(R"(\d{4}-\d{2}-\d{2})");
        // Both ends are inclusive: with eff_from "2024-01-01" and eff_to "2024-06-30", the date
        // "2024-06-30" passes and "2024-07-01" does not. A value that is not an ISO date, such as
        // "FOREVER", or a missing one sets no limit on its side.
        for (const auto& [name, value] : link.attributes) {
            const bool isoDate = std::regex_match(value, iso);
            if (name == "eff_from" && isoDate && *m_effective < value)
                return false;
            if (name == "eff_to" && isoDate && *m_effective > value)
                return false;
        }
        return true;
    }

    void writeDataset(XmlStream& out, const StoreDataset& dataset)
    {
        // Places the file first, because the name may gain a number there and the size is read
        // from the placed file.
        const std::string name = placeOnce(dataset);
        std::error_code ec;
        out.open(kDatasetsLink);
        const std::string prefix = std::string(kDatasetsLink) + ".";
        out.attribute(prefix + "FILE_NAME", name);
        out.attribute(prefix + "FILE_TYPE", fileExtension(name));
        out.attribute(prefix + "FILE_SIZE", std::to_string(fs::file_size(m_datasetsDir / name, ec)));
        writeAttributes(out, kDatasetsLink, dataset.attributes);
        out.close();
    }

    // Each dataset is placed once, under a name no other dataset of the export uses (the
    // package folder the client builds is flat): a hard link to the vault's file, a copy
    // only where the export folder is on another file system. An upload over the name
    // replaces the link, never the vault's file.
    std::string placeOnce(const StoreDataset& dataset)
    {
        // Keyed by the dataset's address, which is stable while the store is unchanged. A document
        // met again gets its dataset elements again, but they name the file already placed.
        const auto done = m_copied.find(&dataset);
        if (done != m_copied.end())
            return done->second;
        const fs::path source = m_store.vaultFile(dataset);
        std::error_code ec;
        if (!fs::is_regular_file(source, ec))
            throw HttpError(
                500, "The file " + dataset.file + " of " + dataset.document + " is missing from the vault.");
        std::string name = dataset.file;
        // A leading dot does not start an extension here, so a second ".profile" becomes ".profile
        // (2)" rather than " (2).profile".
        const size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
        // Compares in lower case, so the names stay distinct on file systems that ignore case.
        // After "Plan.pdf", a different dataset "plan.PDF" is stored as "plan (2).PDF", the next
        // one as "plan (3).PDF".
        for (int n = 2; m_usedNames.count(lower(name)) > 0; ++n)
            name = stem + " (" + std::to_string(n) + ")" + ext;
        fs::create_hard_link(source, m_datasetsDir / name, ec);
        // Any failure of the link leads to the copy; only when that fails too does the export
        // stop.
        if (ec) {
            ec.clear();
            fs::copy_file(source, m_datasetsDir / name, ec);
        }
        if (ec)
            throw HttpError(isDiskFull(ec.value()) ? 507 : 500,
                "The server cannot copy the file " + dataset.file + ": " + ec.message() + ".");
        m_usedNames.insert(lower(name));
        m_copied.emplace(&dataset, name);
        // Path relative to the transfer root, in order of placement; exportRequest returns this
        // list to the client.
        m_remoteNames.push_back(m_datasetsRemote + "/" + name);
        return name;
    }

    const ExportStore& m_store;
    const LinkCriteria& m_criteria;
    const FileTypeChoice& m_types;
    std::optional<std::string> m_effective;
    fs::path m_datasetsDir;
    std::string m_datasetsRemote;
    std::vector<std::string> m_path;
    std::map<const StoreDataset*, std::string> m_copied;
    std::set<std::string> m_usedNames;
    std::vector<std::string> m_remoteNames;
};

// A folder name from the package name: letters, digits, "-", "_" and "." only, so no
// name a client sends can shape the path.
std::string folderPart(const std::string& package)
{
    // "Pump A/B" becomes "Pump_A_B". Different packages can end up with the same text, which is
    // harmless because exportRequest puts a number in front.
    std::string out;
    for (unsigned char c : trimBlanks(package))
        out += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? static_cast<char>(c) : '_';
    if (out.size() > 60)
        out.resize(60);
    return out;
}

// Removes a half-written export folder unless the export completed.
struct FolderGuard {
    fs::path folder;
    bool keep = false;
    // Uses the error_code overload, since it may run while an exception is unwinding and must not
    // throw another. An empty path means no folder was claimed yet. Removing hard links leaves the
    // vault's own files in place.
    ~FolderGuard()
    {
        std::error_code ec;
        if (!keep && !folder.empty())
            fs::remove_all(folder, ec);
    }
};

void exportRequest(
    ExportState& state, const std::string& body, const std::string& authenticated, Response& res)
{
    // Everything up to the creation of the exports folder only reads and checks, so a refused
    // request leaves nothing on disk.
    const pugi::xml_document request = parseRequest(body, "ExportRequest");
    const pugi::xml_node r = request.child("ExportRequest");
    const std::string user = trimBlanks(r.child("User").attribute("name").value());
    const pugi::xml_node package = r.child("Package");
    const std::string packageName = package.attribute("name").value();
    const std::string objectType = package.attribute("objectType").value();
    const std::string effectiveDate = trimBlanks(package.attribute("effectiveDate").value());
    if (user.empty())
        throw HttpError(400, "The export request names no user.");
    checkSameUser(user, authenticated);
    if (trimBlanks(packageName).empty())
        throw HttpError(400, "The export request names no package.");
    if (objectType != "ITEM" && objectType != "DOC" && objectType != "FOLDER")
        throw HttpError(
            400, "The export request's object type \"" + objectType + "\" is not ITEM, DOC or FOLDER.");
    std::optional<std::string> effectiveIso;
    if (!effectiveDate.empty()) {
        effectiveIso = isoFromUs(effectiveDate);
        if (!effectiveIso)
            throw HttpError(400, "The effective date \"" + effectiveDate + "\" is not MM/DD/YYYY.");
    }
    const LinkCriteria criteria = LinkCriteria::parse(r.child("Criteria").text().get());
    FileTypeChoice types;
    for (const pugi::xml_node& t : r.child("FileTypes").children("FileType")) {
        if (!equalsNoCase(t.attribute("value").value(), "true"))
            continue;
        const std::string name = t.attribute("name").value();
        if (name == "*" || equalsNoCase(name, "allFiles"))
            types.all = true;
        else
            types.extensions.insert(lower(name));
    }

    // Loaded afresh for each request, so an export sees the store files as they are now. The roots
    // and the writer point into this object, so it must stay alive and unchanged until the answer
    // is built.
    const ExportStore store = ExportStore::load(state.dataDir);
    // Each object is exported once however often the request names it, and a request
    // names at most kMaxExportObjects of them.
    std::vector<const StoreObject*> roots;
    std::set<const StoreObject*> named;
    bool header = true;
    for (const pugi::xml_node& row : r.child("Objects").children("Row")) {
        if (std::exchange(header, false))
            continue; // column names
        // Only the first Cell of a row is read; it holds the object's number.
        const std::string number = trimBlanks(row.child("Cell").text().get());
        const StoreObject* object = store.find(number);
        if (!object || object->type != objectType)
            throw HttpError(404, "The server has no " + objectType + " \"" + number + "\".");
        // Repeats are dropped before the limit is tested: 1000 different objects plus any number
        // of repeats pass, and the 1001st different one is answered with 413.
        if (!named.insert(object).second)
            continue;
        if (roots.size() == kMaxExportObjects)
            throw HttpError(
                413, "The export request names more than " + std::to_string(kMaxExportObjects) + " objects.");
        roots.push_back(object);
    }
    if (roots.empty())
        throw HttpError(400, "The export request names no object.");

    // Joins the chosen formats, for example "xml,pdf". The list is only recorded in Export.xml; no
    // other format is produced here.
    std::string formats;
    for (const pugi::xml_node& f : r.child("Formats").children("Format"))
        if (equalsNoCase(f.attribute("value").value(), "true"))
            formats += (formats.empty() ? "" : ",") + lower(f.attribute("name").value());

    const fs::path exportsDir = state.transferRoot / "exports";
    std::error_code ec;
    // The result is not looked at here: if the folder cannot be made, the create_directory in the
    // loop below fails and reports it.
    fs::create_directories(exportsDir, ec);
    FolderGuard guard;
    std::string remoteFolder;
    // Tries "1-Pump", "2-Pump" and so on. create_directory returns false without an error when the
    // folder exists, which moves on to the next number, so two parallel exports cannot get the
    // same folder.
    for (int n = 1; guard.folder.empty(); ++n) {
        const std::string name = std::to_string(n) + "-" + folderPart(packageName);
        if (fs::create_directory(exportsDir / name, ec)) {
            if (!state.server->owners().claim(name, authenticated)) {
                fs::remove(exportsDir / name, ec);
                continue; // claimed by someone's upload in the meantime
            }
            // Ends the loop and arms the guard: from here on any exception removes the folder.
            guard.folder = exportsDir / name;
            remoteFolder = "exports/" + name;
        } else if (ec) {
            throw HttpError(isDiskFull(ec.value()) ? 507 : 500,
                "The server cannot create an export folder: " + ec.message() + ".");
        }
    }
    fs::create_directory(guard.folder / "datasets", ec);
    if (ec)
        throw HttpError(isDiskFull(ec.value()) ? 507 : 500,
            "The server cannot create the datasets folder: " + ec.message() + ".");
    // Declared outside the block below because the answer needs its list of datasets after the
    // stream is closed.
    std::unique_ptr<ExportWriter> writer;

    // Written under a temporary name and renamed once complete, so a file called Export.xml is
    // always a whole one.
    const fs::path partial = guard.folder / "Export.xml.part";
    {
        XmlStream out(partial);
        out.open("VexaExport");
        out.attribute("package", packageName);
        out.attribute("setup", package.attribute("setup").value());
        out.attribute("user", user);
        out.attribute("project", r.child("User").attribute("project").value());
        out.attribute("spaceType", package.attribute("spaceType").value());
        out.attribute("objectType", objectType);
        // The date as the client sent it, in MM/DD/YYYY; the writer filters with the ISO form.
        out.attribute("effectiveDate", effectiveDate);
        out.attribute("formats", formats);
        out.attribute(
            "exportDate", QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yyyy")).toStdString());
        writer = std::make_unique<ExportWriter>(
            store, criteria, types, effectiveIso, guard.folder / "datasets", remoteFolder + "/datasets");
        for (const StoreObject* object : roots) {
            out.open("Root_Element");
            writer->writeObject(out, *object, 0);
            out.close();
        }
        out.close();
        // Write errors surface here at the latest, so this has to come before the rename.
        if (!out.finish())
            throw HttpError(
                isDiskFull(out.error()) ? 507 : 500, "The server cannot write Export.xml (disk full?).");
        // The comma runs the rename first and then tests the error code it set.
        if (fs::rename(partial, guard.folder / "Export.xml", ec), ec)
            throw HttpError(500, "The server cannot write Export.xml.");
    }
    {
        // Recorded only once Export.xml is in place, so the journal does not name an export that
        // failed. If recording fails, the guard still removes the folder.
        std::lock_guard lock(state.packagesMutex);
        recordPackage(state, user, packageName, remoteFolder);
    }
    // The journal now refers to the folder, so it must stay even if building the answer fails.
    guard.keep = true;

    pugi::xml_document answer;
    pugi::xml_node root = answer.append_child("ExportResponse");
    root.append_attribute("folder") = remoteFolder.c_str();
    for (const std::string& name : writer->datasetNames())
        root.append_child("Dataset").append_attribute("name") = name.c_str();
    answerXml(res, answer);
}

// --- locations ----------------------------------------------------------------------

void locations(const fs::path& dataDir, Response& res)
{
    const pugi::xml_document file = loadDataFile(dataDir / "locations.xml", "xml", true);
    pugi::xml_document answer;
    pugi::xml_node root = answer.append_child("xml");
    for (const pugi::xml_node& location : file.child("xml").children("location")) {
        // Entries without a type are left out; the reordering below also relies on the attribute
        // being there.
        if (!location.attribute("type"))
            continue;
        pugi::xml_node copy = root.append_copy(location);
        // The client recognises FTP locations by the text 'location type="ftp', so the type
        // comes first.
        if (copy.first_attribute() != copy.attribute("type")) {
            // The value is copied out first, because removing the attribute frees the text it
            // points to.
            const std::string type = copy.attribute("type").value();
            copy.remove_attribute("type");
            copy.prepend_attribute("type") = type.c_str();
        }
    }
    answerXml(res, answer);
}

} // namespace

void addExportRoutes(AppServer& server)
{
    // Shared by the route handlers, which keep it alive after this function returns.
    auto state = std::make_shared<ExportState>();
    state->server = &server;
    state->dataDir = server.dataDir();
    state->transferRoot = server.transferRoot();
    HttpServer& http = server.http();
    // Each operation needs a user's token; it is checked with the head, before any body
    // is read. The work runs once the body is in.
    using Operation = std::function<void(const std::string& user, const std::string& body, Response&)>;
    const auto add = [&](const char* path, Operation operation) {
        http.addRoute("POST", path,
            {[state, operation](const Request& req, Response&) {
                 const std::string user = requireUser(*state->server, req);
                 // The user is settled before the body arrives and is captured for the second
                 // step, so the operation gets the name from the token and not one taken from the
                 // XML.
                 return collectBody(kMaxRequestBody,
                     [user, operation](const Request&, const std::string& body, Response& res) {
                         operation(user, body, res);
                     });
             },
                {}, {}, kMaxRequestBody});
    };
    add("/Export/Setups",
        [state](const std::string&, const std::string&, Response& res) { setups(state->dataDir, res); });
    add("/Export/SetupData", [state](const std::string&, const std::string& body, Response& res) {
        setupData(state->dataDir, body, res);
    });
    add("/Export/PackageExists", [state](const std::string& user, const std::string& body, Response& res) {
        packageExistsRoute(*state, body, user, res);
    });
    add("/Export/ExportRequest", [state](const std::string& user, const std::string& body, Response& res) {
        exportRequest(*state, body, user, res);
    });
    // The locations hold FTP passwords: only for the server's own users.
    add("/Export/Locations",
        [state](const std::string&, const std::string&, Response& res) { locations(state->dataDir, res); });
}

} // namespace vexa::server
