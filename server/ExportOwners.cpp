/*
 * Builds a map from folder to owner out of three record files and the folders on disk, then
 * answers and extends it under one mutex. Every record passes through one check that notes
 * contradictions. The constructor applies these last, as an empty owner name, which ownerOf and
 * claim treat as taken by nobody. A new claim goes to the file first and to the map second.
 */
#include "ExportOwners.h"

#include "AccessTokens.h"
#include "AppendOnly.h"

#include <pugixml.hpp>

#include <system_error>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

// The name must be a single path component. Refusing control characters also keeps tabs and line
// breaks, the separators of the record file, out of it.
bool isFolderName(const std::string& folder)
{
    if (folder.empty() || folder == "." || folder == ".." || folder.size() > 255)
        return false;
    for (const unsigned char c : folder)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    return true;
}

} // namespace

ExportOwners::ExportOwners(fs::path dataDir, const fs::path& exportsDir, Log log)
    : m_file(dataDir / kFileName)
    , m_log(std::move(log))
{
    std::set<std::string> undecided;
    // The first user recorded stays in the map, and a later different one marks the folder. "Ann"
    // after "ann" is no contradiction.
    const auto record = [&](const std::string& folder, const std::string& user) {
        if (!isFolderName(folder) || !AccessTokens::isUserName(user))
            return;
        const auto [it, added] = m_owners.emplace(folder, user);
        if (!added && !sameUser(it->second, user))
            undecided.insert(folder);
    };
    pugi::xml_document packages;
    if (packages.load_file((dataDir / "packages.xml").c_str()))
        for (const pugi::xml_node& p : packages.child("Packages").children("Package")) {
            const std::string folder = p.attribute("folder").value();
            // 8 is the length of "exports/": "exports/abc" is recorded as "abc".
            if (folder.rfind("exports/", 0) == 0)
                record(folder.substr(8), p.attribute("user").value());
        }
    const fs::path journal = dataDir / kPackageJournal;
    if (cutTornLine(journal) && m_log)
        m_log("packages.journal ended in a torn line (a write cut off); it was removed.");
    for (const std::string& line : completeLines(journal)) {
        pugi::xml_document entry;
        if (!entry.load_string(line.c_str()))
            continue;
        const std::string folder = entry.child("Package").attribute("folder").value();
        if (folder.rfind("exports/", 0) == 0)
            record(folder.substr(8), entry.child("Package").attribute("user").value());
    }
    // Must precede any append: appendLine would end the torn line with a line break, and a user
    // name cut short would then count as a whole record at the next start.
    if (cutTornLine(m_file) && m_log)
        m_log("export-owners ended in a torn line (a write cut off); it was removed.");
    for (const std::string& line : completeLines(m_file)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            record(line.substr(0, tab), line.substr(tab + 1));
    }
    // A folder with files in it and no record of its owner: whoever wrote it, it is not
    // the first user who asks.
    std::error_code ec;
    // An exports folder that cannot be read sets ec and ends the loop without an exception.
    for (fs::directory_iterator it(exportsDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        if (!m_owners.count(folder))
            undecided.insert(folder);
    }
    // Overwrites an owner recorded earlier. isUserName refuses empty names, so an empty one can
    // only mean undecided.
    for (const std::string& folder : undecided)
        m_owners[folder] = std::string();
}

// Called with m_mutex held, which also guards m_logged. insert reports true only the first time,
// so repeated requests do not fill the log.
void ExportOwners::refuseOnce(const std::string& folder)
{
    if (m_log && m_logged.insert(folder).second)
        m_log("The owner of the export folder \"" + folder
            + "\" cannot be decided (its records disagree, or it has none): nobody may reach it.");
}

std::optional<std::string> ExportOwners::ownerOf(const std::string& folder)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_owners.find(folder);
    if (it == m_owners.end())
        return std::nullopt;
    if (it->second.empty())
        refuseOnce(folder);
    return it->second;
}

bool ExportOwners::claim(const std::string& folder, const std::string& user)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_owners.find(folder);
    if (it != m_owners.end()) {
        if (it->second.empty())
            refuseOnce(folder);
        return !it->second.empty() && sameUser(it->second, user);
    }
    if (!isFolderName(folder) || !AccessTokens::isUserName(user))
        return false;
    // Written before the map changes, so after a failure the folder is still free in memory. The
    // lock is held throughout, so two users cannot both claim it.
    if (const int error = appendLine(m_file, folder + '\t' + user))
        throw std::system_error(
            error, std::generic_category(), "Cannot record the owner of an export folder");
    m_owners.emplace(folder, user);
    return true;
}

} // namespace vexa::server
