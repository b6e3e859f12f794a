#include "components/host/QueryManager.h"

#include "components/host/Connect.h"
#include "components/host/HostFolder.h"
#include "foundation/ProcessState.h"

#include <QCoreApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa::host {

class QueryManager::Definition final : public velmQuery::IQueryDefinition {
public:
    explicit Definition(const Directory& directory)
    {
        // One entry for each directory category, at the same index; ShowDialog relies on that
        // pairing.
        for (const DirectoryCategory& category : directory.categories())
            categories.push_back(std::make_unique<QueryCategory>(category.key));
    }

    std::vector<velmQuery::ICategory*> Categories() override
    {
        std::vector<velmQuery::ICategory*> result;
        for (const auto& category : categories)
            result.push_back(category.get());
        return result;
    }
    velmQuery::ICondition& Condition() override { return condition; }
    velmQuery::IConditionList& ConditionList() override { return list; }

    // In the directory's order.
    std::vector<std::unique_ptr<QueryCategory>> categories;
    QueryCondition condition;
    std::vector<QueryCondition> added;

private:
    class List final : public velmQuery::IConditionList {
    public:
        explicit List(Definition& owner)
            : m_owner(owner)
        {
        }
        // Adds a copy and leaves the current condition as it was. A caller that then changes only
        // the values and adds again gets a second condition on the same field, and a row must meet
        // both.
        void Add() override { m_owner.added.push_back(m_owner.condition); }

    private:
        // Refers back to the enclosing Definition, which must therefore stay at its address; the
        // manager holds it by pointer and replaces it whole.
        Definition& m_owner;
    };
    List list{*this};
};

namespace {

// A condition checked against the directory once, before any row is looked at.
struct ResolvedCondition {
    // These pointers borrow from the added conditions and the directory, so a resolved condition
    // must not outlive the RunQuery call that made it.
    const QueryCondition* condition = nullptr;
    const DirectoryLink* link = nullptr;
    const DirectoryCategory* fieldCategory = nullptr;
    // Stays -1 when no field is named, which holds() takes as a match for every row.
    int field = -1;
};

ResolvedCondition resolve(
    const Directory& directory, const DirectoryCategory& category, const QueryCondition& c)
{
    ResolvedCondition r{&c, nullptr, &category, -1};
    if (c.mode == 1) {
        r.link = category.linkByTitle(c.linkField);
        if (!r.link)
            throw VexaError(kVexaErrorNumber,
                resTextOr(u"MSG_HOST_QUERY_NO_LINK_FIELD"_s,
                    u"The host query names the link field \"%1\", which the category \"%2\" does not have."_s)
                    .arg(c.linkField, category.key));
        r.fieldCategory = directory.category(r.link->category);
        if (c.field.isEmpty())
            throw VexaError(kVexaErrorNumber,
                resTextOr(u"MSG_HOST_QUERY_LINK_NO_FIELD"_s,
                    u"The host query through the link field \"%1\" names no field to compare."_s)
                    .arg(c.linkField));
    } else if (c.mode != 0) {
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_HOST_QUERY_MODE"_s,
                u"The host query mode %1 is not known (0: a field of the object, 1: "
                "a field of the object its link field points to)."_s)
                .arg(c.mode));
    }
    if (c.field.isEmpty())
        return r;
    r.field = r.fieldCategory->fieldByPhysical(c.field);
    if (r.field < 0)
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_HOST_QUERY_NO_FIELD"_s,
                u"The host query names the field \"%1\", which the category \"%2\" does not have."_s)
                .arg(c.field, r.fieldCategory->key));
    if (c.op != u"IS"_s)
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_HOST_QUERY_OPERATOR"_s,
                u"The host query operator \"%1\" is not known (expected: IS)."_s)
                .arg(c.op));
    return r;
}

bool holds(const ResolvedCondition& r, const DirectoryRow& row)
{
    if (r.field < 0)
        return true;
    const DirectoryRow* subject = &row;
    if (r.link) {
        // A row without this link gives an empty key. If the row holds "K7", the row with that key
        // in the linked category is the one compared; with no key or no such row the condition
        // fails.
        const QString linked = row.links.value(r.link->name);
        subject = linked.isEmpty() ? nullptr : r.fieldCategory->rowByKey(linked);
        if (!subject)
            return false;
    }
    return subject->values.at(r.field) == r.condition->from;
}

} // namespace

// Members are initialised in the order the class declares them: the directory needs the metadata,
// and the definition needs the directory. Keep that order in the header.
QueryManager::QueryManager(const QString& hostFolder)
    : m_hostFolder(hostFolder)
    , m_metaData(hostFolder + QLatin1StringView(MetaData::kFileName))
    , m_directory(hostFolder + QLatin1StringView(Directory::kFileName), m_metaData)
    , m_definition(std::make_unique<Definition>(m_directory))
{
}

