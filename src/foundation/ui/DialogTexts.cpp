/*
 * Words message-box buttons from the resource texts, installs Qt's own translations and hands out
 * Alt+letter mnemonics. textOf and setTextOf let the mnemonic code treat labels, buttons and group
 * boxes alike. A set of used letters travels through assign, and each page starts from a copy of
 * the shared controls' set. Captions must be final before mnemonics are assigned, since setting a
 * text again drops its marker.
 */
#include "foundation/ui/DialogTexts.h"

#include "foundation/ProcessState.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QSet>
#include <QTranslator>

namespace vexa::ui {

using namespace Qt::StringLiterals;

namespace {

QString textOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    return {};
}

void setTextOf(QWidget* widget, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setTitle(text);
}

// A label needs a buddy to receive the focus, and in rich text "&" is markup rather than a marker.
// A group box that cannot be checked has nothing to trigger.
bool takesMnemonic(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->buddy() && label->textFormat() != Qt::RichText && !Qt::mightBeRichText(label->text());
    if (const auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->isCheckable();
    return qobject_cast<const QAbstractButton*>(widget) != nullptr;
}

// The letter a text marks with "&", or a null character.
QChar markedLetter(const QString& text)
{
    // Stops one short of the end so that text[i + 1] exists. In "R&&D &Go" the doubled pair is
    // stepped over and the result is "g".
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
    // Expects a text without markers: "R&D" with position 0 becomes "&R&&D".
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

// The first free letter of a word, then any free letter; never one in parentheses, where a
// format box names its file type (the build reads the type from the caption).
qsizetype pickLetter(const QString& plain, const QSet<QChar>& used)
{
    const qsizetype parenthesis = plain.indexOf(u'(');
    const qsizetype end = parenthesis < 0 ? plain.size() : parenthesis;
    // With "s" and "a" taken, "Save as" has no free word start, so the second round picks the "v".
    for (const bool wordStartsOnly : {true, false}) {
        for (qsizetype i = 0; i < end; ++i) {
            const QChar c = plain[i];
            if (!c.isLetterOrNumber() || used.contains(c.toLower()))
                continue;
            if (wordStartsOnly && i > 0 && plain[i - 1].isLetterOrNumber())
                continue;
            return i;
        }
    }
    return -1;
}

// Marked letters are collected first, so an unmarked control early in the list cannot take a
// letter that a later one already marks. If two mark the same letter, the first keeps it and the
// second gets another.
void assign(const QList<QWidget*>& controls, QSet<QChar>& used)
{
    QList<QWidget*> open;
    for (QWidget* control : controls) {
        if (!takesMnemonic(control) || textOf(control).isEmpty())
            continue;
        const QChar letter = markedLetter(textOf(control));
        if (!letter.isNull() && !used.contains(letter))
            used.insert(letter);
        else
            open << control;
    }
    for (QWidget* control : open) {
        // Unmarking first keeps "&&" from being doubled again on a repeated run.
        const QString plain = withoutMnemonic(textOf(control));
        const qsizetype at = pickLetter(plain, used);
        if (at >= 0)
            used.insert(plain[at].toLower());
        setTextOf(control, marked(plain, at));
    }
}

} // namespace

QString standardButtonText(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok:
        return resText(u"BTN_OK"_s);
    case QMessageBox::Cancel:
        return resText(u"BTN_CANCEL"_s);
    case QMessageBox::Yes:
        return resText(u"YES"_s);
    case QMessageBox::No:
        return resText(u"NO"_s);
    case QMessageBox::Close:
        return resText(u"BTN_CLOSE"_s);
    // Other buttons, such as Retry, get an empty text, which the caller takes as a sign to leave
    // Qt's wording.
    default:
        return {};
    }
}

void applyStandardButtonTexts(QMessageBox& box)
{
    for (QAbstractButton* button : box.buttons()) {
        const QString text = standardButtonText(box.standardButton(button));
        if (!text.isEmpty())
            button->setText(text);
    }
}

QTranslator* installQtTranslations(const QLocale& locale)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, u"qtbase"_s, u"_"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator)) {
        // As a child of the application it would otherwise linger, unused, until exit.
        delete translator;
        return nullptr;
    }
    return translator;
}

void assignMnemonics(const QList<QWidget*>& shared, const QList<QList<QWidget*>>& pages)
{
    QSet<QChar> common;
    assign(shared, common);
    for (const QList<QWidget*>& page : pages) {
        QSet<QChar> used = common;
        assign(page, used);
    }
}

void assignMnemonics(QWidget* window)
{
    // findChildren searches the whole tree, so controls in nested containers share the one set of
    // letters.
    assignMnemonics(window->findChildren<QWidget*>(), {});
}

QString withoutMnemonic(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the marker and copies whatever follows it: "A && B" gives "A & B". A lone "&" at
        // the end is dropped.
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        shown += text[i];
    }
    return shown;
}

} // namespace vexa::ui
