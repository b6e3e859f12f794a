// The recent-recipients file (Recipients.xml) as the wizard reads it at start.
#include "FuzzTarget.h"
#include "RecipientsCheck.h"

#include "foundation/clsXml.h"

using namespace Qt::StringLiterals;

// Loads the input as a file, turns its text into a nested list and decodes that into entries,
// checking depth before decoding and field count after.
VEXA_FUZZ_TARGET(recipients_file)
{
    const QString path = vexa::fuzz::writeScratch(u"Recipients.xml"_s, vexa::fuzz::bytesOf(data, size));
    vexa::clsXml xml;
    // A file that does not load is an accepted outcome, not a broken promise.
    if (!xml.LoadFile(path))
        return 0;
    const vexa::NestedList read = xml.XmlToCollection(xml.xmlText());
    vexa::fuzz::checkNesting(read);
    const vexa::NestedList entries = vexa::clsXml::DecodeRecentRecipients(read);
    for (int i = 1; i <= entries.count(); ++i)
        vexa::fuzz::check(entries.list(i).count() == 3, "a recent recipient without its three fields");
    return 0;
}
