#pragma once

class QWidget;

namespace vexa::modGlobal {

// Gives every child widget of the window (grids, their headers and cells included) the
// resource fonts: family FONT1 and size FONT_SMALL_SIZE in points. FONT_CHARSET is accepted
// and has no effect: Qt chooses glyphs per character. A value that cannot be applied (empty
// family, a size that is not a positive number) is skipped; the window's own font stays.
void ApplyFonts(QWidget* window);

} // namespace vexa::modGlobal
