// Recipient look-up in the host's query dialog: opening it on the partner categories,
// reading the confirmed row (for a group: the addresses of its members) and entering the
// partner into the recent recipients and the wizard's recipient list.
#include "session/ui/clsExport.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "foundation/ImageList.h"
#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "foundation/clsObjDefWrapper.h"
#include "foundation/clsXml.h"
#include "foundation/modGlobal.h"
#include "wizard/frmExport.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>

#include <pugixml.hpp>

#include <algorithm>
#include <string>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

struct PartnerCategory {
    QString key;
    QString keyField; // logical name
};

// The categories the dialog offers, each with the logical name of its key field.
const PartnerCategory kPartnerCategories[]
    = {{u"USERS"_s, u"USER_NAME"_s}, {u"MANUFACTURERS"_s, u"FIRM_ID"_s}, {u"VENDORS"_s, u"FIRM_ID"_s},
        {u"GROUPS"_s, u"GROUP_NAME"_s}, {u"CUSTOMER"_s, u"CUSTOMER_ID"_s}};

const PartnerCategory* partnerCategory(const QString& key)
{
    const auto it = std::find_if(std::begin(kPartnerCategories), std::end(kPartnerCategories),
        [&](const PartnerCategory& c) { return c.key == key; });
    return it == std::end(kPartnerCategories) ? nullptr : &*it;
}

VexaError notSet()
{
    return VexaError(91, u"Object variable or With block variable not set"_s);
}

// A condition that cannot be evaluated counts as passed.
template <class F> bool passes(F&& condition)
{
    try {
        return condition();
    } catch (...) {
        return true;
    }
}

// The element named name below the elements that parents selects ("//KEYS"). The name is
// bound as an XPath variable, so no text in it can change what the query selects.
pugi::xml_node namedChild(const pugi::xml_document& doc, const char* parents, const QString& name)
{
    pugi::xpath_variable_set variables;
    variables.set("name", name.toUtf8().constData());
    const pugi::xpath_query query((std::string(parents) + "/*[name()=$name]").c_str(), &variables);
    return query.evaluate_node(doc).node();
}

QString valueOf(const pugi::xml_node& node)
{
    const pugi::xml_attribute value = node.attribute("Value");
    if (!value)
        throw notSet();
    return QString::fromUtf8(value.value());
}

// "FIELDS/" + the field name, for JoinAttributeValues, which reads "/" as a step and
// matches every step exactly: a name holding a "/" would select another element.
QString fieldsPath(const QString& field)
{
    if (field.isEmpty() || field.contains(u'/'))
        throw VexaError(errc::InvalidArgument,
            resTextOr(u"MSG_ERR_FIELD_NAME"_s, u"The field name \"%1\" is not an element name."_s)
                .arg(field));
    return u"FIELDS/"_s + field;
}

} // namespace

WaitPointer::WaitPointer()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitPointer::~WaitPointer()
{
    QGuiApplication::restoreOverrideCursor();
}

int clsExport::FindRecentRecipient(const NestedList& recent, const QString& key, const QString& category)
{
    for (int i = 1; i <= recent.count(); ++i) {
        if (!recent.isList(i))
            continue;
        const NestedList& entry = recent.list(i);
        if (entry.count() >= 2 && !entry.isList(1) && !entry.isList(2) && entry.text(1) == key
            && entry.text(2) == category)
            return i;
    }
    return 0;
}

void clsExport::NewQueryManager()
{
    QueryManager = CreateObject<velmQuery::IQueryManager>(classname::QueryManager);
    QueryManager->DialogCompleted
        = [this](const QString& selected) { QueryManager_DialogCompleted(selected); };
    QueryManager->QueryAction = [this](int action) { QueryManager_QueryAction(action); };
}

void clsExport::ShowQueryDlg()
{
    try {
        if (!m_queryWaitPointer)
            m_queryWaitPointer.emplace();
        QueryManager.reset();
        NewQueryManager();
        QueryManager->Initialize({}, {}, {}, {}, {}, {}, {});
        velmQuery::IQueryDefinition& definition = QueryManager->QueryDefinition();
        for (velmQuery::ICategory* category : definition.Categories())
            if (!partnerCategory(category->Key()))
                category->setVisible(false);
        QueryManager->SetOption(true);
        definition.Condition().SetObjectType(u"USERS"_s, false);
        QueryManager->ShowDialog(kSubscriberKey);
    } catch (...) {
        // The pointer is back to normal before the report shows.
        m_queryWaitPointer.reset();
        modGlobal::ShowError(toVexaError(std::current_exception()), u"clsExport:ShowQueryDlg"_s);
    }
}

