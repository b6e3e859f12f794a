// The Trellis connections file (TrellisConnections.xml) of the export directory.
#include "FuzzTarget.h"

#include "trellis/clsTrellisConnectXml.h"

using namespace Qt::StringLiterals;

VEXA_FUZZ_TARGET(connections)
{
    // The reader is given the folder with its closing slash, not the file, so the input must be
    // stored under this exact name.
    vexa::fuzz::writeScratch(u"export/TrellisConnections.xml"_s, vexa::fuzz::bytesOf(data, size));
    const vexa::clsTrellisConnectXml connections(vexa::fuzz::scratchDir() + u"/export/"_s);
    const vexa::Table table = connections.GetConnections();
    // No table is an accepted outcome; a present one needs rows and exactly two columns, which
    // makes index 1 below valid.
    if (table) {
        vexa::fuzz::check(table->rows() > 0 && table->columns() == 2, "a connections table of another shape");
        for (int r = 0; r < table->rows(); ++r)
            (void)table->cell(r, 1);
    }
    return 0;
}
