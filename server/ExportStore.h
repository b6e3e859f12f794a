#pragma once

// The server's store of PLM objects, read from the "store/" folder of the data folder:
// items, documents and folders with their attributes, the links between them and the
// datasets (files) of the documents. See docs/server-data.md.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexa::server {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct StoreObject {
    std::string type; // "ITEM", "DOC" or "FOLDER"
    std::string number;
    Attributes attributes; // as in the store file, "number" included
};

struct StoreLink {
    std::string type; // "PARTLIST", "DOCUMENTS", "ITEMS"
    std::string from;
    std::string to;
    Attributes attributes; // everything but type, from and to
};

struct StoreDataset {
    std::string document;
    std::string file; // a plain file name in store/vault/
    Attributes attributes; // everything but document and file
};

class ExportStore {
public:
    // Throws HttpError 500 with a clear text when a store file is missing or malformed, or
    // when it names an object twice or links objects the store does not hold.
    static ExportStore load(const std::filesystem::path& dataDir);

    const StoreObject* find(const std::string& number) const;
    const std::vector<const StoreLink*>& linksFrom(const std::string& number) const;
    const std::vector<const StoreDataset*>& datasetsOf(const std::string& document) const;
    std::filesystem::path vaultFile(const StoreDataset& dataset) const { return m_vault / dataset.file; }

private:
    std::map<std::string, StoreObject> m_objects;
    std::vector<StoreLink> m_links;
    std::vector<StoreDataset> m_datasets;
    // Indexes into the two lists above, by the number they start from.
    std::map<std::string, std::vector<const StoreLink*>> m_linksFrom;
    std::map<std::string, std::vector<const StoreDataset*>> m_datasetsOf;
    std::filesystem::path m_vault;
};

// The link type that holds a document's datasets in the export and in link criteria.
inline constexpr const char* kDatasetsLink = "DATASETS";

} // namespace vexa::server
