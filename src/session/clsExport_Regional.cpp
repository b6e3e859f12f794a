// Regional formatting: the copy of the export XML that the spreadsheet is made from, with
// dates and numbers in the user's regional forms.
#include "session/clsExport.h"

#include "foundation/VexaError.h"
#include "foundation/clsObjDefWrapper.h"
#include "foundation/clsUI_DefWrapper.h"
#include "foundation/clsXmlWrapper.h"
#include "foundation/modGlobal.h"
#include "foundation/modRegional.h"
#include "session/clsDate.h"

#include <QHash>
#include <QScopeGuard>

#include <pugixml.hpp>

#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

enum class Conversion { None, Date, Number };

// Thrown for an element when the look-ups could not be created and that has already been
// reported once in this run.
struct AlreadyReported { };

const char* localName(const char* name)
{
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

bool insideRootElement(pugi::xml_node node)
{
    for (pugi::xml_node p = node.parent(); p; p = p.parent())
        if (std::strcmp(localName(p.name()), "Root_Element") == 0)
            return true;
    return false;
}

} // namespace

// One run's look-ups: the metadata and the UI definitions are created when first needed
// and every answer is kept, so that the UI definition file is read once per run and each
// element, attribute and parent combination is looked up once, whatever the file's size.
class clsExport::RegionalLookups {
public:
    Conversion conversion(const char* parent, const char* element, const char* attribute)
    {
        std::string key;
        key.reserve(std::strlen(parent) + std::strlen(element) + std::strlen(attribute) + 2);
        key.append(parent).append(1, '\x1f').append(element).append(1, '\x1f').append(attribute);
        const auto known = m_conversions.find(key);
        if (known != m_conversions.end())
            return known->second;

        const QString n = QString::fromUtf8(element);
        const QString a = QString::fromUtf8(attribute);
        QString uiType;
        if (isPdmObject(n)) {
            uiType = uiDef().GetUIAttributeValue(n, a, u"UI_T"_s);
        } else {
            const std::optional<KeyedList> definition
                = uiDef().GetLinkAttributeValuesCol(QString::fromUtf8(parent), n, a);
            // A definition without a UI type is presented as text, like an object
            // attribute without one.
            if (definition && definition->contains(u"UI_T"_s))
                uiType = definition->text(u"UI_T"_s);
        }
        uiType = uiType.toLower();
        Conversion c = Conversion::None;
        if (uiType == u"date"_s)
            c = Conversion::Date;
        else if (uiType == u"long"_s || uiType == u"double"_s)
            c = Conversion::Number;
        m_conversions.emplace(std::move(key), c);
        return c;
    }

    QString convert(Conversion c, const QString& text) const
    {
        return c == Conversion::Date ? m_date.GetRegionalDate(text) : modRegional::FormatRegionalNumber(text);
    }

private:
    bool isPdmObject(const QString& element)
    {
        const auto known = m_objectTypes.constFind(element);
        if (known != m_objectTypes.constEnd())
            return *known;
        const bool result = objDef().IsPdmObject(element);
        m_objectTypes.insert(element, result);
        return result;
    }

    clsObjDefWrapper& objDef() { return created(m_objDef); }
    clsUI_DefWrapper& uiDef() { return created(m_uiDef); }

    // A wrapper that cannot be created fails every element that needs it in the same way:
    // the first is reported, the others are skipped without another report.
    template <class W> W& created(std::unique_ptr<W>& wrapper)
    {
        if (wrapper)
            return *wrapper;
        if (m_creationFailed)
            throw AlreadyReported{};
        try {
            wrapper = std::make_unique<W>();
        } catch (...) {
            m_creationFailed = true;
            throw;
        }
        return *wrapper;
    }

    std::unique_ptr<clsObjDefWrapper> m_objDef;
    std::unique_ptr<clsUI_DefWrapper> m_uiDef;
    bool m_creationFailed = false;
    std::unordered_map<std::string, Conversion> m_conversions;
    QHash<QString, bool> m_objectTypes;
    clsDate m_date;
};

void clsExport::SetRegionalFormat(const QString& source, const QString& target)
{
    reportErrors(u"clsExport:SetRegionalFormat"_s, [&] {
        clsXmlWrapper xml;
        QString errorText;
        if (!xml.LoadXmlFile(source, errorText))
            return;
        const pugi::xpath_node_set nodes = xml.SelectNodes(u"//Root_Element"_s);

        RegionalLookups lookups;
        m_regional = &lookups;
        const auto release = qScopeGuard([this] { m_regional = nullptr; });
        for (const pugi::xpath_node& node : nodes) {
            // A Root_Element below another one is formatted with it; a second pass would
            // read the regional texts again as if they were the export's own.
            if (!insideRootElement(node.node()))
                SetRegionalAttr(node.node());
        }
        modGlobal::WriteTextFile(xml.GetXmlText(), target);
    });
}

void clsExport::SetRegionalAttr(pugi::xml_node node)
{
    // Called on its own, the element gets look-ups of its own, released when it is done.
    std::optional<RegionalLookups> own;
    if (!m_regional)
        m_regional = &own.emplace();
    const auto release = qScopeGuard([&] {
        if (own)
            m_regional = nullptr;
    });

    // Depth first in document order, without recursion: an export can be deeper than the
    // stack is.
    std::vector<pugi::xml_node> pending{node};
    while (!pending.empty()) {
        const pugi::xml_node element = pending.back();
        pending.pop_back();
        if (element.type() != pugi::node_element)
            continue; // text and comments carry no attributes to format
        bool formatted = false;
        try {
            const char* n = localName(element.name());
            const char* m = std::strcmp(n, "Root_Element") == 0 ? "" : localName(element.parent().name());
            for (pugi::xml_attribute a : element.attributes()) {
                if (!std::strchr(localName(a.name()), '.'))
                    continue;
                const Conversion c = m_regional->conversion(m, n, a.name());
                if (c == Conversion::None)
                    continue;
                a.set_value(m_regional->convert(c, QString::fromUtf8(a.value())).toUtf8().constData());
            }
            formatted = true;
        } catch (const AlreadyReported&) {
        } catch (...) {
            modGlobal::ShowError(toVexaError(std::current_exception()), u"clsExport:SetRegionalAttr"_s);
        }
        if (!formatted)
            continue;
        for (pugi::xml_node child = element.last_child(); child; child = child.previous_sibling())
            pending.push_back(child);
    }
}

} // namespace vexa
