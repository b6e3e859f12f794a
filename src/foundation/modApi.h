#pragma once

#include <QIcon>
#include <QString>

namespace vexa::modApi {

// The name of the default mail profile (the profiles file's DefaultProfile entry), or
// empty text when there is none. Implemented with the mail profiles (src/mail).
QString GetDefaultMailProfile();

// The desktop's icon for a file, small when flags has bit 1 set; a null icon when there is
// none. Implemented in the user-interface library.
QIcon GetFileIcon(const QString& path, int flags);

} // namespace vexa::modApi
