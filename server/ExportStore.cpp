/*
 * Reads the XML files of the "store" folder into memory once and then answers lookups from there.
 * load takes the objects first, because links and datasets are checked against them, and builds
 * the pointer indexes last. Whatever does not fit ends the load with an HttpError 500, so no
 * half-filled store is returned. The lookups hand out pointers and references into the store
 * itself, which must outlive them.
 */
#include "ExportStore.h"

#include "HttpError.h"
#include "ServerPaths.h"

#include <pugixml.hpp>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

// The nodes read from the result are handles into it, so the caller keeps the document in a
// variable while it walks them.
pugi::xml_document loadStoreFile(const fs::path& path, const char* rootName)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    // A missing file fails here just as malformed XML does.
    if (!parsed)
        throw HttpError(500,
            "The store file " + path.filename().string() + " does not load: " + parsed.description() + ".");
    // Without this check a file with the wrong root would pass for an empty table: pugixml answers
    // a null node, and a loop over its children runs zero times.
    if (!doc.child(rootName))
        throw HttpError(500, "The store file " + path.filename().string() + " has no " + rootName + " root.");
    return doc;
}

// Keeps the attributes in file order; an empty skip list keeps them all.
Attributes attributesExcept(const pugi::xml_node& node, std::initializer_list<const char*> skip)
{
    Attributes out;
    for (const pugi::xml_attribute& a : node.attributes()) {
        bool skipped = false;
        for (const char* s : skip)
            skipped = skipped || std::string(a.name()) == s;
        if (!skipped)
            out.emplace_back(a.name(), a.value());
    }
    return out;
}

} // namespace

ExportStore ExportStore::load(const fs::path& dataDir)
{
    const fs::path store = dataDir / "store";
    ExportStore result;
    result.m_vault = store / "vault";

    struct Table {
        const char* file;
        const char* root;
        const char* element;
        const char* type;
    };
    // Each row drives one pass: in items.xml, every Item under Items becomes an object of type
    // "ITEM".
    for (const Table& t :
        {Table{"items.xml", "Items", "Item", "ITEM"}, Table{"documents.xml", "Documents", "Document", "DOC"},
            Table{"folders.xml", "Folders", "Folder", "FOLDER"}}) {
        const pugi::xml_document doc = loadStoreFile(store / t.file, t.root);
        for (const pugi::xml_node& node : doc.child(t.root).children(t.element)) {
            StoreObject object{t.type, node.attribute("number").value(), attributesExcept(node, {})};
            // pugixml gives "" for an absent attribute, so this catches a missing number as well
            // as an empty one.
            if (object.number.empty())
                throw HttpError(
                    500, std::string("The store file ") + t.file + " holds an object without number.");
            // The three tables share one map, so an item and a document cannot have the same
            // number either; emplace leaves the first entry in place and reports the clash.
            if (!result.m_objects.emplace(object.number, object).second)
                throw HttpError(500, "The store holds the number " + object.number + " twice.");
        }
    }

    const pugi::xml_document links = loadStoreFile(store / "links.xml", "Links");
    for (const pugi::xml_node& node : links.child("Links").children("Link")) {
        StoreLink link{node.attribute("type").value(), node.attribute("from").value(),
            node.attribute("to").value(), attributesExcept(node, {"type", "from", "to"})};
        // Both ends must already be loaded. An empty or absent "from" or "to" fails too, since no
        // object has an empty number.
        if (link.type.empty() || !result.find(link.from) || !result.find(link.to))
            throw HttpError(500,
                "The store file links.xml holds a link from \"" + link.from + "\" to \"" + link.to
                    + "\" that names no type or an unknown object.");
        result.m_links.push_back(std::move(link));
    }

    const pugi::xml_document datasets = loadStoreFile(store / "datasets.xml", "Datasets");
    for (const pugi::xml_node& node : datasets.child("Datasets").children("Dataset")) {
        StoreDataset dataset{node.attribute("document").value(), node.attribute("file").value(),
            attributesExcept(node, {"document", "file"})};
        const StoreObject* owner = result.find(dataset.document);
        // A number that exists but belongs to an item or a folder is refused like an unknown one.
        if (!owner || owner->type != "DOC")
            throw HttpError(500,
                "The store file datasets.xml names \"" + dataset.document
                    + "\", which is no document of the store.");
        // vaultFile appends this name to the vault folder, and std::filesystem drops the folder
        // when the appended path is absolute.
        if (!isPlainFileName(dataset.file))
            throw HttpError(500,
                "The store file datasets.xml names the file \"" + dataset.file
                    + "\", which is no plain file name.");
        result.m_datasets.push_back(std::move(dataset));
    }
    // Built once the lists are complete, so the pointers stay valid (a move keeps them).
    for (const StoreLink& link : result.m_links)
        result.m_linksFrom[link.from].push_back(&link);
    for (const StoreDataset& dataset : result.m_datasets)
        result.m_datasetsOf[dataset.document].push_back(&dataset);
    // A move keeps the indexes right; in a copy they would still point into the lists of the
    // source.
    return result;
}

// Returns null for an unknown number.
const StoreObject* ExportStore::find(const std::string& number) const
{
    const auto it = m_objects.find(number);
    return it == m_objects.end() ? nullptr : &it->second;
}

// The links come in the order of links.xml. An unknown number and an object without links both
// give the empty list.
const std::vector<const StoreLink*>& ExportStore::linksFrom(const std::string& number) const
{
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const std::vector<const StoreLink*> none;
    const auto it = m_linksFrom.find(number);
    return it == m_linksFrom.end() ? none : it->second;
}

const std::vector<const StoreDataset*>& ExportStore::datasetsOf(const std::string& document) const
{
    static const std::vector<const StoreDataset*> none;
    const auto it = m_datasetsOf.find(document);
    return it == m_datasetsOf.end() ? none : it->second;
}

} // namespace vexa::server
