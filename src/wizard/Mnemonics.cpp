/*
 * Places "&" marks in captions so that controls showing together get different Alt letters.
 * assignMnemonics serves the shared controls first and then each page, starting from a copy of the
 * shared letters. For each group, assign first reserves the marks that can stay and then lets
 * pickLetter find letters for the rest. Letters are stored in lower case, so "S" and "s" count as
 * one.
 */
#include "wizard/Mnemonics.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSet>

using namespace Qt::StringLiterals;

namespace vexa::wizard {

namespace {

QString textOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return {};
}

void setTextOf(QWidget* widget, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(text);
}

// The letter a text marks with "&", or a null character.
QChar markedLetter(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1].isLetterOrNumber())
            return text[i + 1].toLower();
        ++i; // "&&" or a lone "&"
    }
    return {};
}

// A text with its literal ampersands doubled and a mark before position `at` (-1: none).
QString marked(const QString& plain, qsizetype at)
{
    // For example, "Save & Go" with position 0 becomes "&Save && Go".
    QString text;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (i == at)
            text += u'&';
        text += plain[i];
        if (plain[i] == u'&')
            text += u'&';
    }
    return text;
}

qsizetype pickLetter(const QString& plain, const QSet<QChar>& used)
{
    // Everything from the first "(" on is barred. With "e" taken, "Export (*.xml)" finds no free
    // word start and gives 1, the "x".
    const qsizetype parenthesis = plain.indexOf(u'(');
    const auto free
        = [&](qsizetype i) { return plain[i].isLetterOrNumber() && !used.contains(plain[i].toLower()); };
    const auto before = [&](qsizetype i) { return parenthesis < 0 || i < parenthesis; };
    // The first letter of a word, then any letter; never one in parentheses, where a
    // format box names its file type (the build reads the type from the caption).
    for (qsizetype i = 0; i < plain.size(); ++i)
        if (before(i) && free(i) && (i == 0 || !plain[i - 1].isLetterOrNumber()))
            return i;
    for (qsizetype i = 0; i < plain.size(); ++i)
        if (before(i) && free(i))
            return i;
    return -1;
}

bool takesMnemonic(const QWidget* widget)
{
    // A label without a buddy has no control to pass the focus to.
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->buddy() != nullptr;
    return qobject_cast<const QAbstractButton*>(widget) != nullptr;
}

void assign(const QList<QWidget*>& controls, QSet<QChar>& used)
{
    QList<QWidget*> open;
    for (QWidget* control : controls) {
        if (!takesMnemonic(control) || textOf(control).isEmpty())
            continue;
        // Of two captions marking the same letter the first keeps it; the second is handled as if
        // unmarked.
        const QChar letter = markedLetter(textOf(control));
        if (!letter.isNull() && !used.contains(letter))
            used.insert(letter);
        else
            open << control;
    }
    // Waits until all kept marks are reserved; otherwise an unmarked control could take a letter
    // that a later one already marks.
    for (QWidget* control : open) {
        const QString plain = withoutMnemonic(textOf(control));
        const qsizetype at = pickLetter(plain, used);
        if (at >= 0)
            used.insert(plain[at].toLower());
        setTextOf(control, marked(plain, at));
    }
}

} // namespace

QString withoutMnemonic(const QString& text)
{
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "&S" gives "S" and "&&" gives "&"; a single "&" at the very end is kept.
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

void assignMnemonics(const QList<QWidget*>& shared, const QList<QList<QWidget*>>& pages)
{
    QSet<QChar> common;
    assign(shared, common);
    for (const QList<QWidget*>& page : pages) {
        // The copy lets two pages use the same letter.
        QSet<QChar> used = common;
        assign(page, used);
    }
}

} // namespace vexa::wizard
