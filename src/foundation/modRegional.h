#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace vexa::modRegional {

// The decimal separator of the user's locale (QLocale()).
QString GetDecimalSpecifier();

// A number as the export XML holds it (a full stop before the decimals) in the user's
// regional form, after the picture "#,##0.###############": digits grouped by three with
// the locale's group separator, at least one integer digit, at most fifteen decimals
// (rounded half away from zero), and no decimal separator when no decimals remain.
// Blank text gives the empty text; a text that is no number comes back unchanged.
QString FormatRegionalNumber(const QString& text);

// The user's separators as UTF-8, read once for many numbers.
struct NumberSeparators {
    std::string decimal;
    std::string group;
    std::string negative;

    static NumberSeparators ofUserLocale();
};

// FormatRegionalNumber on UTF-8 text with separators read before: false, and out
// untouched, when the text is no number.
bool FormatRegionalNumber(std::string_view text, const NumberSeparators& separators, std::string& out);

} // namespace vexa::modRegional
