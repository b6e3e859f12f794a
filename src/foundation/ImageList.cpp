/*
 * Keeps pictures in the order they were added and finds them by a linear scan, so a key added
 * twice counts twice and the first one answers each lookup.
 */
#include "foundation/ImageList.h"

#include "foundation/VexaError.h"

namespace vexa {

void ImageList::add(const QString& key, const QIcon& icon)
{
    m_entries.emplace_back(key, icon);
}

bool ImageList::contains(const QString& key) const
{
    for (const auto& [k, icon] : m_entries)
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QIcon ImageList::picture(const QString& key) const
{
    for (const auto& [k, icon] : m_entries)
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return icon;
    throw VexaError(35601, QStringLiteral("Element not found"));
}

} // namespace vexa
