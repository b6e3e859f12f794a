/*
 * Keeps icons under text keys in a plain list that lookups scan from the front.
 */
#include "foundation/ImageList.h"

#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"

using namespace Qt::StringLiterals;

namespace vexa {

// Duplicates are not checked: after "Mail", an icon added as "mail" counts as an entry, but
// picture returns the first match.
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
    throw VexaError(35601, resTextOr(u"MSG_ERR_ELEMENT_NOT_FOUND"_s, u"Element not found"_s));
}

} // namespace vexa
