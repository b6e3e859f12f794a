#pragma once

#include <QString>

namespace pugi {
class xml_node;
}

namespace vexa {

// The regional formatting of a package's spreadsheet input: a copy of the export XML with
// every date and number attribute, as the host's UI definitions type them, in the user's
// regional form. Failures are reported under the session's operation names.
class RegionalFormatter {
public:
    // Writes target; nothing is written when the source does not load.
    void SetRegionalFormat(const QString& source, const QString& target);
    // Formats the attributes of one element and of every element below it. A failing
    // element is reported and skipped together with what lies below it.
    void SetRegionalAttr(pugi::xml_node node);

private:
    // The metadata and UI-definition look-ups of one run.
    class RegionalLookups;
    RegionalLookups* m_regional = nullptr;
};

} // namespace vexa
