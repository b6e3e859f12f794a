#pragma once

// Pieces shared by the wizard's dialogs: measures in twips, window placement, and the
// read-only grids with their cell tooltips and scroll tip.

#include <QString>
#include <QStringList>

#include "foundation/ui/Twips.h"
#include <vector>

class QLabel;
class QPlainTextEdit;
class QTableView;
class QTableWidget;
class QWidget;

namespace vexa::dialogs {

using vexa::twipsX;
using vexa::twipsY;

// Gives the window its size in twips (never below what its layout needs).
void sizeFromTwips(QWidget* window, int widthTwips, int heightTwips);
// Puts the window's top-left corner at a screen position given in whole twips.
void placeAt(QWidget* window, int topTwips, int leftTwips);
// Centres the window over its parent window, or on its screen when it has none.
void placeCentred(QWidget* window);

// Modal tool window without a task-bar entry, with a title and a close box.
void makeToolWindow(QWidget* window);

// Ties the label to its box: the box's accessible name is the label's text.
void labelFor(QLabel* label, QWidget* box);

// The box's text with CR LF line breaks, the program's line break (the box gives LF).
QString plainTextWithCrLf(const QPlainTextEdit* box);

// A read-only grid with one header row and no header column: whole rows selected one at a
// time, rows scrolled one at a time, the last column stretched, headers not clickable.
void setUpGrid(QTableWidget* grid, const QStringList& headers, const std::vector<int>& widthsTwips);
// Appends a row of texts; every cell's tooltip is its own text.
void appendGridRow(QTableWidget* grid, const QStringList& cells);
// While the user drags the vertical scroll box, a tip shows the text of the given column of
// the row being scrolled to.
void installScrollTip(QTableView* grid, int column);

} // namespace vexa::dialogs
