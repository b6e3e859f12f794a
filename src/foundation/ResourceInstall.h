#pragma once

#include <QString>
#include <QStringList>

namespace vexa::modResources {

// The installed resource file of a language ("en", "de"), or the English one when that
// language has none; the empty text when no copy is installed at all.
QString installedResourceFile(const QString& language);

// The language whose resource file a new export directory gets: "de" when the user's
// locale is German, otherwise "en".
QString userResourceLanguage();

// The text of a key in the installed resource file of the user's language, the empty text
// when it has none. Fills in what an export folder's older copy of the file lacks, and
// what is told before the texts are loaded.
QString installedText(const QString& key);
// Reads them again when the user's language (or a test's folders) changed since; the
// texts' loader calls it, so that the deliveries' threads find them read.
void readInstalledTextsAgain();
// Drops them, to be read at the next question (for a fresh process state).
void forgetInstalledTexts();

// Gives the export directory what it needs before the texts are loaded: the folder is
// created when missing; when it lacks VexaExportResources.xml it gets the installed one
// of the user's language; every installed default file it lacks is copied in. A file
// already in the folder is never replaced. Raises the program's error (kVexaErrorNumber)
// naming what could not be created or copied, after copying everything else.
void EnsureExportDirFiles(const QString& exportDir);

// The folders searched for installed data, in order, each holding "lang/" and
// "defaults/": the source tree's resources when the program runs from the build tree,
// the "share/vexaexport" folder beside the executable's folder, "vexaexport" in every
// generic data location, and the source tree's resources. Tests may replace the list;
// an empty list restores the search.
QStringList resourceDataFolders();
void setResourceDataFoldersForTests(const QStringList& folders);

} // namespace vexa::modResources