void clsExport::QueryManager_QueryAction(int QueryAction)
{
    reportErrors(u"clsExport:QueryAction"_s, [&] {
        if (QueryAction == 3)
            m_queryWaitPointer.reset();
    });
}

void clsExport::QueryManager_DialogCompleted(const QString& SelectedResults)
{
    QString C, K, V, E, A;
    int P = 0;
    std::unique_ptr<clsObjDefWrapper> objDef;
    const auto metaData = [&]() -> clsObjDefWrapper& {
        if (!objDef)
            objDef = std::make_unique<clsObjDefWrapper>();
        return *objDef;
    };
    const auto manager = [&]() -> velmQuery::IQueryManager& {
        if (!QueryManager)
            throw notSet();
        return *QueryManager;
    };

    // Reads the choice and enters it; returning early leaves the lists as they are.
    const auto enterChoice = [&] {
        if (passes([&] { return manager().Results().Selection().FieldsCount() <= 0; }))
            return;
        clsXml selected;
        if (passes([&] { return !selected.LoadText(SelectedResults); }))
            return;

        attempt([&] { C = valueOf(selected.objXml().select_node("//OBJECT_TYPE").node()); });
        attempt([&] {
            const PartnerCategory* category = partnerCategory(C);
            K = category ? category->keyField : QString();
        });
        attempt([&] { K = metaData().GetTovakField(C, K, true); });
        attempt([&] { V = valueOf(namedChild(selected.objXml(), "//KEYS", K)); });

        if (C != u"GROUPS"_s) {
            attempt([&] { E = metaData().GetTovakField(C, u"E_MAIL"_s, true); });
            attempt([&] { A = valueOf(namedChild(selected.objXml(), "//FIELDS", E)); });
        } else {
            // The group's members: the users whose group link holds the group's key.
            attempt([&] { QueryManager.reset(); });
            attempt([&] { NewQueryManager(); });
            attempt([&] { manager().Initialize({}, {}, {}, {}, {}, {}, {}); });
            QString L, G;
            attempt([&] { L = metaData().GetLinkTitle(u"USERS"_s, u"USER_GROUP"_s); });
            attempt([&] { G = metaData().GetTovakField(u"GROUPS"_s, u"GROUP_NAME"_s, false); });
            const auto condition
                = [&]() -> velmQuery::ICondition& { return manager().QueryDefinition().Condition(); };
            attempt([&] { condition().SetMode(1); });
            attempt([&] { condition().SetObjectType(u"USERS"_s); });
            attempt([&] { condition().SetLinkField(L); });
            attempt([&] { condition().SetField(G); });
            attempt([&] { condition().SetOperator(u"IS"_s); });
            attempt([&] { condition().SetValues(V, V); });
            attempt([&] { manager().QueryDefinition().ConditionList().Add(); });
            attempt([&] { manager().RunQuery(); });
            clsXml members;
            if (!passes([&] {
                    return !members.LoadText(
                        u"<ROOT_OBJECTS>"_s + manager().Results().ResultsXml() + u"</ROOT_OBJECTS>"_s);
                })) {
                attempt([&] { E = metaData().GetTovakField(u"USERS"_s, u"E_MAIL"_s, false); });
                attempt([&] { A = members.JoinAttributeValues(fieldsPath(E)); });
            }
        }

        attempt([&] { P = FindRecentRecipient(m_colBPData, V, C); });
        // The entry dealt with becomes the chosen entry of cboTo, so that the name Add
        // takes from the list, the type of m_intSelectedItem and the address in
        // txtLocation all belong to the same partner.
        if (P == 0) {
            attempt([&] {
                NestedList entry;
                entry.append(V);
                entry.append(C);
                entry.append(A);
                if (m_colBPData.count() > 0)
                    m_colBPData.insert(2, std::move(entry));
                else
                    m_colBPData.append(std::move(entry));
            });
            attempt([&] { requireWindow().showRecentRecipientAdded(V, C); });
            attempt([&] {
                const int chosen = requireWindow().chosenRecentRecipient();
                if (chosen >= 0)
                    requireWindow().showMailAddress(m_colBPData.list(chosen + 1).text(3));
            });
        } else {
            attempt([&] { requireWindow().chooseRecentRecipient(P - 1); });
            attempt([&] { requireWindow().showMailAddress(m_colBPData.list(P).text(3)); });
        }
        attempt([&] {
            if (m_colBPData.count() > 1)
                requireWindow().m_intSelectedItem = static_cast<qint16>(P == 0 ? 2 : P);
        });
    };

    enterChoice();
    attempt([&] { m_queryWaitPointer.reset(); });
    attempt([&] {
        objDef.reset();
        QueryManager.reset();
    });
}

} // namespace vexa
