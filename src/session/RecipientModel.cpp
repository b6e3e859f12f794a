/*
 * Turns recipient entries into grid rows and keeps both forms in step. append() and reset() pass
 * each entry through Recipient::fromEntry(), data() answers the views from the resulting fields,
 * and entries() hands on the entries themselves. m_recipients counts from 0 and m_entries from 1,
 * so each change must touch both lists, between the model's begin and end calls.
 */
#include "session/RecipientModel.h"

#include "foundation/ProcessState.h"
#include "foundation/modGlobal.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

// Positions count from 1. A missing item or a nested list gives an empty text, so a short entry
// still yields a Recipient.
QString itemText(const NestedList& entry, int position)
{
    if (entry.count() < position || entry.isList(position))
        return QString();
    return modGlobal::DecodeXmlText(entry.text(position));
}

// A recipient typed without choosing one from the list is named by where it goes.
QString unnamed(const Recipient& r)
{
    // The folder D:/Out/Parts/ loses its trailing slash and shows as Parts; a bare root has no
    // last part and is shown whole. An FTP target without a scheme parses as a path with no host,
    // so it is shown whole too.
    switch (r.kind) {
    case Recipient::Kind::Folder: {
        const QString folder = QFileInfo(QDir::cleanPath(r.target)).fileName();
        return folder.isEmpty() ? r.target : folder;
    }
    case Recipient::Kind::Ftp: {
        const QString host = QUrl(r.target).host();
        return host.isEmpty() ? r.target : host;
    }
    default:
        return r.target;
    }
}

} // namespace

Recipient Recipient::fromEntry(NestedList entry)
{
    Recipient r;
    // Item 4, the delivery method, decides the layout: for PostMethod the target is item 3 and the
    // type key item 5; otherwise they are items 2 and 9, and item 3 is the notification flag. An
    // unknown method leaves Kind::Other.
    const QString method = itemText(entry, 4);
    const bool trellis = method == u"PostMethod"_s;
    if (method == u"SaveMethod"_s)
        r.kind = Kind::Folder;
    else if (method == u"UploadToFtpMethod"_s)
        r.kind = Kind::Ftp;
    else if (method == u"SendToEmailMethod"_s)
        r.kind = Kind::Mail;
    else if (trellis)
        r.kind = Kind::Trellis;
    r.name = itemText(entry, 1);
    // With the name cleared, data() shows the target's short form and no picture.
    if (r.name == resText(u"LBL_NOT_DEFIEND"_s))
        r.name.clear();
    r.target = itemText(entry, trellis ? 3 : 2);
    r.notify = !trellis && itemText(entry, 3).trimmed() == u"1"_s;
    r.typeKey = itemText(entry, trellis ? 5 : 9);
    r.entry = std::move(entry);
    return r;
}

RecipientModel::RecipientModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int RecipientModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_recipients.size());
}

int RecipientModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant RecipientModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_recipients.size())
        return {};
    const Recipient& r = m_recipients.at(index.row());
    switch (index.column()) {
    case 0:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return r.name.isEmpty() ? unnamed(r) : r.name;
        if (role == Qt::DecorationRole && !r.name.isEmpty()) {
            const auto& images = processState().recipientTypeImages;
            if (images && images->contains(r.typeKey))
                return images->picture(r.typeKey);
        }
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    case 1:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return r.target;
        return {};
    case 2:
        if (role == Qt::DisplayRole)
            return r.notify ? resText(u"YES"_s) : QString();
        return {};
    default:
        return {};
    }
}

QVariant RecipientModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2)
        return QAbstractTableModel::headerData(section, orientation, role);
    return resText(u"RECIPIENT_COL_%1_HEADER"_s.arg(section));
}

void RecipientModel::append(NestedList entry)
{
    const int row = int(m_recipients.size());
    beginInsertRows(QModelIndex(), row, row);
    // Copied here first, because the next line moves entry away.
    m_entries.append(entry);
    m_recipients.append(Recipient::fromEntry(std::move(entry)));
    endInsertRows();
}

void RecipientModel::remove(int row)
{
    // Checked before beginRemoveRows(), so that a bad row throws without leaving the views in a
    // half-open removal.
    if (row < 0 || row >= m_recipients.size())
        throw VexaError(
            errc::OutOfRange, u"Subscript out of range: there is no recipient %1."_s.arg(row + 1));
    beginRemoveRows(QModelIndex(), row, row);
    m_recipients.removeAt(row);
    // Row 2 is entry 3.
    m_entries.remove(row + 1);
    endRemoveRows();
}

void RecipientModel::reset(const NestedList& entries)
{
    beginResetModel();
    m_recipients.clear();
    m_entries = entries;
    // An item that is no list still gets a blank recipient; skipping it would shift the later rows
    // against m_entries.
    for (int i = 1; i <= entries.count(); ++i)
        m_recipients.append(Recipient::fromEntry(entries.isList(i) ? entries.list(i) : NestedList()));
    endResetModel();
}

} // namespace vexa
