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

// The letter a text marks with a single "&", or a null character.
QChar markedLetter(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            return text[i + 1].toLower();
        ++i;
    }
    return {};
}

// The position of the letter to mark: a word's first letter first, then any other one.
qsizetype freeLetter(const QString& text, const QSet<QChar>& used)
{
    for (const bool wordStartsOnly : {true, false}) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (!c.isLetterOrNumber() || used.contains(c.toLower()))
                continue;
            if (wordStartsOnly && i > 0 && text[i - 1].isLetterOrNumber())
                continue;
            return i;
        }
    }
    return -1;
}

struct Marked {
    QWidget* widget;
    QString text;
};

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
        delete translator;
        return nullptr;
    }
    return translator;
}

void assignMnemonics(QWidget* window)
{
    std::vector<Marked> open;
    QSet<QChar> used;
    const auto consider = [&](QWidget* widget, const QString& text) {
        if (text.isEmpty())
            return;
        if (const QChar letter = markedLetter(text); !letter.isNull())
            used.insert(letter);
        else if (!text.contains(u'&'))
            open.push_back({widget, text});
    };
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            consider(button, button->text());
        else if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy()
                 && !Qt::mightBeRichText(label->text()) && label->textFormat() != Qt::RichText)
            consider(label, label->text());
        else if (auto* group = qobject_cast<QGroupBox*>(widget); group && group->isCheckable())
            consider(group, group->title());
    }
    for (const Marked& m : open) {
        const qsizetype at = freeLetter(m.text, used);
        if (at < 0)
            continue;
        used.insert(m.text[at].toLower());
        const QString text = m.text.left(at) + u'&' + m.text.mid(at);
        if (auto* button = qobject_cast<QAbstractButton*>(m.widget))
            button->setText(text);
        else if (auto* label = qobject_cast<QLabel*>(m.widget))
            label->setText(text);
        else if (auto* group = qobject_cast<QGroupBox*>(m.widget))
            group->setTitle(text);
    }
}

QString withoutMnemonic(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        shown += text[i];
    }
    return shown;
}

} // namespace vexa::ui
