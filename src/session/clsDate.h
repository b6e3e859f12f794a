#pragma once

#include <QDate>
#include <QString>

namespace vexa {

// The two date texts of the session: the export request's "MM/DD/YYYY" and the user's
// short date form for the window caption. No state.
class clsDate {
public:
    // "MM/DD/YYYY" (two-digit month and day, four-digit year).
    QString GetDateString(const QDate& date) const;
    // The empty text and "FOREVER" unchanged; otherwise the text read as "MM/DD/YYYY" and
    // written again in that form. Raises error 13 for a text that is no such date.
    QString GetDateString(const QString& text) const;
    // The empty text and "FOREVER" unchanged; a text IsValidDate rejects, or whose parts
    // name no calendar date, gives the empty text; otherwise the date (month = characters
    // 1-2, day = 4-5, year = the last four) in QLocale()'s short date form.
    QString GetRegionalDate(const QString& text) const;
    // True when characters 4-5, 1-2 and the last four each read as a 16-bit integer.
    bool IsValidDate(const QString& text) const;
};

} // namespace vexa
