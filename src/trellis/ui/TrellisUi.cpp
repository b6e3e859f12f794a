/*
 * Sizes and centres windows given in twips, prepares read-only grids, fills combo boxes from the
 * first column of a table and draws a captioned picture button. The only state kept here is the
 * one-time resource registration, which the ImageButton constructor triggers before its picture is
 * painted. Placement measures the window's layout, so texts, fonts and list entries must be set
 * before placeCentred is called.
 */
#include "trellis/ui/TrellisUi.h"

#include "foundation/ui/GridFit.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTableWidget>

// Stands outside any namespace because Q_INIT_RESOURCE declares an external function in the
// enclosing scope and would not link from inside vexa.
static void initTrellisResources()
{
    Q_INIT_RESOURCE(trellis);
}

namespace vexa::trellisui {

using namespace Qt::StringLiterals;

void ensureResources()
{
    // The static's initializer runs on the first call only, so later calls cost nothing.
    static const bool done = (initTrellisResources(), true);
    (void)done;
}

void placeCentred(QWidget* window, int widthTwips, int heightTwips)
{
    QSize size(twipsX(window, widthTwips), twipsY(window, heightTwips));
    if (QLayout* layout = window->layout()) {
        // Never below what the texts need; the nested layouts' cached sizes renewed first.
        layout->activate();
        // Each dimension takes the larger value: 300 by 250 against a minimum of 340 by 200 gives
        // 340 by 250.
        size = size.expandedTo(layout->minimumSize());
    }
    window->resize(size);
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame is centred, title bar included, because move() positions the frame's corner and
    // not the client area's.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void setUpGrid(QTableWidget* grid, const QStringList& headers, const std::vector<int>& widthsTwips)
{
    // The column count comes first, as labels for columns that do not exist are dropped.
    grid->setColumnCount(static_cast<int>(headers.size()));
    grid->setHorizontalHeaderLabels(headers);
    grid->setRowCount(0);
    grid->verticalHeader()->hide();
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->horizontalHeader()->setSectionsClickable(false);
    // One line a row: a long company or address is cut short rather than wrapped.
    grid->setWordWrap(false);
    grid->setTextElideMode(Qt::ElideRight);
    // Stops at the shorter of the two lists. A width given for the last column gives way to the
    // stretch set above.
    for (size_t c = 0; c < widthsTwips.size() && c < static_cast<size_t>(headers.size()); ++c)
        grid->setColumnWidth(static_cast<int>(c), twipsX(grid, widthsTwips[c]));
}

void FillComboFromPairs(QComboBox* list, const Table& pairs)
{
    list->clear();
    if (!pairs)
        return;
    // No row is skipped or sorted, so list index r is table row r. The login dialog relies on this
    // to find the port and the project identifier.
    for (int r = 0; r < pairs->rows(); ++r)
        list->addItem(pairs->cell(r, 0));
    if (list->count() > 0)
        list->setCurrentIndex(0);
    // Wide enough for the longest entry as far as the screen allows; a combo box's own
    // minimum ignores its entries.
    list->setMinimumWidth(std::min(list->sizeHint().width(), ui::widestDialog(list->window()) / 2));
}

ImageButton::ImageButton(const QString& objectName, const QString& picture, QWidget* parent)
    : QAbstractButton(parent)
    , m_picture(picture)
{
    ensureResources();
    setObjectName(objectName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize ImageButton::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const int textWidth = fm.size(Qt::TextShowMnemonic, text()).width();
    // A caption 100 pixels wide asks for at least 124, and a 15 pixel font still gets the full 28
    // in height.
    return {std::max(textWidth + 24, twipsX(this, 1300)), std::max(fm.height() + 12, 28)};
}

void ImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = rect();
    const QPixmap pixmap = QIcon(m_picture).pixmap(area.size(), devicePixelRatio(),
        isDown() ? QIcon::Active : (isEnabled() ? QIcon::Normal : QIcon::Disabled));
    if (!pixmap.isNull()) {
        painter.drawPixmap(area, pixmap);
    } else {
        QPainterPath path;
        // The half-pixel inset puts the one-pixel outline on pixel centres; on the edge itself it
        // would be smeared or clipped.
        path.addRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        QLinearGradient fill(area.topLeft(), area.bottomLeft());
        // While pressed, both ends of the gradient have the same dark colour, so the button turns
        // flat.
        fill.setColorAt(0, isDown() ? QColor(0x1c, 0x4f, 0x73) : QColor(0x3d, 0x8e, 0xc4));
        fill.setColorAt(1, QColor(0x1c, 0x4f, 0x73));
        painter.fillPath(path, fill);
        painter.setPen(QColor(0xd6, 0xe8, 0xf5));
        painter.drawPath(path);
    }
    // The caption comes after either background, with the same mnemonic flag that sizeHint
    // measures with.
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(area, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = area.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

} // namespace vexa::trellisui
