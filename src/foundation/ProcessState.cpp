#include "foundation/ProcessState.h"

namespace vexa {

ProcessState& processState()
{
    static ProcessState state;
    return state;
}

void resetProcessState()
{
    processState() = ProcessState();
}

QString resText(const QString& key)
{
    return processState().resourceTexts.text(key);
}

QString resTextOr(const QString& key, const QString& fallback)
{
    const QString text = resText(key);
    return text.isEmpty() ? fallback : text;
}

} // namespace vexa
