#pragma once

#include <QString>

namespace vexa::modEnvironment {

// The folder of a directory key ("VEXA_EXPORT_DIR", "VEXA_EXPORT_TEMP_DIR",
// "DOWNLOAD_DIR", "VEXA_HELP_DIR", ...), always ending in "/". Raises the program's
// error (kVexaErrorNumber) when no folder can be derived.
QString GetEnvironmentDir(const QString& key);

QString GetAppDataRootDir();
QString myDir(const QString& path);
bool CopyFolder(const QString& source, const QString& target);
QString GetReleaseDir();
QString GetReleaseFolder();
QString GetAppDataFolderName(const QString& appDataPath);
QString GetSpecialFolder(int folder);
QString GetAllUsersAppData();
QString GetLoginName();
QString GetParentDir(const QString& path);

// The folder of the program's executable, without a trailing "/". Tests may replace it.
QString applicationFolder();
void setApplicationFolderForTests(const QString& folder);

} // namespace vexa::modEnvironment
