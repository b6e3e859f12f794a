#pragma once

#include "components/HostComponents.h"
#include "components/host/Directory.h"

#include <memory>
#include <optional>
#include <vector>

namespace vexa::host {

class QueryCategory final : public velmQuery::ICategory {
public:
    explicit QueryCategory(QString key)
        : m_key(std::move(key))
    {
    }
    QString Key() const override { return m_key; }
    bool Visible() const override { return m_visible; }
    void setVisible(bool visible) override { m_visible = visible; }

private:
    QString m_key;
    bool m_visible = true;
};

// One condition of a query.
//   mode 0: the object's own field (SetField, a physical name) compared with the values;
//   mode 1: the field of the object that the link field (SetLinkField, the link's
//           metadata title) points to.
// The operator "IS" matches a value equal to the first of SetValues. Without a field every
// object of the object type matches. SetObjectType's flag true keeps the dialog on that
// category alone; false or none only opens it there.
class QueryCondition final : public velmQuery::ICondition {
public:
    void SetMode(int value) override { mode = value; }
    void SetObjectType(const QString& key, std::optional<bool> flag = std::nullopt) override
    {
        objectType = key;
        fixedObjectType = flag.value_or(false);
    }
    void SetLinkField(const QString& name) override { linkField = name; }
    void SetField(const QString& name) override { field = name; }
    void SetOperator(const QString& text) override { op = text; }
    void SetValues(const QString& first, const QString& last) override
    {
        from = first;
        to = last;
    }

    int mode = 0;
    QString objectType;
    bool fixedObjectType = false;
    QString linkField;
    QString field;
    QString op;
    QString from;
    QString to;
};

class QuerySelection final : public velmQuery::ISelection {
public:
    int FieldsCount() override { return fieldsCount; }
    int fieldsCount = 0;
};

class QueryResults final : public velmQuery::IResults {
public:
    velmQuery::ISelection& Selection() override { return selection; }
    QString ResultsXml() override { return xml; }

    QuerySelection selection;
    QString xml;
};

// velmQuery.IQueryManager over <host folder>/Directory.xml and MetaData.xml, both read at
// creation. The query engine lives here; the dialog comes with the user-interface layer
// (QueryDialog.h), so ShowDialog of this class raises.
//
// Events: DialogCompleted and QueryAction are raised from a queued call, never from inside
// ShowDialog or a button's handler, and nothing of the manager is touched after a handler
// returned unless the manager still exists; a handler may therefore release it. A released
// manager raises nothing more.
class QueryManager : public velmQuery::IQueryManager {
public:
    // Raises when a host file is missing or malformed.
    explicit QueryManager(const QString& hostFolder);
    ~QueryManager() override;

    // Starts afresh: every category visible, an empty condition and condition list, no
    // results, the option off. The host's seven context texts are not needed here.
    void Initialize(const QString& a1, const QString& a2, const QString& a3, const QString& a4,
        const QString& a5, const QString& a6, const QString& a7) override;
    velmQuery::IQueryDefinition& QueryDefinition() override;
    // True: the dialog closes when a row is confirmed; false: it stays open for further
    // choices and raises DialogCompleted for each.
    void SetOption(bool value) override { m_closeOnConfirm = value; }
    // Raises for a subscriber key that Connection.xml does not accept, when no category is
    // visible, and (here) because this layer has no windows.
    void ShowDialog(const QString& subscriberKey) override;
    // Every added condition must hold (they share one object type). Raises for an empty
    // condition list and for an object type, field, link field, mode or operator the
    // directory does not know. The selection is left as it is.
    void RunQuery() override;
    velmQuery::IResults& Results() override { return m_results; }

    const Directory& directory() const { return m_directory; }

protected:
    // Shows the dialog over the categories offered, opened on the one at initial.
    virtual void openDialog(const std::vector<const DirectoryCategory*>& offered, int initial);
    bool closesOnConfirm() const { return m_closeOnConfirm; }

    // The user confirmed a row: it becomes the selection and DialogCompleted follows, and
    // QueryAction 3 after it when the dialog closed with it.
    void confirmed(const DirectoryCategory& category, const DirectoryRow& row, bool closed);
    // The dialog closed without a choice: QueryAction 3 follows.
    void cancelled();

private:
    class Definition;
    bool matches(const DirectoryCategory& category, const DirectoryRow& row, const QueryCondition& c) const;
    void raiseLater(std::optional<QString> selectedResults, bool closed);

    QString m_hostFolder;
    MetaData m_metaData;
    Directory m_directory;
    std::unique_ptr<Definition> m_definition;
    QueryResults m_results;
    bool m_closeOnConfirm = false;
    // Expires with the manager: a queued event checks it before it runs.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

} // namespace vexa::host
