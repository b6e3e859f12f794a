/*
 * Keeps the user's choice of link types for one object type and turns it into XML for the export.
 * InitControl has to accept an object type before Show may run; it loads the link types that
 * frmLinkCriteria then offers as check boxes. Show hands the dialog the stored choice and takes a
 * new one back only on OK, and requestXml reads that stored state without opening anything.
 */
#include "components/host/ui/BomCriteria.h"

#include "components/host/HostFolder.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/modGlobal.h"
#include "foundation/ui/ApplyFonts.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa::host {

bool BomCriteria::InitControl(const QString& controlKey, const QString& objectType)
{
    if (controlKey != QLatin1StringView(kControlKey))
        return false;
    MetaData metaData(hostFolder() + QLatin1StringView(MetaData::kFileName));
    if (!metaData.IsPdmObject(objectType))
        return false;
    // A repeated call with the same object type reloads the links but keeps the confirmed choice.
    // Both refusals above return before a member changes, so a refused call leaves the earlier
    // setup in force.
    if (objectType != m_objectType) {
        m_choice.clear();
        m_chosen = false;
    }
    m_objectType = objectType;
    m_links = metaData.linkTypes(objectType);
    return true;
}

void BomCriteria::Show()
{
    if (m_objectType.isEmpty())
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_HOST_CRITERIA_NOT_SET_UP"_s,
                u"The link criteria cannot be shown: they were not set "
                "up for an object type the host knows."_s));
    frmLinkCriteria dialog(m_links, m_choice, QApplication::activeWindow());
    if (dialogRunner().run(dialog) != QDialog::Accepted)
        return;
    m_choice = dialog.choice();
    // Kept apart from m_choice because a confirmed choice can be an empty list, when the object
    // type has no links; requestXml then still writes the enclosing element.
    m_chosen = true;
}

QString BomCriteria::requestXml()
{
    if (!m_chosen)
        return {};
    QString xml = u"<LinkCriteria objectType=\""_s + modGlobal::EncodeXmlText(m_objectType) + u"\">"_s;
    for (const LinkChoice& c : m_choice)
        xml += u"<Link name=\""_s + modGlobal::EncodeXmlText(c.name) + u"\" follow=\""_s
            + (c.follow ? u"True"_s : u"False"_s) + u"\"/>"_s;
    return xml + u"</LinkCriteria>"_s;
}

frmLinkCriteria::frmLinkCriteria(
    const std::vector<MetaData::Link>& links, const std::vector<LinkChoice>& current, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"frmLinkCriteria"_s);
    setWindowTitle(processState().applicationTitle);
    setModal(true);

    auto* frame = new QGroupBox(resText(u"FRA_LINKS"_s), this);
    frame->setObjectName(u"fraLinks"_s);
    frame->setAccessibleName(frame->title());
    auto* boxes = new QVBoxLayout(frame);
    for (const MetaData::Link& link : links) {
        auto* box = new QCheckBox(link.title, frame);
        box->setObjectName(u"chk"_s + link.name);
        box->setAccessibleName(link.title);
        const auto known = std::find_if(
            current.begin(), current.end(), [&](const LinkChoice& c) { return c.name == link.name; });
        // A link without an entry in the earlier choice starts checked. With a choice holding only
        // PARTLIST = false and the links PARTLIST and DOCUMENT, the first box opens unchecked and
        // the second checked.
        box->setChecked(known == current.end() || known->follow);
        boxes->addWidget(box, 0, Qt::AlignLeft);
        // choice() takes names and order from this list. The frame owns the boxes as their parent,
        // so the list must not delete them.
        m_boxes.emplace_back(link.name, box);
    }
    boxes->addStretch();

    auto* cmdOk = new QPushButton(resText(u"BTN_OK"_s), this);
    cmdOk->setObjectName(u"cmdOk"_s);
    cmdOk->setAccessibleName(cmdOk->text());
    cmdOk->setDefault(true);
    auto* cmdCancel = new QPushButton(resText(u"BTN_CANCEL"_s), this);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    cmdCancel->setAccessibleName(cmdCancel->text());
    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    // The host's dialog opens over the wizard and wears the wizard's fonts.
    modGlobal::ApplyFonts(this);
}

std::vector<LinkChoice> frmLinkCriteria::choice() const
{
    std::vector<LinkChoice> result;
    for (const auto& [name, box] : m_boxes)
        result.push_back({name, box->isChecked()});
    return result;
}

} // namespace vexa::host
