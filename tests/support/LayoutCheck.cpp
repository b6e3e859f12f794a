/*
 * Walks the child widgets of a window and gathers one line of text for each layout fault.
 * layoutFaults() first compares the window with the screen, then passes each visible widget that
 * is not part of another control to checkText(), which compares the width or height its text needs
 * with the room the style leaves for it. The same pass checks the widget against its parent and
 * collects the controls, which are then compared pairwise for overlap. Nothing is changed in the
 * widgets.
 */
#include "support/LayoutCheck.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

namespace vexa::test {

using namespace Qt::StringLiterals;

namespace {

// The text as drawn: "&&" is one ampersand, a single "&" marks the mnemonic and is not drawn.
QString withoutMnemonics(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    // An ampersand with a character after it is skipped and that character is taken as it is,
    // which covers both cases: "Save && &Quit" becomes "Save & Quit". An ampersand at the very end
    // has nothing to mark and is dropped.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        shown += text[i];
    }
    return shown;
}

// Text with line breaks is as wide as its longest line, so "OK\nCancel" counts as the wider of the
// two words and not as their sum. Empty text gives 0.
int linesWidth(const QFontMetrics& metrics, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

QString nameOf(const QWidget* widget)
{
    const QString name = widget->objectName().isEmpty() ? u"(unnamed)"_s : widget->objectName();
    return name + u" ["_s + QString::fromLatin1(widget->metaObject()->className()) + u']';
}

// Group boxes and plain container widgets are left out on purpose: they enclose their children, so
// counting them would report each child as an overlap and hide it from the checks through
// insideControl().
bool isControl(const QWidget* widget)
{
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget)
        || qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget)
        || qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QAbstractItemView*>(widget)
        || qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget)
        || qobject_cast<const QProgressBar*>(widget);
}

// Controls inside another control (a combo box's editor, a table's header or scroll bars)
// are that control's business.
bool insideControl(const QWidget* widget, const QWidget* window)
{
    // The walk starts at the parent and stops before the window, so neither the widget itself nor
    // the window can make the answer true.
    for (const QWidget* p = widget->parentWidget(); p && p != window; p = p->parentWidget())
        if (isControl(p))
            return true;
    return false;
}

// Handles one widget by the first type that matches and adds at most one fault. Check boxes and
// radio buttons are abstract buttons too, so their branches must stay ahead of the general button
// branch, which would measure them without the room their indicator takes. Other widget types fall
// through without a fault.
void checkText(const QWidget* widget, QStringList& faults)
{
    const auto report = [&](const QString& text, int needed, int has) {
        // An exact fit passes: 80 px of text in 80 px is fine, 81 px is a fault.
        if (needed > has)
            faults << u"%1: \"%2\" needs %3 px, has %4"_s.arg(nameOf(widget), text).arg(needed).arg(has);
    };
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty())
            return;
        const QRect area = label->contentsRect().adjusted(
            label->margin(), label->margin(), -label->margin(), -label->margin());
        // Auto text is judged by Qt's own guess, so that markup is measured as it is rendered and
        // the tags do not count as visible characters.
        const bool rich = label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (label->wordWrap()) {
            // A wrapped label adapts its lines to the width, so the height at that width decides.
            // One pixel over is tolerated: with 32 px available, a need of 33 passes and 34 is
            // reported.
            if (label->heightForWidth(area.width()) > area.height() + 1)
                faults << u"%1: \"%2\" wrapped needs %3 px of height, has %4"_s
                              .arg(nameOf(widget), label->text())
                              .arg(label->heightForWidth(area.width()))
                              .arg(area.height());
            return;
        }
        int needed = 0;
        if (rich) {
            QTextDocument document;
            document.setDefaultFont(label->font());
            document.setDocumentMargin(0);
            document.setHtml(label->text());
            // Rounded up, because a text of 80.2 px does not fit into 80.
            needed = qCeil(document.idealWidth());
        } else {
            // QLabel treats an ampersand as a mnemonic only when it has a buddy; without one it is
            // drawn and has to be counted.
            const QString shown = label->buddy() ? withoutMnemonics(label->text()) : label->text();
            needed = linesWidth(label->fontMetrics(), shown);
        }
        report(label->text(), needed, area.width());
        return;
    }
    if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        option.icon = check->icon();
        option.iconSize = check->iconSize();
        // The style's contents rectangle excludes the indicator, so only the space left for the
        // label is compared with the text.
        const QRect contents = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
        report(check->text(), linesWidth(check->fontMetrics(), withoutMnemonics(check->text())),
            contents.width());
        return;
    }
    if (const auto* radio = qobject_cast<const QRadioButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        const QRect contents = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
        report(radio->text(), linesWidth(radio->fontMetrics(), withoutMnemonics(radio->text())),
            contents.width());
        return;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty())
            return;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents
            = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // Icon and text share the room, so the icon's width and a 4 px gap are added to the need.
        // Push buttons are held to the contents rectangle inside their frame, other buttons to
        // their full width.
        int needed = linesWidth(button->fontMetrics(), withoutMnemonics(button->text()));
        if (!button->icon().isNull())
            needed += button->iconSize().width() + 4;
        report(button->text(), needed,
            qobject_cast<const QPushButton*>(button) ? contents.width() : button->width());
        return;
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        if (group->title().isEmpty())
            return;
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect title
            = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        // The style may return a title rectangle wider than the box, so the box's own width caps
        // it.
        report(group->title(), group->fontMetrics().horizontalAdvance(withoutMnemonics(group->title())),
            std::min(title.width(), group->width()));
    }
}

} // namespace

QStringList layoutFaults(QWidget* window, QSize screen)
{
    QStringList faults;
    if (window->width() > screen.width() || window->height() > screen.height())
        faults << u"%1: window %2x%3 does not fit a %4x%5 screen"_s.arg(nameOf(window))
                      .arg(window->width())
                      .arg(window->height())
                      .arg(screen.width())
                      .arg(screen.height());

    QList<QWidget*> controls;
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* widget : all) {
        // Windows among the children, such as dialogs, are skipped because their geometry is not
        // relative to the parent. isVisibleTo() asks whether the widget would show if the window
        // did.
        if (!widget->isVisibleTo(window) || widget->isWindow() || insideControl(widget, window))
            continue;
        checkText(widget, faults);
        const QWidget* parent = widget->parentWidget();
        // geometry() is in the parent's coordinates, so it can be compared directly with the
        // parent's rect(), which starts at (0,0).
        if (parent && !parent->rect().contains(widget->geometry()))
            faults << u"%1: reaches outside its parent %2"_s.arg(nameOf(widget), nameOf(parent));
        if (isControl(widget))
            controls << widget;
    }

    for (qsizetype i = 0; i < controls.size(); ++i) {
        // Controls can have different parents, so both rectangles are mapped to the window first.
        // Starting j after i takes each pair once: four controls give six comparisons. Rectangles
        // that merely touch do not intersect: one 50 px wide at x = 0 ends at pixel 49, and its
        // neighbour may start at 50.
        const QRect a(controls[i]->mapTo(window, QPoint(0, 0)), controls[i]->size());
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const QRect b(controls[j]->mapTo(window, QPoint(0, 0)), controls[j]->size());
            if (a.intersects(b))
                faults << u"%1 overlaps %2"_s.arg(nameOf(controls[i]), nameOf(controls[j]));
        }
    }
    return faults;
}

} // namespace vexa::test
