#pragma once

#include <QSize>
#include <QStringList>

class QWidget;

namespace vexa::test {

// What a user would see as broken in a shown window, one line per fault naming the control:
// a text wider (or, wrapped, taller) than its label, button, check box, option or group
// title, measured with the control's own font and style; two controls that overlap; a
// control reaching outside its parent; a window larger than the screen. Hidden controls
// and the insides of item views are not looked at. Show the window first.
QStringList layoutFaults(QWidget* window, QSize screen = QSize(1024, 768));

} // namespace vexa::test
