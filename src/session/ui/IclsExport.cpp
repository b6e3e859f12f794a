#include "session/ui/IclsExport.h"

#include "session/ui/clsExport.h"
#include "wizard/frmExport.h"

namespace vexa {

IclsExport::IclsExport()
    : m_objExport(clsExport::create())
{
}

IclsExport::~IclsExport() = default;

void IclsExport::ShowExportBySelected()
{
    show(clsExport::kModeSelected);
}

void IclsExport::ShowExportByRoots()
{
    show(clsExport::kModeCollection);
}

// The local copy keeps the session alive should the host release this object while a
// message box of the start-up is open.
void IclsExport::show(const QString& mode)
{
    const std::shared_ptr<clsExport> session = m_objExport;
    // The session has one window: a second call brings it to the front instead of opening
    // another one on the same state.
    if (frmExport* open = session->window(); open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        return;
    }
    session->ShowExport(mode);
}

} // namespace vexa
