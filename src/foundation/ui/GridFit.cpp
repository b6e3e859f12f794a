/*
 * Measures the texts of grids and line edits and sets widths to match within a pixel limit, with
 * middle elision and a tooltip for what stays cut.
 */
#include "foundation/ui/GridFit.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>

namespace vexa::ui {

namespace {

// Changes the elision for one column; the grid's own setting would apply to all of them.
class MiddleElision final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

} // namespace

void fitGridColumns(QTableWidget* grid, int shrinkingColumn, int maxWidth)
{
    QHeaderView* header = grid->horizontalHeader();
    const bool shrinks = shrinkingColumn >= 0 && shrinkingColumn < grid->columnCount();
    // Taken before the loop widens the column, so shrinking never goes below its initial width.
    const int shrinkingFloor = shrinks ? grid->columnWidth(shrinkingColumn) : 0;
    int total = 0;
    for (int c = 0; c < grid->columnCount(); ++c) {
        // The cast is needed because QTableView makes sizeHintForColumn protected, while it is
        // public in the base class.
        const int wanted = std::max({grid->columnWidth(c),
            static_cast<const QAbstractItemView*>(grid)->sizeHintForColumn(c), header->sectionSizeHint(c)});
        grid->setColumnWidth(c, wanted);
        total += wanted;
    }
    const int chrome = 2 * grid->frameWidth() + grid->verticalScrollBar()->sizeHint().width();
    const int excess = total + chrome - maxWidth;
    if (excess > 0 && shrinks) {
        // With columns of 100 and 400, chrome of 20 and a limit of 450, the excess is 70: the
        // second column shrinks to 330, unless its floor is higher.
        const int narrower = std::max(shrinkingFloor, grid->columnWidth(shrinkingColumn) - excess);
        total -= grid->columnWidth(shrinkingColumn) - narrower;
        grid->setColumnWidth(shrinkingColumn, narrower);
    }
    grid->setMinimumWidth(std::max(grid->minimumWidth(), std::min(total + chrome, maxWidth)));
}

void elideInTheMiddle(QTableWidget* grid, int column)
{
    // A view does not own its delegates; the grid as parent deletes this one.
    grid->setItemDelegateForColumn(column, new MiddleElision(grid));
}

void showFromStart(QLineEdit* box)
{
    box->setCursorPosition(0);
    box->setToolTip(box->text());
}

int widestDialog(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // A screen 1920 pixels wide gives 1728.
    return screen ? screen->availableGeometry().width() * 9 / 10 : 800;
}

void widenToText(QLineEdit* box, int maxWidth)
{
    const QFontMetrics metrics = box->fontMetrics();
    const int needed = metrics.horizontalAdvance(box->text()) + 4 * metrics.averageCharWidth();
    box->setMinimumWidth(std::max(box->minimumWidth(), std::min(needed, maxWidth)));
}

} // namespace vexa::ui
