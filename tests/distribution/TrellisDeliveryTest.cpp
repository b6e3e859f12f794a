#include "DistributionFixture.h"

#include "TrellisService.h"
#include "components/ClassNames.h"
#include "components/TransferComponents.h"
#include "support/ServerFixture.h"

#include <pugixml.hpp>

#include <string_view>

using namespace vexa;
using namespace vexa::test;

namespace {

// The folder is relative to the root of the file transfer and ends in a slash, because the
// archive's name follows it directly: trellis/exports/anna/ becomes trellis/exports/anna/Drive
// Unit.zip.
struct Member {
    const char* name;
    const char* password;
    const char* folder;
};

// The sender's password holds a double quote and an ampersand: it must reach the service
// escaped exactly once.
constexpr Member kAnna{"Anna Berg", "pa\"ss&word", "trellis/exports/anna/"};
constexpr Member kBen{"Ben Okafor", "ben-2024", "trellis/exports/ben/"};
constexpr Member kCleo{"Cleo Duarte", "cleo-2024", "trellis/exports/cleo/"};
constexpr Member kDan{"Dan Weiss", "dan-2024", "trellis/exports/dan/"};

ServerFixture::Options trellisData()
{
    ServerFixture::Options o;
    o.dataDir = dataFile(u"trellis/server"_s);
    o.registerConnection = false;
    return o;
}

// Makes a text fit to stand between the quotes of an XML attribute; the members file below is put
// together as plain text.
QString attribute(const char* text)
{
    return modGlobal::EncodeXmlText(QString::fromUtf8(text));
}

// The reference server with its Trellis service and four members of project P-CONV.
class TrellisServer {
public:
    TrellisServer()
        : m_server(trellisData())
    {
        QString xml = u"<TrellisMembers>"_s;
        // The file holds a hash of the plain password. If the client escaped Anna's password
        // twice, the service would hash other characters and refuse her. The three values go into
        // one arg() call, so a percent sign in one of them is not taken for a placeholder.
        for (const Member& m : {kAnna, kBen, kCleo, kDan})
            xml += u"<Member name=\"%1\" company=\"Co\" phone=\"1\" e_mail=\"m@example.com\" "
                   u"exportFolder=\"%2\" "
                   u"password=\"%3\"/>"_s.arg(attribute(m.name), attribute(m.folder),
                       QString::fromStdString(server::hashTrellisPassword(m.password, 1000)));
        xml += u"</TrellisMembers>"_s;
        // The path comes from the running fixture, so the file can be written only after m_server
        // exists. It is flushed and closed when the constructor ends, before a test sends its
        // first request.
        QFile file(m_server.dataPath(u"trellis/members.xml"_s));
        // A constructor cannot use the ASSERT macros, so the failure is recorded without leaving.
        if (!file.open(QIODevice::WriteOnly) || file.write(xml.toUtf8()) < 0)
            ADD_FAILURE() << "cannot write the members file";
    }

    ServerFixture& fixture() { return m_server; }
    quint16 port() const { return m_server.port(); }

