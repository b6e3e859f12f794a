#pragma once

#include "session/ProcessLifetime.h"

#include <QString>

#include <memory>

namespace vexa {

class clsExport;

// The public automation class the host creates: one export session for the object's
// whole life. Both methods return as soon as the wizard window shows; while it shows, a
// further call brings it to the front.
class IclsExport {
public:
    // Creates the session, which subscribes to the host connection (a refusal ends the
    // process). Raises when the session cannot be created.
    IclsExport();
    ~IclsExport();
    IclsExport(const IclsExport&) = delete;
    IclsExport& operator=(const IclsExport&) = delete;

    void ShowExportBySelected();
    void ShowExportByRoots();

    clsExport& session() const { return *m_objExport; }

private:
    void show(const QString& mode);

    ProcessHold m_hold;
    std::shared_ptr<clsExport> m_objExport;
};

} // namespace vexa
