#include "components/ClassNames.h"
#include "components/transfer/HttpAdapter.h"
#include "support/TrellisServerFixture.h"
#include "trellis/QStringPrinter.h"
#include "trellis/TestCertificate.h"
#include "trellis/clsCommToTrellisNet.h"

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

QString login(const QString& server, quint16 port, QString& error)
{
    clsCommToTrellisNet trellis;
    return trellis.SendRequest(server, port, clsCommToTrellisNet::ServicePath,
        trellis.BuildLoginRequest(
            QString::fromUtf8(test::kAnna.name), QString::fromUtf8(test::kAnna.password)),
        error);
}

TEST(TrellisTlsTest, AnHttpsServerNameLogsInOverVerifiedTls)
{
    const test::TestCertificate certificate;
    const server::AppServer::Tls tls{
        certificate.certificateFile().toStdString(), certificate.keyFile().toStdString()};
    test::TrellisServerFixture trellis(&tls);

    // Not trusted yet: the certificate is checked, so no answer comes.
    QString error = u"untouched"_s;
    EXPECT_TRUE(login(u"https://127.0.0.1"_s, trellis.port(), error).isEmpty());
    // A plain name does not fall back to TLS, nor TLS to plain text.
    EXPECT_TRUE(login(u"127.0.0.1"_s, trellis.port(), error).isEmpty());
    // One check covers both failed logins above, since neither may write to error.
    EXPECT_EQ(error, u"untouched"_s);

    // login has no argument for a CA bundle, so the trust comes in through a replacement adapter.
    // The factory refers to certificate by reference, so certificate has to outlive this object.
    const ScopedComponent trusting(classname::HttpAdapter, [&] {
        auto adapter = std::make_unique<HttpAdapter>();
        adapter->setCaBundle(certificate.certificateFile());
        return adapter;
    });
    const QString answer = login(u"https://127.0.0.1"_s, trellis.port(), error);
    EXPECT_EQ(error, QString());
    Table projects;
    QString path;
    EXPECT_TRUE(clsCommToTrellisNet().ParseLoginResponse(answer, projects, path));
    EXPECT_EQ(path, u"trellis/exports/anna/"_s);
}

TEST(TrellisTlsTest, AnHttpsNameNeverSpeaksPlainHttp)
{
    test::TrellisServerFixture plain;
    QString error = u"untouched"_s;
    EXPECT_TRUE(login(u"https://127.0.0.1"_s, plain.port(), error).isEmpty());
    // The same port answers a plain login, so the failure above comes from the scheme and not from
    // a dead server.
    EXPECT_FALSE(login(u"127.0.0.1"_s, plain.port(), error).isEmpty());
    EXPECT_EQ(error, QString());
}

} // namespace
