// The desktop-dependent helpers of modApi.
#include "foundation/modApi.h"

#include <QFileIconProvider>
#include <QFileInfo>

namespace vexa::modApi {

// The desktop's icon theme decides the picture; a file it does not know gets the generic
// file icon. A QIcon carries every size, so the small-icon flag needs no conversion.
QIcon GetFileIcon(const QString& path, int)
{
    static const QFileIconProvider provider;
    return provider.icon(QFileInfo(path));
}

} // namespace vexa::modApi
