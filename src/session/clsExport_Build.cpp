// The package build: the package-name check, the attachment list and the build itself.
#include "session/clsExport.h"

#include "components/ClassNames.h"
#include "components/SiblingComponents.h"
#include "foundation/VexaError.h"

#include <QCheckBox>
#include <QTableWidget>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

// Blanks only, as the host's Trim.
QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

bool clsExport::PackageExist(const QString& packageName)
{
    bool exists = false;
    reportErrors(u"clsExport:PackageExist"_s, [&] {
        const auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
        if (!m_arrConnectionDetails)
            throw VexaError(
                errc::OutOfRange, u"Subscript out of range: the host gave no connection details."_s);
        QString userName = m_arrConnectionDetails->cell(1, 0);
        exists = main->IPackageExists(trimBlanks(packageName), userName);
    });
    return exists;
}

// The package build (export request, attachments, downloads, spreadsheet, archive and
// distribution) lands with its own change; until then every build fails, so the wizard
// keeps the user's entries and says the export was not completed.
QString clsExport::PerformExport(
    const QString&, const QString&, const QList<QCheckBox*>&, const QString&, QTableWidget&)
{
    return u"Error"_s;
}

void clsExport::AddAttachment(const QString& path)
{
    // Duplicates are accepted here; CheckPackageFileNames sorts them out when the package is
    // built.
    m_colAttachments.append(path);
}

void clsExport::RemoveAttachment(int position)
{
    // Positions count from 0 but the message counts from 1: with two attachments, position 2 is
    // refused as attachment 3.
    if (position < 0 || position >= m_colAttachments.size())
        throw VexaError(
            errc::OutOfRange, u"Subscript out of range: there is no attachment %1."_s.arg(position + 1));
    m_colAttachments.removeAt(position);
}

} // namespace vexa
