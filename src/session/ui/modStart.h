#pragma once

#include <QString>
#include <QStringList>

namespace vexa::modStart {

// The command-line text: the arguments after the program name joined by single blanks,
// otherwise as the system passed them.
QString CommandLineText(const QStringList& arguments);

// The command-line start. A non-empty text creates a session and runs ShowExport with the
// text as the mode word; the wizard then holds the session. An empty text does nothing:
// the program serves only the automation class.
void Main(const QString& commandLine);

} // namespace vexa::modStart
