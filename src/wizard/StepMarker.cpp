/*
 * Paints an outlined square in the vertical middle of a fixed-size widget, and asks for a new
 * layout when the square's size or the font changes.
 */
#include "wizard/StepMarker.h"

#include <QEvent>
#include <QPainter>

namespace vexa {

StepMarker::StepMarker(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StepMarker::setFillColor(const QColor& color)
{
    if (color == m_fill)
        return;
    m_fill = color;
    update();
}

void StepMarker::setSquareSize(int pixels)
{
    // Three pixels is the least that leaves some fill inside the outline.
    m_square = std::max(3, pixels);
    updateGeometry();
    update();
}

QSize StepMarker::sizeHint() const
{
    return {m_square, std::max(m_square, fontMetrics().height())};
}

QRect StepMarker::squareRect() const
{
    return {0, (height() - m_square) / 2, m_square, m_square};
}

void StepMarker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QColor(64, 64, 64));
    painter.setBrush(m_fill);
    // The outline adds a pixel to width and height, so a 9-pixel square is drawn from an 8 by 8
    // rectangle.
    painter.drawRect(squareRect().adjusted(0, 0, -1, -1));
}

void StepMarker::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace vexa
