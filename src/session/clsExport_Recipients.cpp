// Setups, setup data, recipient types and the recent-recipient list.
#include "session/clsExport.h"

#include "components/ClassNames.h"
#include "components/SiblingComponents.h"
#include "distribution/clsXml.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/modEnvironment.h"

#include <QComboBox>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

// The file name is appended as it is, so the separator has to come with the directory text.
QString recentRecipientsFile()
{
    return modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s) + u"Recipients.xml"_s;
}

// The placeholder shown when there are no recent recipients: the label twice, then an empty text.
// Recipient::fromEntry() looks for the same resource key, so its spelling must stay the same in
// both places.
NestedList notDefinedEntry()
{
    NestedList entry;
    entry.append(resText(u"LBL_NOT_DEFIEND"_s));
    entry.append(resText(u"LBL_NOT_DEFIEND"_s));
    entry.append(QString());
    return entry;
}

} // namespace

void clsExport::GetSetups(QComboBox& cboSetup)
{
    reportErrors(u"clsExport:GetSetups"_s, [&] {
        const auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
        // Fetched before the box is cleared, so that a failing call leaves the earlier choices
        // standing.
        const QStringList setups = main->IGetSetups();
        cboSetup.clear();
        cboSetup.addItems(setups);
        if (cboSetup.count() > 0)
            cboSetup.setCurrentIndex(0);
    });
}

void clsExport::GetSetupData(const QString& setupName)
{
    reportErrors(u"clsExport:GetSetupData"_s, [&] {
        const auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
        // The call gets a copy of its own, so nothing it does to the name can reach the caller's
        // text.
        QString name = setupName;
        m_colSetupData = main->IGetSetupData(name);
        // The earlier setup data is already replaced at this point; an empty answer is kept as
        // well as reported.
        if (m_colSetupData.isEmpty())
            showMessage(
                resText(u"MSG_NO_SERVER_RESPONCE"_s), resText(u"MSG_EXPORT_TITLE"_s), MsgIcon::Critical);
    });
}

NestedList clsExport::GetRecipientTypes()
{
    NestedList types;
    reportErrors(u"clsExport:GetRecipientTypes"_s, [&] {
        // These are fixed keys, not display texts, and the list keeps this order.
        for (const QString& key : {u"USERS"_s, u"GROUPS"_s, u"SUPPLIER"_s, u"MANUFACTURERS"_s, u"CUSTOMER"_s,
                 u"SUB_CONTRACTOR"_s, u"TRELLIS"_s, u"Not_defined"_s})
            types.append(key);
    });
    return types;
}

NestedList clsExport::GetRecentRecips()
{
    reportErrors(u"clsExport:GetRecentRecips"_s, [&] {
        clsXml xml;
        if (xml.LoadFile(recentRecipientsFile()))
            m_colBPData = clsXml::DecodeRecentRecipients(xml.XmlToCollection(xml.xmlText()));
        else
            m_colBPData.append(notDefinedEntry());
        // A file that loads but decodes to no recipients gets the placeholder too, so that the
        // list is not empty.
        if (m_colBPData.isEmpty())
            m_colBPData.append(notDefinedEntry());
    });
    return m_colBPData;
}

// Writes m_colBPData to the file that GetRecentRecips() reads, so changes to that list last only
// once this has run.
void clsExport::SaveRecentRecips()
{
    reportErrors(u"clsExport:SaveRecentRecips"_s,
        [&] { clsXml().SaveRecentRecipients(m_colBPData, recentRecipientsFile()); });
}

} // namespace vexa
