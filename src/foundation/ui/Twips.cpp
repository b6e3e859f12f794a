/*
 * Multiplying before dividing keeps precision in integer arithmetic; the fraction of a pixel is
 * dropped.
 */
#include "foundation/ui/Twips.h"

#include <QWidget>

namespace vexa {

int twipsX(const QWidget* widget, int twips)
{
    return twips * widget->logicalDpiX() / 1440;
}

int twipsY(const QWidget* widget, int twips)
{
    return twips * widget->logicalDpiY() / 1440;
}

} // namespace vexa
