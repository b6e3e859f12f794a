#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace vexa {

// "vexaexport --history --format=csv|json": prints the delivery record of the export
// directory, newest run first. Options after "--history": --format=csv or --format=json
// (required here), --package=TEXT, --recipient=TEXT (parts of names, any case),
// --since=YYYY-MM-DD and --until=YYYY-MM-DD (the day included). Returns the exit code: 0
// printed (an empty record prints a header or "[]"), 1 when the record cannot be read, 2
// on an unknown option.
int printHistory(const QStringList& options, const QString& exportDir, QTextStream& out, QTextStream& err);

} // namespace vexa
