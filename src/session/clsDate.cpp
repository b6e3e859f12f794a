/*
 * Converts between the request's fixed date text and the user's short form. The two text
 * conversions first let isKept() pass the empty text and FOREVER through, so those never reach the
 * parsing.
 */
#include "session/clsDate.h"

#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

const QString kForever = u"FOREVER"_s;

bool isKept(const QString& text)
{
    return text.isEmpty() || text == kForever;
}

// A part of the date text as a 16-bit integer; blanks around it are allowed, as the
// host's number conversion allows them.
bool toInt16(const QString& part, qint16& value)
{
    bool ok = false;
    // toShort() also fails outside the 16-bit range, so 40000 is rejected like a word.
    value = part.trimmed().toShort(&ok);
    return ok;
}

} // namespace

// 7 March 2024 gives 03/07/2024.
QString clsDate::GetDateString(const QDate& date) const
{
    return u"%1/%2/%3"_s.arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'))
        .arg(date.year(), 4, 10, QChar(u'0'));
}

QString clsDate::GetDateString(const QString& text) const
{
    if (isKept(text))
        return text;
    const QDate date = QDate::fromString(text, u"MM/dd/yyyy"_s);
    if (!date.isValid())
        throw VexaError(errc::TypeMismatch,
            resTextOr(u"MSG_ERR_NOT_A_DATE"_s, u"Type mismatch: \"%1\" is not a date."_s).arg(text));
    return GetDateString(date);
}

QString clsDate::GetRegionalDate(const QString& text) const
{
    if (isKept(text))
        return text;
    // This only proves that the three parts are numbers: 13/45/2024 passes here and gets its empty
    // text from the calendar check below. It also means that the toInt16() results need no second
    // check.
    if (!IsValidDate(text))
        return {};
    qint16 month = 0;
    qint16 day = 0;
    qint16 year = 0;
    toInt16(text.left(2), month);
    toInt16(text.mid(3, 2), day);
    toInt16(text.right(4), year);
    const QDate date(year, month, day);
    if (!date.isValid())
        return {};
    return QLocale().toString(date, QLocale::ShortFormat);
}

bool clsDate::IsValidDate(const QString& text) const
{
    qint16 value = 0;
    return toInt16(text.mid(3, 2), value) && toInt16(text.left(2), value) && toInt16(text.right(4), value);
}

} // namespace vexa
