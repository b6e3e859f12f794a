/*
 * Lets the user sort recipients into To, Cc and Bcc and hands them back as MapiRecipient values.
 * The list widgets are the store: items carry name and address in data roles, and an empty address
 * marks an entry that is not resolved yet. Offered recipients, contacts picked from the tree and
 * typed text all enter through addEntry. OK resolves the pending entries against the dialog's own
 * copy of the book and accepts when none fails; recipients() then reads the lists back. The
 * adapter at the end runs the dialog for clsMAPI and turns a cancel into an empty result.
 */
#include "mail/ui/frmSelectNames.h"

#include "foundation/ProcessState.h"

#include "foundation/Seams.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// The contact tree (in column 0) and the three lists use the same two roles, so addTo can copy a
// contact without parsing the shown text.
constexpr int NameRole = Qt::UserRole;
constexpr int AddressRole = Qt::UserRole + 1;
// Inside the dialog addresses are kept bare: the constructor takes the prefix off and recipients()
// puts it back. Comparing and displaying rely on the bare form.
const QString smtpPrefix = u"SMTP:"_s;

// The text of a resource key; the built-in English one while the resource file has none.
QString text(const QString& key, const QString& fallback)
{
    const QString t = resText(key);
    return t.isEmpty() ? fallback : t;
}

} // namespace

