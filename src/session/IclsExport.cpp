#include "session/IclsExport.h"

#include "session/clsExport.h"

namespace vexa {

IclsExport::IclsExport()
    : m_objExport(clsExport::create())
{
}

IclsExport::~IclsExport() = default;

// The local copy keeps the session alive should the host release this object while a
// message box of the start-up is open.
void IclsExport::ShowExportBySelected()
{
    const std::shared_ptr<clsExport> session = m_objExport;
    session->ShowExport(clsExport::kModeSelected);
}

void IclsExport::ShowExportByRoots()
{
    const std::shared_ptr<clsExport> session = m_objExport;
    session->ShowExport(clsExport::kModeCollection);
}

} // namespace vexa
