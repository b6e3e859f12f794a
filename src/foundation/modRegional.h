#pragma once

#include <QString>

namespace vexa::modRegional {

// The decimal separator of the user's locale (QLocale()).
QString GetDecimalSpecifier();

// A number as the export XML holds it (a full stop before the decimals) in the user's
// regional form, after the picture "#,##0.###############": digits grouped by three with
// the locale's group separator, at least one integer digit, at most fifteen decimals
// (rounded half away from zero), and no decimal separator when no decimals remain.
// Blank text gives the empty text; a text that is no number comes back unchanged.
QString FormatRegionalNumber(const QString& text);

} // namespace vexa::modRegional
