#include "foundation/modRegional.h"

#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa::modRegional {

namespace {

constexpr int kMaxDecimals = 15;
// Beyond any number a double holds; larger exponents are no number of the export.
constexpr int kMaxExponent = 400;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A number as decimal digits: value = digits × 10^-scale.
struct Decimal {
    bool negative = false;
    std::string digits;
    int scale = 0;
};

// Reads the text as the locale reads it once every full stop has become the decimal
// separator: so a full stop or the locale's decimal separator starts the decimals, and
// the group separator may stand between integer digits (unless it is the full stop
// itself, which no longer occurs then). An optional sign and exponent. Exact, so that no
// digit is lost to a binary floating-point value.
bool parse(std::string_view t, const NumberSeparators& s, Decimal& d)
{
    const auto at = [&](size_t i, const std::string& token) {
        return !token.empty() && t.substr(i, token.size()) == token;
    };
    const bool groups = !s.group.empty() && s.group != "." && s.group != s.decimal;
    size_t i = 0;
    const size_t n = t.size();
    if (i < n && (t[i] == '-' || t[i] == '+')) {
        d.negative = t[i] == '-';
        ++i;
    }
    bool anyDigit = false;
    bool inFraction = false;
    while (i < n) {
        if (isDigit(t[i])) {
            d.digits += t[i];
            if (inFraction)
                ++d.scale;
            anyDigit = true;
            ++i;
        } else if (!inFraction && t[i] == '.') {
            inFraction = true;
            ++i;
        } else if (!inFraction && at(i, s.decimal)) {
            inFraction = true;
            i += s.decimal.size();
        } else if (!inFraction && anyDigit && groups && at(i, s.group)) {
            i += s.group.size();
        } else {
            break;
        }
    }
    if (!anyDigit)
        return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (t[i] == '-' || t[i] == '+')) {
            negativeExponent = t[i] == '-';
            ++i;
        }
        const size_t start = i;
        int exponent = 0;
        while (i < n && isDigit(t[i]) && exponent <= kMaxExponent) {
            exponent = exponent * 10 + (t[i] - '0');
            ++i;
        }
        if (i == start || exponent > kMaxExponent)
            return false;
        d.scale += negativeExponent ? exponent : -exponent;
    }
    if (i != n)
        return false;
    if (d.scale < 0) {
        d.digits.append(static_cast<size_t>(-d.scale), '0');
        d.scale = 0;
    }
    return true;
}

// Rounds to at most kMaxDecimals decimals, half away from zero, and drops trailing zero
// decimals (the picture's optional "#" places).
void round(Decimal& d)
{
    // At least one integer digit, so that the cut below always leaves one.
    if (d.digits.size() <= static_cast<size_t>(d.scale))
        d.digits.insert(0, static_cast<size_t>(d.scale) - d.digits.size() + 1, '0');
    if (d.scale > kMaxDecimals) {
        const size_t cut = d.digits.size() - static_cast<size_t>(d.scale - kMaxDecimals);
        const bool up = d.digits[cut] >= '5';
        d.digits.resize(cut);
        d.scale = kMaxDecimals;
        if (up) {
            size_t k = d.digits.size();
            while (k > 0 && d.digits[k - 1] == '9')
                d.digits[--k] = '0';
            if (k > 0)
                ++d.digits[k - 1];
            else
                d.digits.insert(0, 1, '1');
        }
    }
    while (d.scale > 0 && d.digits.back() == '0') {
        d.digits.pop_back();
        --d.scale;
    }
}

} // namespace

QString GetDecimalSpecifier()
{
    return QLocale().decimalPoint();
}

NumberSeparators NumberSeparators::ofUserLocale()
{
    const QLocale locale;
    return {GetDecimalSpecifier().toStdString(), locale.groupSeparator().toStdString(),
        locale.negativeSign().toStdString()};
}

bool FormatRegionalNumber(std::string_view text, const NumberSeparators& separators, std::string& out)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    Decimal d;
    if (!parse(text, separators, d))
        return false;
    round(d);

    const size_t integerDigits = d.digits.size() - static_cast<size_t>(d.scale);
    size_t first = 0;
    while (first + 1 < integerDigits && d.digits[first] == '0')
        ++first;
    const std::string_view integer = std::string_view(d.digits).substr(first, integerDigits - first);
    const std::string_view fraction = std::string_view(d.digits).substr(integerDigits);

    out.clear();
    if (d.negative && !(integer == "0" && fraction.empty()))
        out += separators.negative;
    const size_t lead = integer.size() % 3 == 0 ? 3 : integer.size() % 3;
    out += integer.substr(0, lead);
    for (size_t k = lead; k < integer.size(); k += 3) {
        out += separators.group;
        out += integer.substr(k, 3);
    }
    if (!fraction.empty()) {
        out += separators.decimal;
        out += fraction;
    }
    return true;
}

QString FormatRegionalNumber(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    std::string out;
    if (!FormatRegionalNumber(text.trimmed().toStdString(), NumberSeparators::ofUserLocale(), out))
        return text;
    return QString::fromStdString(out);
}

} // namespace vexa::modRegional
