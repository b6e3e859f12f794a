#pragma once

#include <QColor>
#include <QWidget>

namespace vexa {

// A small solid square of the progress panel that marks a step: white while the step is
// current, grey otherwise.
class StepMarker : public QWidget {
    Q_OBJECT
public:
    explicit StepMarker(QWidget* parent = nullptr);

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::gray;
};

} // namespace vexa
