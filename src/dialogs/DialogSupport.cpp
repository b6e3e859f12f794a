/*
 * Sizes and places dialogs from measures in twips and prepares their read-only tables. A table
 * goes through setUpGrid before appendGridRow, which drops the cells beyond the column count set
 * there. The functions keep no state of their own: what lasts is in the widgets and in the
 * connections that installScrollTip makes.
 */
#include "dialogs/DialogSupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolTip>

namespace vexa::dialogs {

void sizeFromTwips(QWidget* window, int widthTwips, int heightTwips)
{
    QSize size(twipsX(window, widthTwips), twipsY(window, heightTwips));
    if (QLayout* layout = window->layout()) {
        // Renews the sizes the nested layouts cached before a control grew.
        layout->activate();
        // Each direction takes the larger value: 300x200 with a layout minimum of 340x150 becomes
        // 340x200.
        size = size.expandedTo(layout->minimumSize());
    }
    window->resize(size);
}

void placeAt(QWidget* window, int topTwips, int leftTwips)
{
    // The parameters give the top first, while move() takes the horizontal position first.
    window->move(twipsX(window, leftTwips), twipsY(window, topTwips));
}

void placeCentred(QWidget* window)
{
    // move() places the corner of the frame, so the frame is what gets centred. Size the window
    // before this call, or the centre is worked out for the wrong size.
    QRect frame = window->frameGeometry();
    if (QWidget* parent = window->parentWidget()) {
        frame.moveCenter(parent->window()->frameGeometry().center());
    } else {
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        frame.moveCenter(screen->availableGeometry().center());
    }
    window->move(frame.topLeft());
}

void makeToolWindow(QWidget* window)
{
    window->setWindowFlags(
        Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

void labelFor(QLabel* label, QWidget* box)
{
    label->setBuddy(box);
    // The name is a copy, so a text given to the label later does not reach the box.
    box->setAccessibleName(label->text());
}

QString plainTextWithCrLf(const QPlainTextEdit* box)
{
    QString text = box->toPlainText();
    // Pairs already present are reduced to LF first; otherwise the next step would turn them into
    // CR CR LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

void setUpGrid(QTableWidget* grid, const QStringList& headers, const std::vector<int>& widthsTwips)
{
    grid->clear();
    grid->setRowCount(0);
    // The columns must exist before the labels are set, because labels beyond the column count are
    // ignored.
    grid->setColumnCount(static_cast<int>(headers.size()));
    grid->setHorizontalHeaderLabels(headers);
    grid->verticalHeader()->hide();
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    grid->setWordWrap(false);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->horizontalHeader()->setSectionsClickable(false);
    grid->horizontalHeader()->setHighlightSections(false);
    // The widths are the layout's own, also where they are narrower than the style's minimum.
    grid->horizontalHeader()->setMinimumSectionSize(1);
    for (size_t c = 0; c < widthsTwips.size() && c < static_cast<size_t>(headers.size()); ++c)
        grid->setColumnWidth(static_cast<int>(c), twipsX(grid, widthsTwips[c]));
}

void appendGridRow(QTableWidget* grid, const QStringList& cells)
{
    const int row = grid->rowCount();
    grid->insertRow(row);
    for (int c = 0; c < cells.size() && c < grid->columnCount(); ++c) {
        auto* item = new QTableWidgetItem(cells.at(c));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setToolTip(cells.at(c));
        grid->setItem(row, c, item);
    }
}

void installScrollTip(QTableView* grid, int column)
{
    QScrollBar* bar = grid->verticalScrollBar();
    // Rows scroll one at a time, so the scroll-box position is the row shown at the top.
    QObject::connect(bar, &QScrollBar::sliderMoved, grid, [grid, bar, column](int position) {
        // The model is looked up at each move, so the tip also works after the grid has been given
        // another one.
        const QAbstractItemModel* rows = grid->model();
        const QString text = rows ? rows->index(position, column).data().toString() : QString();
        if (text.isEmpty()) {
            QToolTip::hideText();
            return;
        }
        QToolTip::showText(QCursor::pos(), text, bar);
    });
    QObject::connect(bar, &QScrollBar::sliderReleased, grid, [] { QToolTip::hideText(); });
}

} // namespace vexa::dialogs
