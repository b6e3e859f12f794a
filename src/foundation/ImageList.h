#pragma once

#include <QIcon>
#include <QString>

#include <utility>
#include <vector>

namespace vexa {

// Pictures by key, as the wizard's recipient-type image list holds them. Keys are
// compared without regard to case.
class ImageList {
public:
    void add(const QString& key, const QIcon& icon);
    bool contains(const QString& key) const;
    // Raises error 35601 ("Element not found") for an unknown key.
    QIcon picture(const QString& key) const;
    int count() const { return static_cast<int>(m_entries.size()); }
    void clear() { m_entries.clear(); }

private:
    std::vector<std::pair<QString, QIcon>> m_entries;
};

} // namespace vexa
