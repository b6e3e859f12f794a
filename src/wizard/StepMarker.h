#pragma once

#include <QColor>
#include <QWidget>

namespace vexa {

// A small solid square of the progress panel that marks a step: white while the step is
// current, grey otherwise. The widget is as high as a line of its font, and the square
// stands in the middle of that line, so it lines up with the first line of the step's
// label beside it.
class StepMarker : public QWidget {
    Q_OBJECT
public:
    explicit StepMarker(QWidget* parent = nullptr);

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor& color);
    void setSquareSize(int pixels);
    // Where the square is drawn, in the widget's coordinates.
    QRect squareRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor m_fill = Qt::gray;
    int m_square = 9;
};

} // namespace vexa
