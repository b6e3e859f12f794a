#include "session/ui/modStart.h"

#include "foundation/VexaError.h"
#include "session/ui/clsExport.h"

using namespace Qt::StringLiterals;

namespace vexa::modStart {

QString CommandLineText(const QStringList& arguments)
{
    return arguments.mid(1).join(u' ');
}

void Main(const QString& commandLine)
{
    if (commandLine.isEmpty())
        return;
    reportErrors(u"modStart:Main"_s, [&] {
        const std::shared_ptr<clsExport> session = clsExport::create();
        session->ShowExport(commandLine);
    });
}

} // namespace vexa::modStart
