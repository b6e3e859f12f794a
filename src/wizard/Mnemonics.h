#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace vexa::wizard {

// Gives labels (with a buddy) and buttons an Alt+letter mnemonic taken from their own
// text. The controls of `shared` show all the time and get letters of their own; each of
// `pages` shows on its own, so a letter is unique within the shared controls and one page.
// A text that already marks a letter with "&" keeps it; a literal "&" is kept as such.
// Letters in parentheses (the "(*.xml)" of a format box) are never taken. Run again after
// a caption changed, the other controls keep their letters.
void assignMnemonics(const QList<QWidget*>& shared, const QList<QList<QWidget*>>& pages);

// The text as shown, without the mnemonic marks.
QString withoutMnemonic(const QString& text);

} // namespace vexa::wizard
