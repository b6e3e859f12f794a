/*
 * Keeps a map from export folder name to user in memory, backed by a file of the same pairs. The
 * constructor fills the map from packages.xml and then from that file; ownerOf() looks a folder
 * up, and claim() adds one. m_mutex guards the map once the object is in use.
 */
#include "ExportOwners.h"

#include <QString>

#include <pugixml.hpp>

#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

bool sameUser(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

} // namespace

ExportOwners::ExportOwners(fs::path dataDir)
    : m_file(dataDir / kFileName)
{
    // Packages recorded before owners were: each belongs to its user.
    pugi::xml_document packages;
    if (packages.load_file((dataDir / "packages.xml").c_str()))
        for (const pugi::xml_node& p : packages.child("Packages").children("Package")) {
            const std::string folder = p.attribute("folder").value();
            // "exports/1-Demo" is stored as "1-Demo". emplace() keeps the first entry of a folder,
            // so packages.xml wins over the owners file.
            if (folder.rfind("exports/", 0) == 0)
                m_owners.emplace(folder.substr(8), p.attribute("user").value());
        }
    std::ifstream in(m_file);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && tab > 0 && tab + 1 < line.size())
            m_owners.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
}

std::optional<std::string> ExportOwners::ownerOf(const std::string& folder)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_owners.find(folder);
    if (it == m_owners.end())
        return std::nullopt;
    return it->second;
}

bool ExportOwners::claim(const std::string& folder, const std::string& user)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_owners.find(folder);
    if (it != m_owners.end())
        return sameUser(it->second, user);
    // A tab or line break would break the one-line record apart when it is read back.
    for (const unsigned char c : folder + user)
        if (c < 0x20 || c == 0x7f)
            return false;
    // The file comes first: if writing fails, the map does not name an owner that a restart would
    // forget.
    std::ofstream out(m_file, std::ios::app);
    out << folder << '\t' << user << '\n';
    out.flush();
    if (!out)
        throw std::runtime_error("Cannot record the owner of an export folder.");
    m_owners.emplace(folder, user);
    return true;
}

} // namespace vexa::server
