#pragma once

// The host PLM client's components as the program sees them. Members, argument order
// and in/out arguments are the host's; an in/out argument is a non-const reference.
// Any member may raise VexaError (a missing host file, a malformed answer), which the
// calling operation reports.

#include "components/Registry.h"
#include "foundation/Types.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vexa::velm {

// The user's active workspace (read-only properties).
class IActiveWorkspace : public IComponent {
public:
    // Empty text: no active workspace. "STRUCTURE" marks a structure workspace.
    virtual QString strSpaceType() = 0;
    // "ITEM", "DOC" or "FOLDER" for exportable workspaces.
    virtual QString strObjectType() = 0;
    // A date value (days since 30 December 1899, as the host counts); greater than 0 when
    // the workspace has an effective date.
    virtual double dtmEffectiveDate() = 0;
    // The effective date as "MM/DD/YYYY".
    virtual QString dtmEffectiveDateAsString() = 0;
    virtual Table arrSelectedObjects() = 0;
    virtual Table arrAllObjects() = 0;
    virtual TextListValue arrVisibleTabs() = 0;
};

} // namespace vexa::velm

namespace vexa::zididara2 {

// The host's connection to its application server.
class IConnect : public IComponent {
public:
    virtual bool SubscribeToConnection(const QString& subscriberKey) = 0;
    virtual bool IsConnected(const QString& subscriberKey) = 0;
    virtual void Disconnect(const QString& subscriberKey, bool flag) = 0;
    // Cell (1,0) the user name, cell (1,2) the project identifier.
    virtual Table ConnectionDetails() = 0;
    // Setting name (row 0) and value (row 1), one pair per column; absent when the host
    // has no such table.
    virtual Table ConfigDetails() = 0;
};

} // namespace vexa::zididara2

namespace vexa::velmmetadata2 {

class IMetaData : public IComponent {
public:
    // True for an object type, false for a link type.
    virtual bool IsPdmObject(const QString& objectType) = 0;
    // The field name that holds the link (for example the user-group field of "USERS").
    virtual QString GetLinkTitle(const QString& objectType, const QString& linkName) = 0;
    // The physical field name of a logical field.
    virtual QString GetTovakField(const QString& objectType, const QString& logicalField, bool flag) = 0;
};

} // namespace vexa::velmmetadata2

namespace vexa::velmQuery {

class ICategory {
public:
    virtual ~ICategory() = default;
    virtual QString Key() const = 0;
    virtual bool Visible() const = 0;
    virtual void setVisible(bool visible) = 0;
};

class ICondition {
public:
    virtual ~ICondition() = default;
    virtual void SetMode(int mode) = 0;
    virtual void SetObjectType(const QString& key, std::optional<bool> flag = std::nullopt) = 0;
    virtual void SetLinkField(const QString& field) = 0;
    virtual void SetField(const QString& field) = 0;
    virtual void SetOperator(const QString& op) = 0;
    virtual void SetValues(const QString& from, const QString& to) = 0;
};

class IConditionList {
public:
    virtual ~IConditionList() = default;
    // Appends the condition built so far to the query.
    virtual void Add() = 0;
};

class IQueryDefinition {
public:
    virtual ~IQueryDefinition() = default;
    virtual std::vector<ICategory*> Categories() = 0;
    virtual ICondition& Condition() = 0;
    virtual IConditionList& ConditionList() = 0;
};

class ISelection {
public:
    virtual ~ISelection() = default;
    // The Count of the selection's Fields: above 0 when a row was chosen.
    virtual int FieldsCount() = 0;
};

class IResults {
public:
    virtual ~IResults() = default;
    virtual ISelection& Selection() = 0;
    // One element per result row, each with a FIELDS child holding one element per field,
    // the value in its first attribute.
    virtual QString ResultsXml() = 0;
};

// The host's query dialog and query engine. Its two events are delivered through the
// handlers below. A handler may release the manager, so an implementation touches nothing
// of itself after raising an event.
class IQueryManager : public IComponent {
public:
    virtual void Initialize(const QString& a1, const QString& a2, const QString& a3, const QString& a4,
        const QString& a5, const QString& a6, const QString& a7)
        = 0;
    virtual IQueryDefinition& QueryDefinition() = 0;
    virtual void SetOption(bool value) = 0;
    // Shows the dialog without blocking and returns at once.
    virtual void ShowDialog(const QString& subscriberKey) = 0;
    // Runs the defined query; returns when it is done.
    virtual void RunQuery() = 0;
    virtual IResults& Results() = 0;

    // Raised with the selected-results XML when the user confirms the dialog.
    std::function<void(const QString& selectedResults)> DialogCompleted;
    // Raised for the dialog's actions; 3 when the dialog closes.
    std::function<void(int queryAction)> QueryAction;
};

} // namespace vexa::velmQuery

namespace vexa::velmbomcriteria {

// The host's link-criteria editor behind the file-types step.
class clsBomCriteria : public IComponent {
public:
    virtual bool InitControl(const QString& controlKey, const QString& objectType) = 0;
    // Shows the editor modally (through the dialog seam).
    virtual void Show() = 0;
    // The link criteria as an XML text, handed unread to the export request.
    virtual QString requestXml() = 0;
};

} // namespace vexa::velmbomcriteria
