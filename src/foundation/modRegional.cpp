#include "foundation/modRegional.h"

#include <QLocale>

#include <optional>

using namespace Qt::StringLiterals;

namespace vexa::modRegional {

namespace {

constexpr int kMaxDecimals = 15;
// Beyond any number a double holds; larger exponents are no number of the export.
constexpr int kMaxExponent = 400;

// A number as decimal digits: value = digits × 10^-scale.
struct Decimal {
    bool negative = false;
    QString digits;
    qsizetype scale = 0;
};

// Reads the text as the locale reads a number: an optional sign, digits in which group
// separators may stand, one decimal separator, more digits and an optional exponent.
// Exact, so that no digit is lost to a binary floating-point value.
std::optional<Decimal> parse(const QString& text, const QString& decimal, const QString& group)
{
    Decimal d;
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        d.negative = text[i] == u'-';
        ++i;
    }
    bool anyDigit = false;
    bool inFraction = false;
    while (i < n) {
        const QChar c = text[i];
        if (c.isDigit() && c.unicode() < 128) {
            d.digits += c;
            if (inFraction)
                ++d.scale;
            anyDigit = true;
            ++i;
        } else if (!inFraction && !decimal.isEmpty() && text.mid(i, decimal.size()) == decimal) {
            inFraction = true;
            i += decimal.size();
        } else if (!inFraction && anyDigit && !group.isEmpty() && text.mid(i, group.size()) == group) {
            i += group.size();
        } else {
            break;
        }
    }
    if (!anyDigit)
        return std::nullopt;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == u'-' || text[i] == u'+')) {
            negativeExponent = text[i] == u'-';
            ++i;
        }
        const qsizetype start = i;
        qint64 exponent = 0;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128 && exponent <= kMaxExponent) {
            exponent = exponent * 10 + text[i].digitValue();
            ++i;
        }
        if (i == start || exponent > kMaxExponent)
            return std::nullopt;
        d.scale += negativeExponent ? exponent : -exponent;
    }
    if (i != n)
        return std::nullopt;
    if (d.scale < 0) {
        d.digits += QString(-d.scale, u'0');
        d.scale = 0;
    }
    return d;
}

// Rounds to at most kMaxDecimals decimals, half away from zero, and drops trailing zero
// decimals (the picture's optional "#" places).
void round(Decimal& d)
{
    // At least one integer digit, so that the cut below always leaves one.
    if (d.digits.size() <= d.scale)
        d.digits.prepend(QString(d.scale - d.digits.size() + 1, u'0'));
    if (d.scale > kMaxDecimals) {
        const qsizetype cut = d.digits.size() - (d.scale - kMaxDecimals);
        const bool up = d.digits[cut] >= u'5';
        d.digits.truncate(cut);
        d.scale = kMaxDecimals;
        if (up) {
            qsizetype k = d.digits.size() - 1;
            while (k >= 0 && d.digits[k] == u'9') {
                d.digits[k] = u'0';
                --k;
            }
            if (k >= 0)
                d.digits[k] = QChar(d.digits[k].unicode() + 1);
            else
                d.digits.prepend(u'1');
        }
    }
    while (d.scale > 0 && d.digits.endsWith(u'0')) {
        d.digits.chop(1);
        --d.scale;
    }
}

} // namespace

QString GetDecimalSpecifier()
{
    return QLocale().decimalPoint();
}

QString FormatRegionalNumber(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    const QLocale locale;
    const QString decimal = GetDecimalSpecifier();
    const QString group = locale.groupSeparator();
    QString t = text.trimmed();
    t.replace(u'.', decimal);

    std::optional<Decimal> number = parse(t, decimal, group);
    if (!number)
        return text;
    round(*number);

    const QString& digits = number->digits;
    QString integer = digits.left(digits.size() - number->scale);
    const QString fraction = digits.right(number->scale);
    while (integer.size() > 1 && integer.startsWith(u'0'))
        integer.remove(0, 1);
    if (integer.isEmpty())
        integer = u"0"_s;

    QString out;
    const bool zero = integer == u"0"_s && fraction.isEmpty();
    if (number->negative && !zero)
        out += locale.negativeSign();
    const qsizetype lead = integer.size() % 3 == 0 ? 3 : integer.size() % 3;
    out += integer.left(lead);
    for (qsizetype k = lead; k < integer.size(); k += 3)
        out += group + integer.mid(k, 3);
    if (!fraction.isEmpty())
        out += decimal + fraction;
    return out;
}

} // namespace vexa::modRegional
