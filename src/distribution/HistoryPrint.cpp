#include "distribution/HistoryPrint.h"

#include "distribution/DeliveryRecord.h"

namespace vexa {

using namespace Qt::StringLiterals;

int printHistory(const HistoryFilter& filter, const QString& format, const QString& exportDir,
    QTextStream& out, QTextStream& err)
{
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
