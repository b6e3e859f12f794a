#pragma once

#include "mail/AddressBook.h"
#include "mail/clsMAPI.h"

#include <QDialog>

#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTreeWidget;

namespace vexa {

// "Select Names": the address book with a search field and the three lists To, Cc and Bcc,
// pre-filled with the offered recipients. OK resolves every entry against the address book
// (display name or address) and refuses one that neither resolves nor is a well-formed
// address, saying which through a message box; the dialog then stays open.
class frmSelectNames : public QDialog {
    Q_OBJECT
public:
    frmSelectNames(
        mail::AddressBook book, const std::vector<MapiRecipient>& offered, QWidget* parent = nullptr);

    // The recipients of the three lists in the order To, Cc, Bcc; complete after OK.
    std::vector<MapiRecipient> recipients() const;

private:
    void fillContacts();
    void addTo(int type);
    void removeSelected();
    void cmdOk_Click();
    QListWidget* listFor(int type) const;
    void addEntry(QListWidget* list, const QString& name, const QString& address);

    mail::AddressBook m_book;

    QLabel* lblSearch;
    QLineEdit* txtSearch;
    QTreeWidget* lstContacts;
    QPushButton* cmdTo;
    QPushButton* cmdCc;
    QPushButton* cmdBcc;
    QListWidget* lstTo;
    QListWidget* lstCc;
    QListWidget* lstBcc;
    QPushButton* cmdRemove;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
};

// Makes "Select Names" the address book of clsMAPI::ShowAddressBook.
void installSelectNamesDialog();

} // namespace vexa
