#pragma once

#include "components/HostComponents.h"
#include "components/host/MetaData.h"

#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QCheckBox;

namespace vexa::host {

// One link type and whether the export follows it.
struct LinkChoice {
    QString name;
    bool follow = true;
};

// velmbomcriteria.clsBomCriteria: which link types of an object type the export
// follows, chosen in frmLinkCriteria. The link types and their titles come from the host
// metadata (MetaData.xml).
class BomCriteria final : public velmbomcriteria::clsBomCriteria {
public:
    static constexpr char kControlKey[] = "VEXA_EXPORT_LINKS";

    // True for the control key "VEXA_EXPORT_LINKS" and an object type the metadata knows.
    // Another object type than before drops the earlier choice. Raises when the metadata
    // file is missing or malformed.
    bool InitControl(const QString& controlKey, const QString& objectType) override;
    // The dialog with the current choice (every link followed at first); OK keeps the new
    // choice, Cancel the earlier one. Raises when no InitControl succeeded.
    void Show() override;
    // Empty until a choice was confirmed (the export then follows every link), otherwise
    // <LinkCriteria objectType="ITEM"><Link name="PARTLIST" follow="True"/>...</LinkCriteria>.
    QString requestXml() override;

private:
    QString m_objectType;
    std::vector<MetaData::Link> m_links;
    std::vector<LinkChoice> m_choice;
    bool m_chosen = false;
};

// The criteria dialog: one check box per link type inside the frame fraLinks.
class frmLinkCriteria final : public QDialog {
    Q_OBJECT
public:
    frmLinkCriteria(const std::vector<MetaData::Link>& links, const std::vector<LinkChoice>& current,
        QWidget* parent = nullptr);

    // The check boxes' states, in the order of the links.
    std::vector<LinkChoice> choice() const;

private:
    std::vector<std::pair<QString, QCheckBox*>> m_boxes;
};

} // namespace vexa::host
