// The wizard's side of the package build: the package-name check, the attachment list,
// and Finish, which reads the steps' choices into a build request and runs the build
// with the progress window.
#include "session/ui/clsExport.h"

#include "components/ClassNames.h"
#include "components/SiblingComponents.h"
#include "distribution/RecipientCheck.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/modGlobal.h"
#include "session/PackageBuild.h"
#include "session/ui/frmBuildProgress.h"
#include "wizard/frmExport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTableWidget>
#include <QWidget>

#include <optional>

#include <pugixml.hpp>

using namespace Qt::StringLiterals;

namespace vexa {

bool clsExport::PackageExist(const QString& packageName)
{
    bool exists = false;
    reportErrors(u"clsExport:PackageExist"_s, [&] {
        const auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
        if (!m_arrConnectionDetails)
            throw VexaError(errc::OutOfRange,
                resTextOr(u"MSG_ERR_NO_CONNECTION_DETAILS"_s,
                    u"Subscript out of range: the host gave no connection details."_s));
        QString userName = m_arrConnectionDetails->cell(1, 0);
        // A build of this session that failed after its request left the name recorded on
        // the server; trying it again must not be refused as an existing package.
        if (m_unfinishedPackages.contains(modGlobal::TrimBlanks(packageName)))
            return;
        exists = main->IPackageExists(modGlobal::TrimBlanks(packageName), userName);
    });
    return exists;
}

QString clsExport::PerformExport(const QString& packageName, const QString& setupName,
    const QList<QCheckBox*>& chkFormat, const QString& requestXml, QTableWidget& FlexFileTypes)
{
    BuildRequest request;
    request.packageName = packageName;
    request.setupName = setupName;
    request.requestXml = requestXml;
    request.attachments = m_colAttachments;
    Table objects = m_arrObjects;
    GetExportInfo(request.formats, request.fileTypes, chkFormat, FlexFileTypes, objects);
    return PerformExport(request);
}

namespace {

// The recipients to leave out, by position and why, after the user was told of those that
// would fail; nothing when the user goes back.
std::optional<QMap<int, QString>> recipientsToLeaveOut(const NestedList& recipients)
{
    RecipientCheckOptions options;
    // The window stays painted while the recipients answer.
    options.keepAlive = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    const std::vector<RecipientProblem> problems = checkRecipients(recipients, options);
    if (problems.empty())
        return QMap<int, QString>();
    QString text = resText(u"MSG_CHECK_FAILED_INTRO"_s) + u"\r\n"_s;
    for (const RecipientProblem& p : problems)
        text += u"\r\n"_s + p.name + u": "_s + p.reason;
    const QString title = resText(u"MSG_EXPORT_TITLE"_s);
    // Finish's wait cursor is up; the answer is the user's to give with the usual pointer.
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    if (int(problems.size()) == recipients.count()) {
        showMessage(text + u"\r\n\r\n"_s + resText(u"MSG_CHECK_NONE_LEFT"_s), title, MsgIcon::Exclamation);
        return std::nullopt;
    }
    if (showMessage(
            text + u"\r\n\r\n"_s + resText(u"MSG_CHECK_GO_ON"_s), title, MsgIcon::Question, MsgButtons::YesNo)
        != MsgAnswer::Yes)
        return std::nullopt;
    QMap<int, QString> leftOut;
    for (const RecipientProblem& p : problems)
        leftOut.insert(p.position, p.reason);
    return leftOut;
}

} // namespace

QString clsExport::PerformExport(const BuildRequest& request)
{
    const std::optional<QMap<int, QString>> leftOut = recipientsToLeaveOut(colRecipients());
    if (!leftOut)
        return ResultBack;
    BuildRequest checked = request;
    checked.leftOut = *leftOut;
    frmBuildProgress progress(window());
    PackageBuild build(workspaceState(), u"wizard"_s);
    build.events.step = [&](const QString& text) { progress.setStep(text); };
    build.events.bytes = [&](qint64 done, qint64 total) { progress.setBytes(done, total); };
    build.events.archived = [&](double done) { progress.setFraction(done); };
    build.events.keepAlive = [&] { progress.keepAlive(); };
    build.events.distributed = [&] { progress.done(); };
    const BuildOutcome outcome = build.PerformExport(checked, colRecipients());
    const QString trimmed = modGlobal::TrimBlanks(request.packageName);
    if (outcome.result == u"OK"_s)
        m_unfinishedPackages.remove(trimmed);
    else if (outcome.requested)
        m_unfinishedPackages.insert(trimmed);
    return outcome.result;
}

void clsExport::SetRegionalAttr(pugi::xml_node node)
{
    m_regional.SetRegionalAttr(node);
}

WorkspaceState clsExport::workspaceState() const
{
    return {
        m_strMode, m_strSpaceType, m_strObjectType, m_strEffectiveDate, m_arrObjects, m_arrConnectionDetails};
}

void clsExport::GetExportInfo(KeyedList& formats, KeyedList& fileTypes, const QList<QCheckBox*>& chkFormat,
    QTableWidget& FlexFileTypes, Table& objects)
{
    reportErrors(u"clsExport:GetExportInfo"_s, [&] {
        for (const QCheckBox* box : chkFormat) {
            const QString caption = box->text();
            KeyedList entry;
            entry.add(caption.mid(caption.lastIndexOf(u'.') + 1, 3), u"Format"_s);
            entry.add(box->checkState() == Qt::Unchecked ? u"False"_s : u"True"_s, u"Value"_s);
            formats.add(std::move(entry));
        }
        for (int r = 0; r < FlexFileTypes.rowCount(); ++r) {
            const QTableWidgetItem* row = FlexFileTypes.item(r, 0);
            if (!row)
                throw VexaError(
                    errc::OutOfRange, u"Subscript out of range: file-type row %1 is empty."_s.arg(r));
            KeyedList entry;
            entry.add(row->text().mid(2), u"FileType"_s);
            entry.add(row->checkState() == Qt::Checked ? u"True"_s : u"False"_s, u"Value"_s);
            fileTypes.add(std::move(entry));
        }
        if (objects)
            for (int r = 1; r < objects->rows(); ++r)
                objects->setCell(r, 0, modGlobal::EncodeXmlText(objects->cell(r, 0)));
    });
}

void clsExport::AddAttachment(const QString& path)
{
    m_colAttachments.append(path);
}

void clsExport::RemoveAttachment(int position)
{
    if (position < 0 || position >= m_colAttachments.size())
        throw VexaError(
            errc::OutOfRange, u"Subscript out of range: there is no attachment %1."_s.arg(position + 1));
    m_colAttachments.removeAt(position);
}

} // namespace vexa
