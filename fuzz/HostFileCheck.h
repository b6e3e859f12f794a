#pragma once

// A host file written to the scratch folder and read by a component of the host layer;
// the only failure a reader may report is a VexaError naming the file.

#include "FuzzTarget.h"
#include "foundation/Types.h"
#include "foundation/VexaError.h"
#include "foundation/XmlLimits.h"

namespace vexa::fuzz {

template <typename Read> void readHostFile(const QString& name, const uint8_t* data, size_t size, Read read)
{
    const QString path = writeScratch(QStringLiteral("host/") + name, bytesOf(data, size));
    try {
        read(path);
    } catch (const VexaError& e) {
        check(e.description.contains(path), "a host file error that does not name the file");
    }
}

inline void checkTable(const Table& table)
{
    if (!table)
        return;
    check(table->rows() > 0, "a present table without rows");
    check(
        qint64(table->rows()) * table->columns() <= limits::kMaxTableCells, "a table beyond the cell limit");
    for (int r = 0; r < table->rows(); ++r)
        for (int c = 0; c < table->columns(); ++c)
            (void)table->cell(r, c);
}

} // namespace vexa::fuzz
