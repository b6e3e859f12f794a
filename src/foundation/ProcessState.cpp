#include "foundation/ProcessState.h"

#include "foundation/ResourceInstall.h"

namespace vexa {

ProcessState& processState()
{
    static ProcessState state;
    return state;
}

void resetProcessState()
{
    processState() = ProcessState();
    modResources::forgetInstalledTexts();
}

QString resText(const QString& key)
{
    return processState().resourceTexts.text(key);
}

QString resTextOr(const QString& key, const QString& fallback)
{
    if (QString text = resText(key); !text.isEmpty())
        return text;
    if (QString text = modResources::installedText(key); !text.isEmpty())
        return text;
    return fallback;
}

} // namespace vexa
