#include "foundation/ProcessState.h"

#include "foundation/ResourceInstall.h"

namespace vexa {

ProcessState& processState()
{
    // Never destroyed: a recipient check left running when the process ends (it ends on its
    // own, after its time limit) may still read the texts.
    static ProcessState* const state = new ProcessState;
    return *state;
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
