/*
 * Three plain records of 16-bit flags, each zero at first, so a fresh record shows no tab. The
 * session fills the one that matches the workspace's object type and its getters return copies, so
 * changing a returned record leaves the session's own untouched.
 */
#pragma once

#include <QtGlobal>

namespace vexa {

// Which tabs the host workspace shows, one record per object type; 1 = shown. Fields
// are only ever set to 1, never reset.

struct ITEM_TABS_WorkSpace {
    qint16 intTAB_ITEM_ATTRIBUTES = 0;
    qint16 intTAB_ITEM_PARTLIST = 0;
    qint16 intTAB_ITEM_WHEREUSED = 0;
    qint16 intTAB_ITEM_DOC_DATASET = 0;
    qint16 intTAB_ITEM_SEND_HISTORY = 0;
    qint16 intTAB_ITEM_CUSTOMERS = 0;
    qint16 intTAB_ITEM_PROVIDERS = 0;
    qint16 intTAB_ITEM_HISTORY = 0;
    qint16 intTAB_ITEM_FOLDER = 0;
    qint16 intLocalAlternative = 0;
    qint16 intGlbAlternative = 0;

    // Compares field by field on the stored numbers, so a flag of 1 and one of 2 would count as
    // different.
    bool operator==(const ITEM_TABS_WorkSpace&) const = default;
};

struct DOC_TABS_WorkSpace {
    qint16 intTAB_DOC_ATTRIBUTES = 0;
    qint16 intTAB_DOC_ITEM = 0;
    qint16 intTAB_DOC_FILE = 0;
    qint16 intTAB_DOC_HARD_COPY = 0;
    qint16 intTAB_DOC_PARENT = 0;
    qint16 intTAB_DOC_CHILD = 0;
    qint16 intTAB_DOC_HISTORY = 0;
    qint16 intTAB_DOC_FOLDER = 0;
    qint16 intTAB_DOC_DOC = 0;

    bool operator==(const DOC_TABS_WorkSpace&) const = default;
};

struct FOLDER_TABS_WorkSpace {
    qint16 intTAB_FOLDER_ATTRIBUTES = 0;
    qint16 intTAB_FOLDER_ITEM = 0;
    qint16 intTAB_FOLDER_CHILD = 0;
    qint16 intTAB_FOLDER_FOLDER = 0;
    qint16 intTAB_FOLDER_DOC = 0;

    bool operator==(const FOLDER_TABS_WorkSpace&) const = default;
};

} // namespace vexa
