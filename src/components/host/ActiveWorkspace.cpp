/*
 * Reads the workspace once, in the constructor, and checks it on the way, so the getters only hand
 * out stored members. A malformed date or an object table that is too small ends the construction
 * through HostFile::fail, while missing tabs and an empty date are accepted. The selection table
 * is checked before two of its cells are exchanged.
 */
#include "components/host/ActiveWorkspace.h"

#include "components/host/HostFolder.h"
#include "foundation/ProcessState.h"

#include <QDate>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace vexa::host {

namespace {

// The host counts dates in days from 30 December 1899.
const QDate kDateOrigin(1899, 12, 30);

// The answer has three forms: empty for a missing element or empty text, a list as soon as one Tab
// child exists, even a single one, and otherwise the element's own text as one string.
TextListValue readTabs(const HostFile& file, pugi::xml_node node)
{
    if (!node)
        return std::monostate{};
    if (node.child("Tab")) {
        file.onlyChildren(node, {u"Tab"_s});
        QStringList tabs;
        for (pugi::xml_node tab : node.children("Tab"))
            tabs << file.text(tab);
        return tabs;
    }
    const QString single = file.text(node);
    if (single.isEmpty())
        return std::monostate{};
    return single;
}

// A header row and object rows, the number in column 0 and the name in column 1.
Table objectTable(const HostFile& file, pugi::xml_node node)
{
    Table table = file.table(node);
    if (table && (table->rows() < 2 || table->columns() < 2))
        file.fail(resTextOr(u"MSG_HOST_WS_NO_OBJECT_TABLE"_s,
            u"holds in %1 a table without an object row or without the number and name columns."_s)
                      .arg(elementPath(node)));
    return table;
}

} // namespace

ActiveWorkspace::ActiveWorkspace(const QString& path)
{
    const HostFile file = HostFile::load(path, "ActiveWorkspace");
    const pugi::xml_node root = file.root();
    file.onlyChildren(root,
        {u"SpaceType"_s, u"ObjectType"_s, u"EffectiveDate"_s, u"VisibleTabs"_s, u"SelectedObjects"_s,
            u"AllObjects"_s});

    m_spaceType = file.text(root.child("SpaceType"));
    m_objectType = file.text(root.child("ObjectType"));

    m_effectiveDateText = file.text(root.child("EffectiveDate"));
    if (!m_effectiveDateText.isEmpty()) {
        static const QRegularExpression form(u"^(\\d{2})/(\\d{2})/(\\d{4})$"_s);
        const QRegularExpressionMatch m = form.match(m_effectiveDateText);
        const QDate date = m.hasMatch()
            ? QDate(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt())
            : QDate();
        // The origin itself is refused too, so a stored date gives at least 1 and 0 remains the
        // number for an empty text. 01/01/1900 gives 2.
        if (!date.isValid() || date <= kDateOrigin)
            file.fail(resTextOr(u"MSG_HOST_WS_EFFECTIVE_DATE"_s,
                u"holds the effective date \"%1\", which is not a date in the form MM/DD/YYYY."_s)
                          .arg(m_effectiveDateText));
        m_effectiveDate = static_cast<double>(kDateOrigin.daysTo(date));
    }

    m_visibleTabs = readTabs(file, root.child("VisibleTabs"));
    m_all = objectTable(file, root.child("AllObjects"));
    m_selected = objectTable(file, root.child("SelectedObjects"));
    // objectTable has ensured two rows and two columns, so both cells exist; a missing table stays
    // missing.
    if (m_selected)
        m_selected->swapCells(0, 1, 1, 0);
}

} // namespace vexa::host
