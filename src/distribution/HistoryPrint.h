#pragma once

#include "distribution/DeliveryRecord.h"

#include <QIODevice>
#include <QString>
#include <QTextStream>

namespace vexa {

enum class HistoryFormat { Csv, Json };

// Writes the runs of the record that pass the filter to out, newest first, each as soon as
// it is read: the output is never held whole. CSV (RFC 4180, UTF-8, CRLF) has one line
// per recipient attempt with the run's fields repeated, JSON is an array of runs with one
// run per line; both use the field names of docs/delivery-record.md. A CSV cell that a
// spreadsheet would run as a formula (beginning with =, +, - or @) gets a leading '.
// False when the record could not be read to the end (record.error() says why); what was
// written before stays written.
bool writeHistory(
    const DeliveryRecord& record, const HistoryFilter& filter, HistoryFormat format, QIODevice& out);

// "vexaexport --history --format=csv|json": prints the runs of the export directory's
// delivery record that the filter lets through, newest run first, as "csv" or "json" (the
// command line has checked both). Returns the exit code: 0 printed (an empty record prints
// a header or "[]"), 1 when the record cannot be read.
int printHistory(const HistoryFilter& filter, const QString& format, const QString& exportDir,
    QTextStream& out, QTextStream& err);

} // namespace vexa
