#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace vexa {
class ResourceTexts;
}

namespace vexa::modResources {

// Loads every text of the resource file named by processState().resourceFilePath into
// processState().resourceTexts: the language (stored as resourceTexts.language and under
// "LANGUAGE"), then every key of resourceKeyTable() in order. A file that does not load
// changes nothing; a missing key leaves the earlier text in place.
void LoadResources();
// The same for any file and store.
void LoadResourcesInto(const QString& path, ResourceTexts& store);

struct ResourceKey {
    // The section element ("LABELS", "GRID", ...).
    QString section;
    // The key's element name in the file ("BTN_BACK", "TO").
    QString key;
    // Where the text is stored; GRID's TO fills LBL_TO, every other key its own name.
    QString storeKey;
};

// The keys by section, in load order (the language is read before them).
const std::vector<ResourceKey>& resourceKeyTable();

// The element names of resourceKeyTable(), in load order.
QStringList resourceKeys();

} // namespace vexa::modResources