    // The recorded publications, oldest first.
    std::vector<std::unique_ptr<pugi::xml_document>> publications() const
    {
        // Documents in pugixml cannot be copied, and their nodes are mere handles into them. The
        // caller has to keep the returned vector for as long as it uses a node.
        std::vector<std::unique_ptr<pugi::xml_document>> docs;
        const QDir folder(m_server.dataPath(u"trellis/publications"_s));
        // The order by age rests on file names that sort by time. If the folder does not exist the
        // list is empty, which the failure tests read as nothing published.
        for (const QString& name : folder.entryList({u"*.xml"_s}, QDir::Files, QDir::Name)) {
            auto doc = std::make_unique<pugi::xml_document>();
            doc->load_file(QFile::encodeName(folder.filePath(name)).constData());
            docs.push_back(std::move(doc));
        }
        return docs;
    }

private:
    ServerFixture m_server;
};

// A Trellis recipient as the wizard adds it after the login.
struct TrellisRecipient {
    QString to;
    // Several names are separated by commas, as in "Cleo Duarte,Dan Weiss"; each becomes a
    // RecipientCC element of its own.
    QString cc;
    Member sender;
    quint16 port;
    QString folder; // the export folder; the sender's own when empty
};

// The entry is written as XML and parsed again, so names and passwords go through the same
// escaping as in a real list. A parsed entry must have six items.
NestedList trellisEntry(const TrellisRecipient& r)
{
    clsXml xml;
    const QString folder = r.folder.isEmpty() ? QString::fromUtf8(r.sender.folder) : r.folder;
    NestedList parsed = xml.XmlToCollection(xml.BuildTrellisRecipientXml(r.to, r.cc, u"P-CONV"_s,
        u"PostMethod"_s, u"TRELLIS"_s, u"127.0.0.1"_s, QString::number(r.port),
        QString::fromUtf8(r.sender.name), QString::fromUtf8(r.sender.password), u"P-CONV"_s, folder));
    EXPECT_EQ(parsed.count(), 6);
    return parsed;
}

// The entries keep the order given here, and the publications are later compared in that order.
NestedList trellisList(std::initializer_list<TrellisRecipient> recipients)
{
    NestedList all;
    for (const TrellisRecipient& r : recipients)
        all.append(trellisEntry(r));
    return all;
}

// Collects the name attribute of the direct children with this tag, in document order. No such
// child gives an empty list.
QStringList names(const pugi::xml_node& publication, const char* element)
{
    QStringList found;
    for (const pugi::xml_node& n : publication.children(element))
        found << QString::fromUtf8(n.attribute("name").value());
    return found;
}

// The real adapter, except that the server goes away once the package is uploaded.
class ServerStopsAfterUpload final : public DornHttpAdapter {
public:
    // Takes the factory of the real adapter and not an adapter, so the real one is made when it is
    // first needed.
    ServerStopsAfterUpload(ServerFixture& server, Registry::Factory real)
        : m_server(server)
        , m_real(std::move(real))
    {
    }
    QString PostInfo(const QString& server, quint16 port, const QString& servicePath, const QString& request,
        qint32& outNumber, QString& outText) override
    {
        // The upload has gone through by now, as UploadFile is passed on untouched. The server
        // stops before the request is forwarded, so the real adapter itself meets the dead
        // connection and reports it in its own way.
        m_server.server().stop();
        return real().PostInfo(server, port, servicePath, request, outNumber, outText);
    }
    void UploadFile(const QString& server, quint16 port, const QString& transferPath,
        const QString& remotePath, const QString& localPath, bool flag, qint32& status, QString& errorText,
        QString& third) override
    {
        real().UploadFile(server, port, transferPath, remotePath, localPath, flag, status, errorText, third);
    }
    void DownloadFile(const QString& server, quint16 port, const QString& transferPath,
        const QString& remotePath, const QString& localPath, bool flag, qint32& status, QString& errorText,
        QString& third) override
    {
        real().DownloadFile(
            server, port, transferPath, remotePath, localPath, flag, status, errorText, third);
    }
    bool CreateFolder(const QString& server, quint16 port, const QString& transferPath,
        const QString& remoteFolder, qint32& status, QString& errorText) override
    {
        return real().CreateFolder(server, port, transferPath, remoteFolder, status, errorText);
    }

private:
    // Makes the real adapter on the first call and keeps it, so later calls use the same object.
    // The factory has to produce a DornHttpAdapter; release() hands over its ownership, which
    // m_adapter then holds.
    DornHttpAdapter& real()
    {
        if (!m_adapter)
            m_adapter.reset(dynamic_cast<DornHttpAdapter*>(m_real().release()));
        return *m_adapter;
    }
    // Only a reference, so the server fixture must outlive this adapter.
    ServerFixture& m_server;
    Registry::Factory m_real;
    std::unique_ptr<DornHttpAdapter> m_adapter;
};

} // namespace

TEST_F(DistributionTest, TrellisDeliveryUploadsThePackageAndPostsThePublication)
{
    TrellisServer server;
    writeArchive(u"Drive Unit"_s, 700 * 1024 + 1);

    clsDistribution distribution;
    distribution.PerformDistribution(packageDir, u"Drive Unit"_s,
        trellisList({TrellisRecipient{u"Ben Okafor"_s, u"Cleo Duarte,Dan Weiss"_s, kAnna, server.port(), {}},
            TrellisRecipient{u"Dan Weiss"_s, {}, kBen, server.port(), {}}}));

    EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n---\n"_s).toStdString();
    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(
        readAll(server.fixture().transferPath(u"trellis/exports/anna/Drive Unit.zip"_s)) == archiveBytes);
    EXPECT_TRUE(
        readAll(server.fixture().transferPath(u"trellis/exports/ben/Drive Unit.zip"_s)) == archiveBytes);

    // The two deliveries run side by side, so the service may record them in either order.
    const auto published = server.publications();
    ASSERT_EQ(published.size(), 2u);
    const bool annaFirst
        = std::string_view(published[0]->child("Publication").attribute("sender").value()) == "Anna Berg";
    const pugi::xml_node first = published[annaFirst ? 0 : 1]->child("Publication");
    const pugi::xml_node second = published[annaFirst ? 1 : 0]->child("Publication");
    EXPECT_STREQ(first.attribute("sender").value(), "Anna Berg");
    EXPECT_STREQ(first.attribute("projectId").value(), "P-CONV");
    EXPECT_STREQ(first.attribute("fileURL").value(), "trellis/exports/anna/Drive Unit.zip");
    EXPECT_EQ(names(first, "RecipientTo"), QStringList{u"Ben Okafor"_s});
    EXPECT_EQ(names(first, "RecipientCC"), (QStringList{u"Cleo Duarte"_s, u"Dan Weiss"_s}));
    EXPECT_STREQ(second.attribute("sender").value(), "Ben Okafor");
    EXPECT_EQ(names(second, "RecipientTo"), QStringList{u"Dan Weiss"_s});
    EXPECT_TRUE(names(second, "RecipientCC").isEmpty());
}