frmSelectNames::frmSelectNames(
    mail::AddressBook book, const std::vector<MapiRecipient>& offered, QWidget* parent)
    : QDialog(parent)
    , m_book(std::move(book))
{
    setObjectName(u"frmSelectNames"_s);
    setWindowTitle(text(u"LBL_SN_CAPTION"_s, tr("Select Names")));
    setModal(true);

    lblSearch = new QLabel(text(u"LBL_SN_SEARCH"_s, tr("&Search:")), this);
    txtSearch = new QLineEdit(this);
    txtSearch->setObjectName(u"txtSearch"_s);
    txtSearch->setPlaceholderText(text(u"LBL_SN_SEARCH_HINT"_s, tr("Name or e-mail address")));
    lblSearch->setBuddy(txtSearch);

    lstContacts = new QTreeWidget(this);
    lstContacts->setObjectName(u"lstContacts"_s);
    lstContacts->setColumnCount(2);
    lstContacts->setHeaderLabels(
        {text(u"LBL_SN_NAME"_s, tr("Name")), text(u"LBL_SN_ADDRESS"_s, tr("E-mail address"))});
    lstContacts->setRootIsDecorated(false);
    lstContacts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstContacts->setSortingEnabled(true);
    lstContacts->sortByColumn(0, Qt::AscendingOrder);
    // Names take what they need, the addresses the rest.
    lstContacts->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    lstContacts->header()->setSectionResizeMode(1, QHeaderView::Stretch);

    cmdTo = new QPushButton(text(u"BTN_SN_TO"_s, tr("To ->")), this);
    cmdTo->setObjectName(u"cmdTo"_s);
    cmdCc = new QPushButton(text(u"BTN_SN_CC"_s, tr("Cc ->")), this);
    cmdCc->setObjectName(u"cmdCc"_s);
    cmdBcc = new QPushButton(text(u"BTN_SN_BCC"_s, tr("Bcc ->")), this);
    cmdBcc->setObjectName(u"cmdBcc"_s);
    lstTo = new QListWidget(this);
    lstTo->setObjectName(u"lstTo"_s);
    lstCc = new QListWidget(this);
    lstCc->setObjectName(u"lstCc"_s);
    lstBcc = new QListWidget(this);
    lstBcc->setObjectName(u"lstBcc"_s);
    cmdRemove = new QPushButton(text(u"BTN_REMOVE"_s, tr("&Remove")), this);
    cmdRemove->setObjectName(u"cmdRemove"_s);
    cmdOk = new QPushButton(text(u"BTN_OK"_s, tr("OK")), this);
    cmdOk->setObjectName(u"cmdOk"_s);
    // Return in the search field therefore presses OK; searching needs no key, because the
    // contacts are refilled on each change of the text.
    cmdOk->setDefault(true);
    cmdCancel = new QPushButton(text(u"BTN_CANCEL"_s, tr("Cancel")), this);
    cmdCancel->setObjectName(u"cmdCancel"_s);

    // The accessible names come from the captions without mnemonic mark and colon: "&Search:" is
    // read out as "Search".
    txtSearch->setAccessibleName(lblSearch->text().remove(u'&').remove(u':'));
    lstContacts->setAccessibleName(text(u"LBL_SN_CONTACTS"_s, tr("Address book")));
    lstTo->setAccessibleName(text(u"LBL_SN_TO_LIST"_s, tr("To recipients")));
    lstCc->setAccessibleName(text(u"LBL_SN_CC_LIST"_s, tr("Cc recipients")));
    lstBcc->setAccessibleName(text(u"LBL_SN_BCC_LIST"_s, tr("Bcc recipients")));
    for (QPushButton* b : {cmdTo, cmdCc, cmdBcc, cmdRemove, cmdOk, cmdCancel})
        b->setAccessibleName(b->text().remove(u'&'));
    for (QListWidget* l : {lstTo, lstCc, lstBcc})
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto* left = new QVBoxLayout;
    auto* search = new QHBoxLayout;
    search->addWidget(lblSearch);
    search->addWidget(txtSearch);
    left->addLayout(search);
    left->addWidget(lstContacts);
    auto* right = new QGridLayout;
    int row = 0;
    // The row counter is 3 after the loop, which puts Remove in the row below the Bcc list.
    for (auto [button, list] :
        {std::pair{cmdTo, lstTo}, std::pair{cmdCc, lstCc}, std::pair{cmdBcc, lstBcc}}) {
        right->addWidget(button, row, 0, Qt::AlignTop);
        right->addWidget(list, row, 1);
        ++row;
    }
    right->addWidget(cmdRemove, row, 1, Qt::AlignLeft);
    right->setColumnStretch(1, 1);
    auto* lists = new QHBoxLayout;
    lists->addLayout(left, 1);
    lists->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(lists);
    top->addLayout(buttons);
    resize(800, 440);

    connect(txtSearch, &QLineEdit::textChanged, this, [this] { fillContacts(); });
    connect(cmdTo, &QPushButton::clicked, this, [this] { addTo(1); });
    connect(cmdCc, &QPushButton::clicked, this, [this] { addTo(2); });
    connect(cmdBcc, &QPushButton::clicked, this, [this] { addTo(3); });
    connect(lstContacts, &QTreeWidget::itemDoubleClicked, this, [this] { addTo(1); });
    connect(cmdRemove, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(cmdOk, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    modGlobal::ApplyFonts(this);
    ui::assignMnemonics(this);
    // Setting up the search field emitted no textChanged, so the first fill has to be asked for.
    // The offered recipients follow at the end because addEntry needs the finished lists.
    fillContacts();
    for (const MapiRecipient& r : offered) {
        const QString address
            = r.Address.startsWith(smtpPrefix) ? r.Address.mid(smtpPrefix.size()) : QString();
        addEntry(listFor(r.Type), r.Name, address);
    }
}

QListWidget* frmSelectNames::listFor(int type) const
{
    // Types other than 1 and 2 fall through to Bcc, so the result is never null.
    return type == 1 ? lstTo : type == 2 ? lstCc : lstBcc;
}

void frmSelectNames::fillContacts()
{
    // With sorting on, the tree would reorder itself during the inserts; switching it back on
    // sorts once by the current column. Clearing also drops the selection, so after a change of
    // the search text addTo takes the typed text unless a contact is selected again.
    lstContacts->setSortingEnabled(false);
    lstContacts->clear();
    for (const mail::MailAddress& e : m_book.search(txtSearch->text())) {
        auto* item = new QTreeWidgetItem(lstContacts, {e.name, e.address});
        item->setData(0, NameRole, e.name);
        item->setData(0, AddressRole, e.address);
    }
    lstContacts->setSortingEnabled(true);
}

void frmSelectNames::addEntry(QListWidget* list, const QString& name, const QString& address)
{
    // Duplicates are looked for by address, ignoring case, and within this list alone: the same
    // address may stand in To and in Cc. Entries without an address are not compared, so the same
    // name typed twice gives two items.
    for (int i = 0; i < list->count(); ++i) {
        const QString existing = list->item(i)->data(AddressRole).toString();
        if (!address.isEmpty() && existing.compare(address, Qt::CaseInsensitive) == 0)
            return;
    }
    auto* item = new QListWidgetItem(list);
    item->setData(NameRole, name);
    item->setData(AddressRole, address);
    item->setText(address.isEmpty() ? name : mail::displayText({name, address}));
    // Entries not resolved yet are shown as typed, in italics, until OK checks them.
    QFont font = item->font();
    font.setItalic(address.isEmpty());
    item->setFont(font);
}

void frmSelectNames::addTo(int type)
{
    QListWidget* list = listFor(type);
    const QList<QTreeWidgetItem*> chosen = lstContacts->selectedItems();
    // Selected contacts win over typed text. Typed text is stored as a name with an empty address,
    // which leaves its check to OK; clearing the field then refills the tree through textChanged.
    if (chosen.isEmpty()) {
        const QString typed = txtSearch->text().trimmed();
        if (typed.isEmpty())
            return;
        addEntry(list, typed, QString());
        txtSearch->clear();
        return;
    }
    for (const QTreeWidgetItem* item : chosen)
        addEntry(list, item->data(0, NameRole).toString(), item->data(0, AddressRole).toString());
}

void frmSelectNames::removeSelected()
{
    // Deleting a QListWidgetItem also takes it out of its list, and selectedItems() returns a
    // separate list of pointers, so the deletion does not disturb the iteration.
    for (QListWidget* list : {lstTo, lstCc, lstBcc})
        qDeleteAll(list->selectedItems());
}

void frmSelectNames::cmdOk_Click()
{
    // Entries are checked in the order To, Cc, Bcc, up to the first that fails. Those resolved
    // before it keep their address, so the next OK skips them and goes on with the rest.
    for (QListWidget* list : {lstTo, lstCc, lstBcc}) {
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            if (!item->data(AddressRole).toString().isEmpty())
                continue;
            const QString typed = item->data(NameRole).toString();
            const mail::Resolution r = m_book.resolve(typed);
            if (r.status != mail::ResolveStatus::Resolved) {
                const bool ambiguous = r.status == mail::ResolveStatus::Ambiguous;
                const QString message = ambiguous
                    ? text(u"MSG_SN_AMBIGUOUS"_s,
                        tr("\"%1\" is the name of more than one address in the address book. Choose the "
                           "address you mean from the list, or type the address."))
                    : text(u"MSG_SN_UNKNOWN"_s,
                        tr("\"%1\" is neither a name in the address book nor a valid e-mail address. "
                           "Correct it or remove it."));
                // The selection of this list is cleared first so that the failing entry alone is
                // marked in it, ready to be removed or compared with the contacts.
                list->clearSelection();
                list->setCurrentItem(item);
                list->setFocus();
                showMessage(message.arg(typed), windowTitle(), MsgIcon::Exclamation);
                return;
            }
            // The roles are overwritten with the book's name and address, as recipients() reads
            // the roles and not the item text.
            item->setData(NameRole, r.mailbox.name);
            item->setData(AddressRole, r.mailbox.address);
            item->setText(mail::displayText(r.mailbox));
            QFont font = item->font();
            font.setItalic(false);
            item->setFont(font);
        }
    }
    accept();
}

std::vector<MapiRecipient> frmSelectNames::recipients() const
{
    std::vector<MapiRecipient> out;
    // The loop number serves both as list selector and as the recipient's type. Before OK the
    // result can hold entries with an empty address; these get no prefix, so they still count as
    // unresolved.
    for (int type = 1; type <= 3; ++type) {
        const QListWidget* list = listFor(type);
        for (int i = 0; i < list->count(); ++i) {
            const QString address = list->item(i)->data(AddressRole).toString();
            out.push_back({list->item(i)->data(NameRole).toString(), type,
                address.isEmpty() ? QString() : smtpPrefix + address});
        }
    }
    return out;
}

namespace {

// Holds no state: each choose() builds a new dialog from the book and the offered recipients, so
// nothing is carried over from an earlier or cancelled one.
class SelectNamesDialog : public IAddressBookDialog {
public:
    std::optional<std::vector<MapiRecipient>> choose(
        const mail::AddressBook& book, const std::vector<MapiRecipient>& offered) override
    {
        // Without an active window the parent is null and the dialog is a top-level window. It
        // lives on the stack, so the recipients are copied out before it goes.
        frmSelectNames dialog(book, offered, QApplication::activeWindow());
        if (dialogRunner().run(dialog) != QDialog::Accepted)
            return std::nullopt;
        return dialog.recipients();
    }
};

} // namespace

void installSelectNamesDialog()
{
    setAddressBookDialog(std::make_unique<SelectNamesDialog>());
}

} // namespace vexa
