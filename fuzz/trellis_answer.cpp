// An answer of the Trellis service, read by each of the answer parsers.
#include "FuzzTarget.h"

#include "trellis/clsCommToTrellisNet.h"

VEXA_FUZZ_TARGET(trellis_answer)
{
    const QString answer = vexa::fuzz::textOf(data, size);
    // The same answer goes to all three parsers. A parser may refuse it or succeed without a
    // table; the shape is checked only when it returns true and the table is present.
    const vexa::clsCommToTrellisNet trellis;
    (void)trellis.CheckResult(answer);
    vexa::Table projects;
    QString exportPath;
    if (trellis.ParseLoginResponse(answer, projects, exportPath) && projects)
        vexa::fuzz::check(
            projects->rows() > 0 && projects->columns() == 2, "a projects table of another shape");
    vexa::Table members;
    if (trellis.ParseMembersResponse(answer, members) && members)
        vexa::fuzz::check(members->rows() > 0 && members->columns() == 7, "a members table of another shape");
    return 0;
}