TEST_F(DistributionTest, TrellisFailuresShowTheFailingStepAndStore64)
{
    TrellisServer server;
    writeArchive(u"Pkg"_s, 50 * 1024);
    const QString later = dir.mkdir(u"later"_s);

    struct Case {
        const char* name;
        TrellisRecipient recipient;
        QString text;
        QString title;
    };
    // The first case fails at the upload and shows the general text. The second gets its file
    // across and fails at the post, where the text names the project in full although the
    // recipient carries just P-CONV, so the reason comes from the service.
    const Case cases[] = {
        // The file transfer refuses a folder outside its root.
        {"upload refused", TrellisRecipient{u"Ben Okafor"_s, {}, kAnna, server.port(), u"../outside/"_s},
            u"Trellis post failed"_s, u"Trellis post failed"_s},
        {"post refused", TrellisRecipient{u"Zed Unknown"_s, {}, kAnna, server.port(), {}},
            u"\"Zed Unknown\" is not a member of the project Conveyor Drive Retrofit."_s,
            u"Trellis post failed"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages, status and the delivered file outlast a distribution. Without this reset the
        // second case would count the first one's message and find its Pkg.zip already in place.
        seams.box->shown.clear();
        processState().intDistributionStatus = 0;
        QFile::remove(later + u"/Pkg.zip"_s);
        clsDistribution distribution;
        // trellisList takes Trellis recipients alone, so the folder recipient is appended here to
        // come after the failing one.
        distribution.PerformDistribution(packageDir, u"Pkg"_s, [&] {
            NestedList all = trellisList({c.recipient});
            all.append(entry(folder(u"Later"_s, later)));
            return all;
        }());

        ASSERT_EQ(seams.box->shown.size(), 1u) << messages().join(u"\n---\n"_s).toStdString();
        EXPECT_EQ(seams.box->shown[0].text, c.text);
        EXPECT_EQ(seams.box->shown[0].title, c.title);
        EXPECT_EQ(seams.box->shown[0].icon, MsgIcon::Critical);
        // The later folder recipient is still served, and its success does not clear the status.
        EXPECT_EQ(status(), 64);
        EXPECT_TRUE(QFileInfo::exists(later + u"/Pkg.zip"_s));
    }
    // Neither case left a publication, not even the second, whose upload had succeeded.
    EXPECT_TRUE(server.publications().empty());
}

TEST_F(DistributionTest, TrellisServerGoneAfterTheUploadShowsTheConnectMessage)
{
    TrellisServer server;
    writeArchive(u"Pkg"_s, 10 * 1024);
    // The real factory must be fetched before the replacement is registered. Looked up later, the
    // name would lead back to ServerStopsAfterUpload itself.
    const Registry::Factory real = Registry::instance().factory(classname::HttpAdapter);
    // The lambda captures server and real by reference. Both are declared earlier and so are
    // destroyed after the adapter.
    ScopedComponent adapter(classname::HttpAdapter,
        [&] { return std::make_unique<ServerStopsAfterUpload>(server.fixture(), real); });

    clsDistribution distribution;
    distribution.PerformDistribution(
        packageDir, u"Pkg"_s, trellisList({TrellisRecipient{u"Ben Okafor"_s, {}, kAnna, server.port(), {}}}));

    ASSERT_EQ(seams.box->shown.size(), 1u) << messages().join(u"\n---\n"_s).toStdString();
    // An unreachable service has its own text and title, different from those of a refused post,
    // but the same status 64.
    EXPECT_EQ(seams.box->shown[0].text, u"Trellis did not answer."_s);
    EXPECT_EQ(seams.box->shown[0].title, u"No Trellis"_s);
    EXPECT_EQ(seams.box->shown[0].icon, MsgIcon::Critical);
    EXPECT_EQ(status(), 64);
    // The file is read from disk, which works with the server stopped, and shows that the upload
    // was complete before the connection went away.
    EXPECT_TRUE(readAll(server.fixture().transferPath(u"trellis/exports/anna/Pkg.zip"_s)) == archiveBytes);
    EXPECT_TRUE(server.publications().empty());
}
