/*
 * Turns the history options into a filter, reads the matching runs from the delivery record and
 * writes them to the output stream as CSV or JSON. The options are all checked before the record
 * is opened, so a bad one returns 2 with nothing printed. Errors go to the error stream alone.
 */
#include "distribution/HistoryPrint.h"

#include "distribution/DeliveryRecord.h"

#include <QDate>
#include <QTimeZone>

namespace vexa {

using namespace Qt::StringLiterals;

int printHistory(const QStringList& options, const QString& exportDir, QTextStream& out, QTextStream& err)
{
    QString format;
    HistoryFilter filter;
    for (const QString& option : options) {
        // Without "=" equals is -1 and left(-1) yields the whole option, so a bare "--package"
        // keeps its name but fails the equals > 0 test and ends as unknown.
        const qsizetype equals = option.indexOf(u'=');
        const QString name = option.left(equals);
        const QString value = equals < 0 ? QString() : option.mid(equals + 1);
        const auto day = [&](int addDays) {
            const QDate date = QDate::fromString(value, Qt::ISODate);
            return date.isValid() ? date.addDays(addDays).startOfDay(QTimeZone::systemTimeZone())
                                  : QDateTime();
        };
        if (name == u"--format"_s && (value == u"csv"_s || value == u"json"_s)) {
            format = value;
        } else if (name == u"--package"_s && equals > 0) {
            filter.package = value;
        } else if (name == u"--recipient"_s && equals > 0) {
            filter.recipient = value;
        } else if (name == u"--since"_s && day(0).isValid()) {
            filter.from = day(0);
        } else if (name == u"--until"_s && day(1).isValid()) {
            // Midnight opening the following day: --until=2024-05-31 gives 1 June 00:00 local
            // time, which keeps the whole of 31 May inside.
            filter.to = day(1);
        } else {
            err << "vexaexport: unknown history option \"" << option
                << "\"; use --format=csv or --format=json" << Qt::endl;
            return 2;
        }
    }
    if (format.isEmpty()) {
        err << "vexaexport: --history prints with --format=csv or --format=json" << Qt::endl;
        return 2;
    }
    const DeliveryRecord record(exportDir, true);
    if (!record.error().isEmpty()) {
        err << "vexaexport: " << record.error() << Qt::endl;
        return 1;
    }
    const std::vector<RecordedRun> runs = record.runs(filter);
    out.setEncoding(QStringConverter::Utf8);
    out << QString::fromUtf8(format == u"csv"_s ? DeliveryRecord::toCsv(runs) : DeliveryRecord::toJson(runs));
    out.flush();
    return 0;
}

} // namespace vexa
