/*
 * Checks how a window serves the keyboard and a screen reader, and hands back lines of text rather
 * than failing a test itself. The set of controls Tab ought to reach is worked out from widget
 * properties, while the walk sends key events and records where the focus really goes; the focus
 * check compares the two. The name check goes through the same expected stops and then through the
 * labels. Widgets appear in the lines by objectName, so controls without one are hard to tell
 * apart.
 */
#include "support/KeyboardCheck.h"

#include "foundation/ui/DialogTexts.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa::test {

namespace {

// More stops than any window of the program has: a walk this long went astray.
constexpr int kMostStops = 80;

QStringList namesOf(const QList<QWidget*>& widgets)
{
    QStringList names;
    for (const QWidget* widget : widgets)
        names << widget->objectName();
    return names;
}

// A label's words, as a name reads them: without the mnemonic and the closing colon.
QString wordsOf(const QString& caption)
{
    // One colon is cut and the text trimmed again, so "Name :" and "Name" both give "Name".
    QString words = ui::withoutMnemonic(caption).trimmed();
    if (words.endsWith(u':'))
        words.chop(1);
    return words.trimmed();
}

bool hasLetter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
}

} // namespace

QList<QWidget*> tabStops(QWidget* window)
{
    QList<QWidget*> stops;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Qt::TabFocus is a single bit that StrongFocus and WheelFocus contain and ClickFocus
        // lacks, hence the mask. A widget with a focus proxy hands the focus on, so it would never
        // show up as the focus widget itself.
        if (!widget->isVisibleTo(window) || !widget->isEnabled() || widget->focusProxy()
            || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (const auto* radio = qobject_cast<const QRadioButton*>(widget);
            radio && radio->autoExclusive() && !radio->isChecked())
            continue;
        stops << widget;
    }
    return stops;
}

QList<QWidget*> tabWalk(bool backwards)
{
    QWidget* start = QApplication::focusWidget();
    QList<QWidget*> order;
    // With no focus at the start the list stays empty. A walk that goes A, B, C, B, C never meets
    // A again and runs until kMostStops ends it, with the focus away from the start.
    for (QWidget* at = start; at && order.size() < kMostStops;) {
        order << at;
        QTest::keyClick(at, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget* next = QApplication::focusWidget();
        if (next == at || next == start)
            break;
        at = next;
    }
    return order;
}

QStringList tabFaults(QWidget* window)
{
    QStringList faults;
    QWidget* start = QApplication::focusWidget();
    // Past this check tabWalk() returns at least the start, which last() and begin() + 1 below
    // rely on.
    if (!start || start->window() != window)
        return {u"no control of the window has the focus"_s};

    const QList<QWidget*> forward = tabWalk();
    if (QApplication::focusWidget() != start)
        faults << u"Tab stays on %1 and never comes back to %2"_s.arg(
            forward.last()->objectName(), start->objectName());
    const QString reached = namesOf(forward).join(u", "_s);
    for (const QWidget* stop : tabStops(window))
        if (!forward.contains(stop))
            faults << u"Tab never reaches %1 (it reaches %2)"_s.arg(stop->objectName(), reached);
    // The forward walk may have ended elsewhere; both walks must begin at the same control to be
    // comparable.
    start->setFocus(Qt::TabFocusReason);

    // With stops A, B, C, D the backward walk gives A, D, C, B; turning round all but the first
    // yields A, B, C, D again.
    QList<QWidget*> backward = tabWalk(true);
    // The same controls the other way round, from the same start.
    std::reverse(backward.begin() + 1, backward.end());
    if (backward != forward)
        faults << u"Shift+Tab goes %1, not back the way Tab came: %2"_s.arg(
            namesOf(backward).join(u", "_s), reached);
    start->setFocus(Qt::TabFocusReason);
    return faults;
}

QString accessibleName(QWidget* widget)
{
    // Qt on Linux gives a combo box its current text as name and reaches the label by the
    // label relation; the name the program gives it is what a screen reader announces.
    if (qobject_cast<const QComboBox*>(widget) && !widget->accessibleName().isEmpty())
        return widget->accessibleName();
    // A widget without an accessible interface gets an empty name, which nameFaults() reports as
    // one without words.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

QStringList nameFaults(QWidget* window)
{
    QStringList faults;
    QStringList labels; // what the labels that stand for a control read
    // Gathered before the controls are checked, because a button may be named after a label found
    // anywhere in the window.
    for (const QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window) && label->buddy())
            labels << wordsOf(label->text());

    for (QWidget* control : tabStops(window)) {
        const QString name = accessibleName(control);
        const QString what = u"%1 is named \"%2\""_s.arg(control->objectName(), name);
        if (!hasLetter(name)) {
            faults << what;
            continue;
        }
        const auto* button = qobject_cast<const QAbstractButton*>(control);
        if (!button)
            continue;
        const QString caption = ui::withoutMnemonic(button->text());
        // A caption with letters must equal the name exactly. A "..." button named "Folder:" is a
        // fault when a visible label "Folder" has a buddy, while "Choose folder" passes.
        if (hasLetter(caption) && name != caption)
            faults << what + u", its caption reads \"%1\""_s.arg(caption);
        else if (!hasLetter(caption) && labels.contains(wordsOf(name)))
            faults << what + u", as a label that stands for another control"_s;
    }
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        QWidget* buddy = label->buddy();
        // Buttons are left out because their own caption was compared above. Disabled buddies are
        // still checked here, although they are no tab stops.
        if (!label->isVisibleTo(window) || !buddy || !buddy->isVisibleTo(window)
            || qobject_cast<const QAbstractButton*>(buddy))
            continue;
        const QString reads = ui::withoutMnemonic(label->text());
        if (wordsOf(accessibleName(buddy)) != wordsOf(reads))
            faults << u"%1 is named \"%2\", its label reads \"%3\""_s.arg(
                buddy->objectName(), accessibleName(buddy), reads);
    }
    return faults;
}

} // namespace vexa::test
