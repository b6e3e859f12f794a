#include "wizard/StepMarker.h"

#include <QPainter>

namespace vexa {

StepMarker::StepMarker(QWidget* parent)
    : QWidget(parent)
{
}

void StepMarker::setFillColor(const QColor& color)
{
    if (color == m_fill)
        return;
    m_fill = color;
    update();
}

void StepMarker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QColor(64, 64, 64));
    painter.setBrush(m_fill);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace vexa
