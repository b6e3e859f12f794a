// Session creation and end, ShowExport and the window caption.
#include "session/ui/clsExport.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "components/TransferComponents.h"
#include "foundation/ProcessState.h"
#include "foundation/ResourceInstall.h"
#include "foundation/VexaError.h"
#include "foundation/clsXml.h"
#include "foundation/modApi.h"
#include "foundation/modEnvironment.h"
#include "foundation/modResources.h"
#include "wizard/frmExport.h"

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace vexa {

const QString clsExport::kSubscriberKey = u"PS"_s;
const QString clsExport::kModeSelected = u"SELECTED"_s;
const QString clsExport::kModeCollection = u"COLLECTION"_s;

namespace {

std::function<void()>& refusedHandler()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

void clsExport::setSubscriptionRefusedHandler(std::function<void()> handler)
{
    refusedHandler() = std::move(handler);
}

clsExport::clsExport()
    : m_recipients(std::make_unique<RecipientModel>())
{
}

std::shared_ptr<clsExport> clsExport::create()
{
    std::shared_ptr<clsExport> session(new clsExport);
    session->subscribe();
    return session;
}

void clsExport::subscribe()
{
    m_objConnect = CreateObject<zididara2::IConnect>(classname::Connect);
    if (!m_objConnect->SubscribeToConnection(kSubscriberKey)) {
        m_objConnect.reset(); // forgotten, not disconnected: the process ends here
        if (const auto& handler = refusedHandler())
            handler();
        else
            std::_Exit(EXIT_FAILURE);
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_CLI_NO_HOST"_s, u"The host refused the connection to the subscriber \"PS\"."_s));
    }
    m_arrConnectionDetails = m_objConnect->ConnectionDetails();
}

clsExport::~clsExport()
{
    attempt([&] {
        if (m_objConnect && m_objConnect->IsConnected(kSubscriberKey))
            m_objConnect->Disconnect(kSubscriberKey, false);
    });
    processState().sharedMapi.reset();

    m_objBrowse.reset();
    m_colBPData.clear();
    m_colSetupData.clear();
    m_objAddressList.reset();
    m_objRecipientList.reset();
    m_colAttachments.clear();
    QueryManager.reset();
    m_objConnect.reset();
}

void clsExport::ShowExport(const QString& mode)
{
    const QString where = u"clsExport:ShowExport"_s;

    reportErrors(where, [&] {
        const QString exportDir = modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s);
        processState().resourceFilePath = exportDir + u"VexaExportResources.xml"_s;
        // A user's first run gets the installed texts and defaults before they are read.
        modResources::EnsureExportDirFiles(exportDir);
    });
    reportErrors(where, [&] { modResources::LoadResources(); });

    bool accepted = false;
    reportErrors(where, [&] { accepted = InitExport(mode); });
    if (!accepted)
        return;

    reportErrors(where, [&] { processState().applicationTitle = resText(u"MSG_EXPORT_TITLE"_s); });
    reportErrors(where, [&] { GetWorkSpaceInfo(); });
    reportErrors(where, [&] { m_bResetTexts = true; });
    reportErrors(where, [&] { processState().defaultMailProfile = modApi::GetDefaultMailProfile(); });
    reportErrors(where, [&] {
        m_frmExport = new frmExport;
        m_frmExport->m_objExport = shared_from_this();
    });
    reportErrors(where, [&] { requireWindow().Load(); });
    reportErrors(where, [&] { SetCaption(1); });
    reportErrors(where, [&] { requireWindow().show(); });
}

void clsExport::SetCaption(int step)
{
    const QString caption = CaptionFor(step);
    if (!caption.isNull())
        requireWindow().setWindowTitle(caption);
}

QString clsExport::CaptionFor(int step) const
{
    const QString stepText = resText(u"LBL_STEP_%1_OF_3"_s.arg(step));
    QString caption;
    if (m_strMode == kModeCollection) {
        caption = resText(u"LBL_FRM_EXPORT_CAPTION"_s) + u' ' + resText(u"LBL_COLLECTION"_s) + u' ' + stepText
            + u"  - "_s + m_strEffectiveDateText;
    } else if (m_strMode == kModeSelected) {
        if (!m_arrObjects)
            throw VexaError(errc::OutOfRange,
                resTextOr(
                    u"MSG_ERR_NO_OBJECT_TABLE"_s, u"Subscript out of range: there is no object table."_s));
        caption = resText(u"LBL_FRM_EXPORT_CAPTION"_s) + u' ' + m_arrObjects->cell(1, 0) + u" - "_s
            + m_arrObjects->cell(1, 1) + u' ' + stepText + u"  - "_s + m_strEffectiveDateText;
    }
    return caption;
}

frmExport* clsExport::window() const
{
    return m_frmExport;
}

frmExport& clsExport::requireWindow() const
{
    if (!m_frmExport)
        throw VexaError(errc::ObjectRequired, u"Object required: the wizard window is not loaded."_s);
    return *m_frmExport;
}

} // namespace vexa
