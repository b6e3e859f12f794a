#pragma once

#include <QString>

namespace vexa::modWinHelp32 {

// Opens the web help in the desktop's browser. The help index webhelp.xml in the help
// folder (VEXA_HELP_DIR, plus subFolder) names the address (URL; the help folder itself
// when empty) and the start page (MAINPAGE); a topic key names a further child whose text
// is the page. Does not wait for the browser; every failing step is skipped.
void ShowHelp(const QString& subFolder, const QString& topic);

} // namespace vexa::modWinHelp32
