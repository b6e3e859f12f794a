#pragma once

#include "distribution/DeliveryRecord.h"

#include <QString>
#include <QTextStream>

namespace vexa {

// "vexaexport --history --format=csv|json": prints the runs of the export directory's
// delivery record that the filter lets through, newest run first, as "csv" or "json" (the
// command line has checked both). Returns the exit code: 0 printed (an empty record prints
// a header or "[]"), 1 when the record cannot be read.
int printHistory(const HistoryFilter& filter, const QString& format, const QString& exportDir,
    QTextStream& out, QTextStream& err);

} // namespace vexa
