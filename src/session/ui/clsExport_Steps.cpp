// Switching the wizard's steps: the session keeps the step, the window shows it. The
// window validates before it asks; nothing is checked here.
#include "session/ui/clsExport.h"

#include "foundation/VexaError.h"
#include "wizard/frmExport.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa {

void clsExport::GotoNextStep()
{
    reportErrors(u"clsExport:GotoNextStep"_s, [&] {
        frmExport& w = requireWindow();
        const int from = m_intStep;
        m_intStep = std::min(3, m_intStep + 1);
        w.showStep(m_intStep, from, CaptionFor(m_intStep));
    });
}

void clsExport::GotoPreviouseStep()
{
    reportErrors(u"clsExport:GotoPreviouseStep"_s, [&] {
        frmExport& w = requireWindow();
        const int from = m_intStep;
        m_intStep = std::max(1, m_intStep - 1);
        w.showStep(m_intStep, from, CaptionFor(m_intStep));
    });
}

} // namespace vexa
