#pragma once

#include "foundation/Types.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

namespace vexa {

// One recipient of an export as the user sees it, read from its recipient entry (the
// document the dispatcher delivers from, see clsXml.h): the entry is the truth, the other
// fields are what it says.
struct Recipient {
    enum class Kind { Folder, Ftp, Mail, Trellis, Other };

    Kind kind = Kind::Other;
    QString name; // the recipient chosen in the list; empty when "not defined"
    QString target; // the folder, FTP address, mail addresses or Trellis project
    bool notify = false; // a notification mail follows the delivery
    QString typeKey; // the recipient type, for its picture
    NestedList entry;

    static Recipient fromEntry(NestedList entry);
};

// The session's recipients, the one list the wizard's recipients grid shows: column 0 the
// recipient with its type's picture, 1 the location or addresses, 2 "Yes" when a
// notification follows. Rows change only through the session.
class RecipientModel : public QAbstractTableModel {

public:
    explicit RecipientModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void append(NestedList entry);
    // row counts from 0.
    void remove(int row);
    void reset(const NestedList& entries);

    const Recipient& at(int row) const { return m_recipients.at(row); }
    // The entries in the grid's order, as the dispatcher takes them.
    const NestedList& entries() const { return m_entries; }

private:
    QList<Recipient> m_recipients;
    NestedList m_entries;
};

} // namespace vexa
