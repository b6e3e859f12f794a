/*
 * Checks e-mail addresses and converts between a mailbox and its "Name <address>" text. The check
 * splits at the single "@" and tests the local part as a dot-atom and the domain label by label.
 * Parsing relies on that check, so a parsed result that has an address has passed it, while
 * formatting prints whatever the mailbox holds.
 */
#include "mail/MailAddress.h"

#include <QList>

namespace vexa::mail {

using namespace Qt::StringLiterals;

namespace {

bool isAtext(QChar c)
{
    // Needed before the next test, because isLetterOrNumber also accepts letters and digits
    // outside ASCII.
    if (c.unicode() >= 0x80)
        return false;
    if (c.isLetterOrNumber())
        return true;
    return u"!#$%&'*+/=?^_`{|}~-"_s.contains(c);
}

bool isDotAtom(QStringView text)
{
    if (text.isEmpty() || text.front() == u'.' || text.back() == u'.')
        return false;
    QChar previous;
    for (const QChar c : text) {
        if (c == u'.') {
            // Dots at either end were refused above, so only doubled dots such as "a..b" remain to
            // be caught.
            if (previous == u'.')
                return false;
        } else if (!isAtext(c)) {
            return false;
        }
        previous = c;
    }
    return true;
}

bool isDomainLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
        return false;
    for (const QChar c : label) {
        if (c.unicode() >= 0x80 || !(c.isLetterOrNumber() || c == u'-'))
            return false;
    }
    return true;
}

} // namespace

bool isWellFormedAddress(const QString& address)
{
    const qsizetype at = address.indexOf(u'@');
    // Zero or less covers both a missing "@" and an empty local part.
    if (at <= 0 || at != address.lastIndexOf(u'@') || address.size() > 254)
        return false;
    const QStringView local = QStringView(address).left(at);
    const QStringView domain = QStringView(address).mid(at + 1);
    if (local.size() > 64 || !isDotAtom(local))
        return false;
    const auto labels = domain.split(u'.');
    if (labels.size() < 2)
        return false;
    for (const QStringView label : labels) {
        if (!isDomainLabel(label))
            return false;
    }
    return true;
}

QString displayText(const MailAddress& mailbox)
{
    const QString name = mailbox.name.trimmed();
    if (name.isEmpty() || name == mailbox.address)
        return mailbox.address;
    return name + u" <"_s + mailbox.address + u'>';
}

MailAddress parseDisplayText(const QString& text)
{
    const QString t = text.trimmed();
    if (!t.endsWith(u'>'))
        return {};
    const qsizetype open = t.lastIndexOf(u'<');
    if (open < 0)
        return {};
    const QString address = t.mid(open + 1, t.size() - open - 2).trimmed();
    if (!isWellFormedAddress(address))
        return {};
    QString name = t.left(open).trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        name = name.mid(1, name.size() - 2);
    return {name.isEmpty() ? address : name, address};
}

} // namespace vexa::mail
