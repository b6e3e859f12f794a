#pragma once

// Controls that grow to the texts they show, as far as the screen allows: grid columns,
// grids and single-line boxes; and what is shown of a text that still does not fit.

class QLineEdit;
class QTableWidget;
class QWidget;

namespace vexa::ui {

// Widens the grid's columns to their headers and texts (never below the widths they have)
// and the grid to its columns, up to maxWidth pixels; beyond that the shrinking column
// gives up the width that is missing.
void fitGridColumns(QTableWidget* grid, int shrinkingColumn, int maxWidth);
// The column's texts are shortened in the middle, so a path keeps its start and its file name.
void elideInTheMiddle(QTableWidget* grid, int column);
// A box that shows more text than fits: the start is in sight and the tooltip has it whole.
void showFromStart(QLineEdit* box);
// The widest a dialog grows to fit its texts: most of the screen it is on.
int widestDialog(const QWidget* window);
// The box at least as wide as its text, up to maxWidth pixels.
void widenToText(QLineEdit* box, int maxWidth);

} // namespace vexa::ui