// Defined here because the unique_ptr needs the complete Definition, which only this file has.
QueryManager::~QueryManager() = default;

void QueryManager::Initialize(const QString&, const QString&, const QString&, const QString&, const QString&,
    const QString&, const QString&)
{
    // Destroys the old definition, so references and category pointers obtained from it become
    // invalid and must be fetched again.
    m_definition = std::make_unique<Definition>(m_directory);
    m_results = QueryResults();
    m_closeOnConfirm = false;
}

velmQuery::IQueryDefinition& QueryManager::QueryDefinition()
{
    return *m_definition;
}

void QueryManager::ShowDialog(const QString& subscriberKey)
{
    Connect connection(m_hostFolder + QLatin1StringView(Connect::kFileName));
    if (!connection.SubscribeToConnection(subscriberKey))
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_HOST_QUERY_SUBSCRIBER"_s,
                u"The host's query dialog is not shown to the subscriber "
                "\"%1\", which the host does not accept."_s)
                .arg(subscriberKey));

    const QueryCondition& condition = m_definition->condition;
    std::vector<const DirectoryCategory*> offered;
    int initial = 0;
    const std::vector<DirectoryCategory>& all = m_directory.categories();
    for (size_t i = 0; i < all.size(); ++i) {
        if (!m_definition->categories[i]->Visible())
            continue;
        if (condition.fixedObjectType && all[i].key != condition.objectType)
            continue;
        if (all[i].key == condition.objectType)
            initial = static_cast<int>(offered.size());
        offered.push_back(&all[i]);
    }
    if (offered.empty())
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_HOST_QUERY_NO_CATEGORY"_s,
                u"The host's query dialog has no visible category to offer."_s));
    openDialog(offered, initial);
}

void QueryManager::openDialog(const std::vector<const DirectoryCategory*>&, int)
{
    throw VexaError(kVexaErrorNumber,
        u"The host's query dialog cannot be shown: this process has not loaded the host's user interface."_s);
}

void QueryManager::RunQuery()
{
    const std::vector<QueryCondition>& conditions = m_definition->added;
    if (conditions.empty())
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_HOST_QUERY_NO_CONDITION"_s,
                u"The host query has no condition: add one before running it."_s));
    const QString objectType = conditions.front().objectType;
    const DirectoryCategory* category = m_directory.category(objectType);
    if (!category)
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_HOST_QUERY_NO_SUCH_CATEGORY"_s,
                u"The host query asks for the category \"%1\", which the directory does not hold."_s)
                .arg(objectType));
    std::vector<ResolvedCondition> resolved;
    for (const QueryCondition& c : conditions) {
        if (c.objectType != objectType)
            throw VexaError(kVexaErrorNumber,
                resTextOr(u"MSG_HOST_QUERY_MIXED_TYPES"_s,
                    u"The conditions of one host query must share their object type (\"%1\" and \"%2\")."_s)
                    .arg(objectType, c.objectType));
        resolved.push_back(resolve(m_directory, *category, c));
    }

    std::vector<const DirectoryRow*> rows;
    for (const DirectoryRow& row : category->rows)
        if (std::all_of(
                resolved.begin(), resolved.end(), [&](const ResolvedCondition& r) { return holds(r, row); }))
            rows.push_back(&row);
    m_results.xml = Directory::resultsXml(*category, rows);
}

void QueryManager::confirmed(const DirectoryCategory& category, const DirectoryRow& row, bool closed)
{
    // Set at once, ahead of the queued event, so the DialogCompleted handler already finds the new
    // count. It is the number of fields in the category.
    m_results.selection.fieldsCount = static_cast<int>(category.fields.size());
    raiseLater(Directory::selectedResultsXml(category, row), closed);
}

void QueryManager::cancelled()
{
    raiseLater(std::nullopt, true);
}

void QueryManager::raiseLater(std::optional<QString> selectedResults, bool closed)
{
    // The call is queued on the application object, so without one there is nothing to deliver it.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        throw VexaError(kVexaErrorNumber, u"The host's query dialog needs a running application."_s);
    // The handlers run from the event loop, after the button's own handling is over. Each
    // is copied before it runs, and the manager is looked at only while it still exists.
    QMetaObject::invokeMethod(
        app,
        [this, alive = std::weak_ptr<char>(m_alive), selected = std::move(selectedResults), closed] {
            // The alive check must come before DialogCompleted is read, since that is a member
            // reached through this.
            if (selected && !alive.expired())
                if (const auto handler = DialogCompleted)
                    attempt([&] { handler(*selected); });
            // Checked again because the first handler may have released the manager. One queued
            // call serves both events, which keeps QueryAction after DialogCompleted.
            if (closed && !alive.expired())
                if (const auto handler = QueryAction)
                    attempt([&] { handler(3); });
        },
        Qt::QueuedConnection);
}

} // namespace vexa::host
