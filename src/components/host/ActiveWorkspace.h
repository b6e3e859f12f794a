#pragma once

#include "components/HostComponents.h"

namespace vexa::host {

// velm.IActiveWorkspace over <host folder>/ActiveWorkspace.xml, read once at creation.
class ActiveWorkspace final : public velm::IActiveWorkspace {
public:
    static constexpr char kFileName[] = "ActiveWorkspace.xml";

    // Raises when the file is missing or malformed.
    explicit ActiveWorkspace(const QString& path);

    QString strSpaceType() override { return m_spaceType; }
    QString strObjectType() override { return m_objectType; }
    double dtmEffectiveDate() override { return m_effectiveDate; }
    QString dtmEffectiveDateAsString() override { return m_effectiveDateText; }
    // The host's selection table holds the object's number at (0,1) and the header of
    // column 1 at (1,0); the file holds the plain layout and this answer exchanges them.
    Table arrSelectedObjects() override { return m_selected; }
    Table arrAllObjects() override { return m_all; }
    TextListValue arrVisibleTabs() override { return m_visibleTabs; }

private:
    QString m_spaceType;
    QString m_objectType;
    double m_effectiveDate = 0;
    QString m_effectiveDateText;
    Table m_selected;
    Table m_all;
    TextListValue m_visibleTabs;
};

} // namespace vexa::host
