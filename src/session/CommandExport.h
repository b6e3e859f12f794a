#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace vexa {

// An export as the command line or a plan file asks for it: no window, every answer given
// up front.
struct ExportOrder {
    QString mode; // "SELECTED" or "COLLECTION"
    QString package;
    QString setup;
    // "xml", "xlsx"; empty keeps the setup's own choice.
    QStringList formats;
    // Linked-file types ("dwg", "pdf"); {"all"} for every type; empty keeps the setup's.
    QStringList fileTypes;
    // An absolute folder, "location:NAME", "mailto:ADDRESS" or "trellis:MEMBER".
    QStringList targets;
    // Notification addresses for every folder and location recipient.
    QStringList notify;
    // Object numbers (column 0 of the workspace's table) in place of the mode's default.
    QStringList objects;
    // The Trellis server (SERVER or SERVER:PORT) and member name for trellis: targets; the
    // password comes from the netrc file for that host.
    QString trellisServer;
    QString trellisLogin;
    // "location:NAME" of an S3 location: mail recipients over their size limit get a
    // download link to the package stored there. Empty: they are held back.
    QString linkStore;
    bool json = false;
    // Only try every recipient (checkRecipients): nothing is built. The exit status is
    // Served when every one would be served, NotServed otherwise.
    bool check = false;
};

// Exit statuses of the export commands.
namespace exitStatus {
inline constexpr int Served = 0; // every recipient served
inline constexpr int NotServed = 1; // some not served; the archive is kept for deliver-again
inline constexpr int BadCommandLine = 2;
inline constexpr int NothingBuilt = 3; // host files, server or build
} // namespace exitStatus

// Builds and delivers the package of the order: reads the host folder (VEXA_HOST_DIR) and
// the export setup from the server, turns every target into a recipient, runs the build as
// the wizard's Finish does, and prints the result on out (a summary, or JSON). Progress and
// the messages a window would show go to err. Returns an exit status.
int runExportOrder(const ExportOrder& order, QTextStream& out, QTextStream& err);

// Delivers the kept archive of a recorded run again to the recipients at the given
// positions (from 1; all not served when empty).
int runDeliverAgain(qint64 run, const QList<int>& recipients, bool json, QTextStream& out, QTextStream& err);

} // namespace vexa
