#pragma once

// Who owns which export folder ("exports/<folder>/" of the transfer root). An export
// request makes its folder its user's; a folder nobody owns yet becomes the user's who
// first writes into it. Kept in "export-owners" of the data folder, one "FOLDER<TAB>USER"
// line appended per folder. At start the table is built from every record of an owner:
// packages.xml, packages.journal (each package's folder is its user's) and export-owners.
// A folder whose owner cannot be decided (the records name different users, or it exists
// without any record) is nobody's: no user may reach or claim it.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vexa::server {

// New packages are appended to packages.journal, one <Package/> element per line;
// packages.xml, when there is one, holds earlier ones and is only read.
inline constexpr const char* kPackageJournal = "packages.journal";

class ExportOwners {
public:
    static constexpr const char* kFileName = "export-owners";
    using Log = std::function<void(const std::string& line)>;

    // Cuts torn last lines off export-owners and packages.journal before reading them.
    ExportOwners(std::filesystem::path dataDir, const std::filesystem::path& exportsDir, Log log = {});

    // The owner; an empty name for a folder that is nobody's; nullopt for a free folder.
    std::optional<std::string> ownerOf(const std::string& folder);
    // Makes the folder the user's unless another user owns it or it is nobody's; true when
    // the user owns it afterwards. Throws std::system_error when the record cannot be
    // written (its code ENOSPC and the like for a full disk).
    bool claim(const std::string& folder, const std::string& user);

private:
    void refuseOnce(const std::string& folder);

    std::filesystem::path m_file;
    Log m_log;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_owners;
    std::set<std::string> m_logged;
};

} // namespace vexa::server
