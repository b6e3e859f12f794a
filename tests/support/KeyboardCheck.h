#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace vexa::test {

// The controls Tab stops at in a window: shown, enabled and taking tab focus; of a group of
// radio buttons only the checked one (the arrows choose among them).
QList<QWidget*> tabStops(QWidget* window);

// Presses Tab (or Shift+Tab with `backwards`) from the control that has the focus until the
// focus comes back there; the controls in the order the key reached them, the first one
// first. A key that leaves the focus where it was ends the walk.
QList<QWidget*> tabWalk(bool backwards = false);

// What a keyboard user would find broken, one line per fault: a control Tab stays on, one
// Tab never reaches, Shift+Tab not going back the way Tab came. Starts at the control that
// has the focus (the window must be active) and leaves the focus there.
QStringList tabFaults(QWidget* window);

// The name a screen reader reads for the control.
QString accessibleName(QWidget* widget);

// What a screen reader user would find broken, one line per fault: a control Tab reaches
// without a name of words; a button named otherwise than its caption reads, or, with a
// caption of no words (the "..." buttons), named after a label that stands for another
// control; a control its label stands for named otherwise than the label reads now (a
// closing colon aside).
QStringList nameFaults(QWidget* window);

} // namespace vexa::test
