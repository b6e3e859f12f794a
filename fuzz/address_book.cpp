// The vCard file that serves a mail profile as address book.
#include "FuzzTarget.h"

#include "mail/AddressBook.h"

using namespace Qt::StringLiterals;

VEXA_FUZZ_TARGET(address_book)
{
    const vexa::mail::AddressBook book = vexa::mail::AddressBook::fromVCard(vexa::fuzz::bytesOf(data, size));
    (void)book.search(QString());
    (void)book.search(u"a"_s);
    return 0;
}
