// vexaexport: the export wizard of the VELM PLM client. Started with a mode word it shows
// the wizard at once; started without one (as the session bus does on demand) it serves
// the automation interface only. It ends when no wizard is loaded and no client holds an
// export object any more.
#include "components/Registrations.h"
#include "components/Registry.h"
#include "distribution/HistoryPrint.h"
#include "distribution/ui/frmHistory.h"
#include "foundation/ProcessState.h"
#include "foundation/ResourceInstall.h"
#include "foundation/VexaError.h"
#include "foundation/modEnvironment.h"
#include "foundation/modResources.h"
#include "foundation/ui/DialogTexts.h"
#include "foundation/ui/QtSeams.h"
#include "session/ProcessLifetime.h"
#include "session/ui/ExportServer.h"
#include "session/ui/modStart.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

const char kUsage[] = "Usage: vexaexport [SELECTED | COLLECTION]\n"
                      "\n"
                      "The export wizard of the VELM PLM client.\n"
                      "\n"
                      "  SELECTED     export the object selected in the host's active workspace\n"
                      "  COLLECTION   export all root objects of the active workspace\n"
                      "  --history    show the delivery history window\n"
                      "  --history --format=csv|json [--package=TEXT] [--recipient=TEXT]\n"
                      "               [--since=YYYY-MM-DD] [--until=YYYY-MM-DD]\n"
                      "               print the delivery record, newest run first\n"
                      "  --help       show this text\n"
                      "  --version    show the program's version\n"
                      "\n"
                      "The whole command line is the mode word. Without one the program serves\n"
                      "the automation interface org.vexa.VexaExport on the session bus; the bus\n"
                      "starts it there on demand. The host's workspace and connection are read\n"
                      "from the folder named by VEXA_HOST_DIR.\n";

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Read before QApplication takes the options it knows out of argv.
    const QString commandLine = vexa::modStart::CommandLineText(arguments);
    if (commandLine == u"--help"_s || commandLine == u"-h"_s) {
        QTextStream(stdout) << kUsage;
        return 0;
    }
    if (commandLine == u"--version"_s) {
        QTextStream(stdout) << "vexaexport " << VEXA_VERSION << Qt::endl;
        return 0;
    }

    const bool history = arguments.size() > 1 && arguments[1] == u"--history"_s;
    if (history && arguments.size() > 2) {
        QCoreApplication app(argc, argv);
        QTextStream out(stdout);
        QTextStream err(stderr);
        try {
            return vexa::printHistory(
                arguments.mid(2), vexa::modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s), out, err);
        } catch (...) {
            err << "vexaexport: " << vexa::toVexaError(std::current_exception()).description << Qt::endl;
            return 1;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(u"vexaexport"_s);
    QApplication::setApplicationVersion(QStringLiteral(VEXA_VERSION));
    // The process lives by its wizards and the host's objects, not by its windows alone.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's own texts (file dialogs, context menus, buttons without a resource text).
    vexa::ui::installQtTranslations();

    vexa::installQtSeams();
    vexa::registerCoreComponents();
    vexa::registerUiComponents();

    if (history) {
        // The window alone: no automation server, no wizard.
        vexa::reportErrors(u"modStart:History"_s, [] {
            const QString exportDir = vexa::modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s);
            vexa::processState().resourceFilePath = exportDir + u"VexaExportResources.xml"_s;
            vexa::modResources::EnsureExportDirFiles(exportDir);
            vexa::modResources::LoadResources();
            vexa::showHistory(exportDir);
        });
        return 0;
    }

    vexa::ProcessLifetime::instance().setUnusedHandler([] {
        // Queued, so a client that creates an object in the meantime keeps the process.
        QMetaObject::invokeMethod(
            qApp,
            [] {
                if (vexa::ProcessLifetime::instance().holds() == 0)
                    QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    });

    vexa::ExportServer server(QDBusConnection::sessionBus());
    QString error;
    if (!server.start(error)) {
        QTextStream(stderr) << "vexaexport: " << error << Qt::endl;
        if (commandLine.isEmpty())
            return 1;
    }

    if (!commandLine.isEmpty()) {
        vexa::modStart::Main(commandLine);
        vexa::ProcessLifetime::instance().quitIfUnused();
    }
    return QApplication::exec();
}
