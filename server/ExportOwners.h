#pragma once

// Who owns which export folder ("exports/<folder>/" of the transfer root). An export
// request makes its folder its user's; a folder nobody owns yet becomes the user's who
// first writes into it. Kept in "export-owners" of the data folder, one "FOLDER<TAB>USER"
// line appended per folder; the folders packages.xml names belong to their users too.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vexa::server {

class ExportOwners {
public:
    static constexpr const char* kFileName = "export-owners";

    explicit ExportOwners(std::filesystem::path dataDir);

    std::optional<std::string> ownerOf(const std::string& folder);
    // Makes the folder the user's unless another user owns it; true when the user owns it
    // afterwards. Throws std::runtime_error when the record cannot be written.
    bool claim(const std::string& folder, const std::string& user);

private:
    std::filesystem::path m_file;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_owners;
};

} // namespace vexa::server
