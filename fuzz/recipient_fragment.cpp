// A recipient fragment as the recipient list and the wizard read it back.
#include "FuzzTarget.h"
#include "RecipientsCheck.h"

#include "foundation/clsXml.h"

VEXA_FUZZ_TARGET(recipient_fragment)
{
    vexa::clsXml xml;
    const vexa::NestedList entry = xml.XmlToCollection(vexa::fuzz::textOf(data, size));
    vexa::fuzz::checkNesting(entry);
    // The copy the wizard keeps of every entry.
    const vexa::NestedList copy = entry;
    vexa::fuzz::check(copy == entry, "a copied entry differs from its original");
    return 0;
}
