#pragma once

class QWidget;

namespace vexa {

// Window measures are given in twips (1/1440 inch); these are pixels at the widget's
// logical DPI.
int twipsX(const QWidget* widget, int twips);
int twipsY(const QWidget* widget, int twips);

} // namespace vexa
