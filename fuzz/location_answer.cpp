// The server's locations answer: one location element picked, as the location dialog
// does, and read into a recipient entry's location item.
#include "FuzzTarget.h"
#include "RecipientsCheck.h"

#include "foundation/clsXml.h"

using namespace Qt::StringLiterals;

VEXA_FUZZ_TARGET(location_answer)
{
    const QString text = vexa::fuzz::textOf(data, size);
    for (int position = 1; position <= 2; ++position) {
        vexa::clsXml xml;
        const QString location = xml.GetLocationXml(text, position);
        if (location.isEmpty())
            continue;
        vexa::clsXml reader;
        vexa::fuzz::checkNesting(reader.XmlToCollection(u"<L>"_s + location + u"</L>"_s));
    }
    return 0;
}
