/*
 * Sets up a reference server whose data includes a freshly written Trellis members file. The
 * server fixture is built first, because it supplies the path the file is written to. Uploads then
 * go through the HTTP adapter with a member's own login, while publications are read straight from
 * the server's data folder.
 */
#include "support/TrellisServerFixture.h"

#include "TrellisService.h"
#include "components/ClassNames.h"
#include "components/TransferComponents.h"
#include "components/transfer/HttpAdapter.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace vexa::test {

using namespace Qt::StringLiterals;

namespace {

ServerFixture::Options options(const server::AppServer::Tls* tls)
{
    ServerFixture::Options o;
    o.dataDir = dataFile(u"trellis/server"_s);
    o.tls = tls;
    o.registerConnection = false;
    return o;
}

QString attribute(const char* text)
{
    QString t = QString::fromUtf8(text);
    // The ampersand goes first, or the one in each new &quot; would be escaped again. Anna's
    // pa"ss&word becomes pa&quot;ss&amp;word.
    t.replace(u"&"_s, u"&amp;"_s).replace(u"\""_s, u"&quot;"_s);
    return t;
}

} // namespace

TrellisServerFixture::TrellisServerFixture(const server::AppServer::Tls* tls)
    : m_server(std::make_unique<ServerFixture>(options(tls)))
{
    struct Row {
        TrellisMember member;
        const char* company;
        const char* phone;
        const char* email;
    };
    const Row rows[] = {
        {kAnna, "Berg & Partner", "+46 8 555 0101", "anna.berg@berg.example"},
        {kBen, "Dorn Engineering", "+49 30 555 0102", "ben.okafor@dorn.example"},
        {{"Cleo Duarte", "cleo-2024", "trellis/exports/cleo/"}, "Dorn Engineering", "+49 30 555 0103",
            "cleo.duarte@dorn.example"},
        {{"Dan Weiss", "dan-2024", "trellis/exports/dan/"}, "Weiss Antriebe", "+49 89 555 0104",
            "dan.weiss@weiss.example"},
        {kEve, "Laurent SA", "+33 1 555 0105", "eve.laurent@laurent.example"},
    };
    QString xml = u"<TrellisMembers>\n"_s;
    for (const Row& r : rows) {
        // One arg call with six values fills the markers in a single pass, so a percent sign and
        // digit inside a value are not taken for a marker.
        xml += u"  <Member name=\"%1\" company=\"%2\" phone=\"%3\" e_mail=\"%4\" exportFolder=\"%5\" password=\"%6\"/>\n"_s
                   .arg(attribute(r.member.name), attribute(r.company), attribute(r.phone),
                       attribute(r.email), attribute(r.member.folder),
                       QString::fromStdString(server::hashTrellisPassword(r.member.password, 1000)));
    }
    xml += u"</TrellisMembers>\n"_s;
    QFile file(m_server->dataPath(u"trellis/members.xml"_s));
    // A failure is recorded without leaving the constructor, where the fatal ASSERT macros cannot
    // be used.
    if (!file.open(QIODevice::WriteOnly) || file.write(xml.toUtf8()) < 0)
        ADD_FAILURE() << "cannot write the members file";
}

QStringList TrellisServerFixture::publications() const
{
    QStringList texts;
    const QDir folder(m_server->dataPath(u"trellis/publications"_s));
    // The order is that of the file names; a folder that does not exist yet gives an empty list.
    for (const QString& name : folder.entryList({u"*.xml"_s}, QDir::Files, QDir::Name))
        texts << QString::fromUtf8(readAll(folder.filePath(name)));
    return texts;
}

void TrellisServerFixture::uploadPackage(const TrellisMember& member, const QString& fileName)
{
    TempDir local;
    const QString path = local.write(fileName, "PK\x03\x04 a package");
    const ScopedHttpCredentials login(
        host(), port(), QString::fromUtf8(member.name), QString::fromUtf8(member.password));
    auto adapter = CreateObject<DornHttpAdapter>(classname::HttpAdapter);
    // Starts at a value other than 0, so an upload that never sets the status fails the check
    // below.
    qint32 status = -1;
    QString error;
    QString third;
    adapter->UploadFile(host(), port(), u"/FileTransfer/file_transfer"_s,
        QString::fromUtf8(member.folder) + fileName, path, true, status, error, third);
    EXPECT_EQ(status, 0) << error.toStdString();
}

} // namespace vexa::test
