#pragma once

#include <QStringList>

namespace vexa::modResources {

// Loads every text of the resource file named by processState().resourceFilePath into
// processState().resourceTexts. A missing file or key leaves the earlier text in place.
void LoadResources();

// The resource keys by section, in load order.
QStringList resourceKeys();

} // namespace vexa::modResources
