// Regional formatting: the copy of the export XML that the spreadsheet is made from, with
// dates and numbers in the user's regional forms.
#include "session/RegionalFormatter.h"

#include "foundation/VexaError.h"
#include "foundation/clsObjDefWrapper.h"
#include "foundation/clsUI_DefWrapper.h"
#include "foundation/clsXmlWrapper.h"
#include "foundation/modGlobal.h"
#include "foundation/modRegional.h"
#include "session/clsDate.h"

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

// Lets the date cache be searched with the attribute's text as it stands.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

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
class RegionalFormatter::RegionalLookups {
public:
    // How the attributes of one kind of element are converted: an object type's element
    // wherever it stands, a link type's element below its parent's type.
    class Element {
    public:
        // The conversion of the element's index-th candidate attribute. Elements of a kind
        // mostly list the same attributes in the same order, so the name is first compared
        // with the one seen at that place before it is looked up.
        Conversion conversion(size_t index, const char* attribute, RegionalLookups& lookups)
        {
            if (index < m_order.size() && m_order[index].first == attribute)
                return m_order[index].second;
            auto known = m_byName.find(std::string_view(attribute));
            if (known == m_byName.end())
                known = m_byName
                            .emplace(attribute, lookups.lookUp(m_objectType, m_parent, m_element, attribute))
                            .first;
            if (index == m_order.size())
                m_order.emplace_back(known->first, known->second);
            return known->second;
        }

    private:
        friend class RegionalLookups;
        bool m_objectType = false;
        QString m_parent;
        QString m_element;
        std::vector<std::pair<std::string, Conversion>> m_order;
        std::unordered_map<std::string, Conversion, StringHash, std::equal_to<>> m_byName;
    };

    Element& element(const char* parent, const char* element)
    {
        // An object type's attributes do not depend on where the object stands.
        const bool objectType = isPdmObject(element);
        m_key.assign(objectType ? "" : parent).append(1, '\x1f').append(element);
        auto& kinds = objectType ? m_objectElements : m_linkElements;
        auto known = kinds.find(m_key);
        if (known == kinds.end()) {
            known = kinds.emplace(m_key, Element()).first;
            known->second.m_objectType = objectType;
            known->second.m_parent = QString::fromUtf8(parent);
            known->second.m_element = QString::fromUtf8(element);
        }
        return known->second;
    }

    // The attribute's text in its regional form, in UTF-8 as the document holds it;
    // nullptr when it stays as it is.
    const char* convert(Conversion c, const char* text)
    {
        if (c == Conversion::Number) {
            if (modRegional::FormatRegionalNumber(text, m_separators, m_number))
                return m_number.c_str();
            return *text && blank(text) ? "" : nullptr;
        }
        // Exports repeat their dates; each is converted once.
        auto known = m_dates.find(std::string_view(text));
        if (known == m_dates.end())
            known
                = m_dates.emplace(text, m_date.GetRegionalDate(QString::fromUtf8(text)).toStdString()).first;
        return known->second.c_str();
    }

private:
    Conversion lookUp(bool objectType, const QString& parent, const QString& element, const char* attribute)
    {
        const QString a = QString::fromUtf8(attribute);
        QString uiType;
        if (objectType) {
            uiType = uiDef().GetUIAttributeValue(element, a, u"UI_T"_s);
        } else {
            const std::optional<KeyedList> definition = uiDef().GetLinkAttributeValuesCol(parent, element, a);
            // A definition without a UI type is presented as text, like an object
            // attribute without one.
            if (definition && definition->contains(u"UI_T"_s))
                uiType = definition->text(u"UI_T"_s);
        }
        uiType = uiType.toLower();
        if (uiType == u"date"_s)
            return Conversion::Date;
        if (uiType == u"long"_s || uiType == u"double"_s)
            return Conversion::Number;
        return Conversion::None;
    }

    bool isPdmObject(const char* element)
    {
        const auto known = m_objectTypes.find(std::string_view(element));
        if (known != m_objectTypes.end())
            return known->second;
        const bool result = objDef().IsPdmObject(QString::fromUtf8(element));
        m_objectTypes.emplace(element, result);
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

    static bool blank(const char* text)
    {
        for (; *text; ++text)
            if (!QChar::isSpace(static_cast<uchar>(*text)))
                return false;
        return true;
    }

    std::unique_ptr<clsObjDefWrapper> m_objDef;
    std::unique_ptr<clsUI_DefWrapper> m_uiDef;
    bool m_creationFailed = false;
    std::string m_key;
    std::unordered_map<std::string, Element> m_objectElements;
    std::unordered_map<std::string, Element> m_linkElements;
    std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> m_dates;
    const modRegional::NumberSeparators m_separators = modRegional::NumberSeparators::ofUserLocale();
    std::string m_number;
    std::unordered_map<std::string, bool, StringHash, std::equal_to<>> m_objectTypes;
    clsDate m_date;
};

void RegionalFormatter::SetRegionalFormat(const QString& source, const QString& target)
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

void RegionalFormatter::SetRegionalAttr(pugi::xml_node node)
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
            RegionalLookups::Element* kind = nullptr;
            size_t candidate = 0;
            for (pugi::xml_attribute a : element.attributes()) {
                if (!std::strchr(localName(a.name()), '.'))
                    continue;
                if (!kind)
                    kind = &m_regional->element(m, n);
                const Conversion c = kind->conversion(candidate++, a.name(), *m_regional);
                if (c == Conversion::None)
                    continue;
                if (const char* regional = m_regional->convert(c, a.value()))
                    a.set_value(regional);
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
