// vexaexport: the export wizard of the VELM PLM client. Started with a mode word it shows
// the wizard at once; started without one (as the session bus does on demand) it serves
// the automation interface only. It ends when no wizard is loaded and no client holds an
// export object any more.
#include "cli/CommandLine.h"
#include "cli/CommandRunner.h"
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

int refuse(const QString& reason)
{
    QTextStream err(stderr);
    err << "vexaexport: " << reason << '\n' << '\n' << vexa::cli::usage();
    return vexa::cli::kBadCommandLine;
}

int printHistory(const vexa::cli::HistoryPrintCommand& command)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        return vexa::printHistory(command.filter, command.format,
            vexa::modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s), out, err);
    } catch (...) {
        err << "vexaexport: " << vexa::toVexaError(std::current_exception()).description << Qt::endl;
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Parsed before QApplication takes the options it knows out of argv.
    const vexa::cli::Command command = vexa::cli::parse(arguments);
    if (const auto* error = std::get_if<vexa::cli::Error>(&command))
        return refuse(error->reason);
    if (std::holds_alternative<vexa::cli::HelpCommand>(command)) {
        QTextStream(stdout) << vexa::cli::usage();
        return 0;
    }
    if (std::holds_alternative<vexa::cli::VersionCommand>(command)) {
        QTextStream(stdout) << "vexaexport " << VEXA_VERSION << Qt::endl;
        return 0;
    }
    if (const auto* print = std::get_if<vexa::cli::HistoryPrintCommand>(&command)) {
        QCoreApplication app(argc, argv);
        return printHistory(*print);
    }
    if (const auto* exportCommand = std::get_if<vexa::cli::ExportCommand>(&command)) {
        QCoreApplication app(argc, argv);
        vexa::registerCoreComponents();
        return runExportCommand(*exportCommand);
    }
    if (const auto* again = std::get_if<vexa::cli::DeliverAgainCommand>(&command)) {
        QCoreApplication app(argc, argv);
        vexa::registerCoreComponents();
        return runDeliverAgainCommand(*again);
    }
    const bool history = std::holds_alternative<vexa::cli::HistoryWindowCommand>(command);
    const auto* gui = std::get_if<vexa::cli::GuiCommand>(&command);
    const QString commandLine = gui ? gui->mode : QString();

    // Without one Qt aborts with a message about plugins that says nothing to a user.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        QTextStream(stderr)
            << "vexaexport: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)"
            << Qt::endl;
        return 1;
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
