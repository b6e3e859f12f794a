/*
 * Gives the tests one S3 gateway, either by joining one already described in a shared folder or by
 * running a script that starts a cluster in a temporary folder. The constructor does all of this
 * and reports failure through m_error with m_port at 0, so callers ask running() before using it.
 * m_dir is set only for a gateway started here, which is how stop() knows to leave a joined one
 * alone. Buckets and downloads go through curl processes that block until they finish or time out.
 */
#include "support/S3Gateway.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>

namespace vexa::test {

using namespace Qt::StringLiterals;

namespace {

class StopGateway : public ::testing::Environment {
public:
    void TearDown() override;
};

// Null until shared() is first called, so the teardown does not start a gateway merely to stop it.
S3Gateway* instance = nullptr;

void StopGateway::TearDown()
{
    if (instance)
        instance->stop();
}

} // namespace

S3Gateway& S3Gateway::shared()
{
    static S3Gateway gateway;
    instance = &gateway;
    return gateway;
}

::testing::Environment* S3Gateway::environment()
{
    // GoogleTest takes ownership of an environment passed to AddGlobalTestEnvironment and deletes
    // it.
    return new StopGateway;
}

// True means the question is settled, not that a gateway runs: an "unavailable" file or a bad
// s3.env also returns true, with m_error set, and keeps the constructor from starting its own.
bool S3Gateway::joinRunning(const QString& dir)
{
    QFile unavailable(dir + u"/unavailable"_s);
    if (unavailable.open(QIODevice::ReadOnly)) {
        m_error = QString::fromUtf8(unavailable.readAll()).trimmed();
        return true;
    }
    QFile env(dir + u"/cluster/s3.env"_s);
    QFile pid(dir + u"/cluster/run/client.rgw.a.pid"_s);
    if (!pid.open(QIODevice::ReadOnly))
        return false;
    // A pid file can outlive its process and the number can pass to another program, so the link
    // to the executable decides. For a process that is gone the target is empty.
    const QString exe
        = QFileInfo(u"/proc/%1/exe"_s.arg(QString::fromLatin1(pid.readAll().trimmed()))).symLinkTarget();
    if (!exe.endsWith(u"/radosgw"_s) || !env.open(QIODevice::ReadOnly))
        return false; // left by a run that was cut short
    for (const QByteArray& line : env.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        // Takes everything after the first "=", so "S3_SECRET=ab=cd" yields "ab=cd".
        const QString value = text.section(u'=', 1);
        if (text.startsWith(u"S3_ENDPOINT="_s))
            m_endpoint = value;
        else if (text.startsWith(u"S3_ACCESS="_s))
            m_access = value;
        else if (text.startsWith(u"S3_SECRET="_s))
            m_secret = value;
    }
    m_port = static_cast<quint16>(QUrl(m_endpoint).port());
    if (m_port == 0 || m_access.isEmpty() || m_secret.isEmpty()) {
        m_error = u"the shared S3 gateway in %1 left no usable s3.env"_s.arg(dir);
        m_port = 0;
    }
    return true;
}

S3Gateway::S3Gateway()
{
    // Under ctest the gateway started once for the whole run (tests/support/s3-gateway.sh).
    const QString shared
        = qEnvironmentVariable("VEXA_S3_GATEWAY_DIR", QStringLiteral(VEXA_BINARY_DIR "/tests/s3-gateway"));
    // Tried first because joining needs neither root nor the tools checked below.
    if (joinRunning(shared))
        return;
    m_script = qEnvironmentVariable(
        "VEXA_S3_FIXTURE", QStringLiteral(VEXA_SOURCE_DIR "/../shared/fixtures/s3-rgw.sh"));
    if (geteuid() != 0) {
        m_error = u"the S3 gateway (radosgw) needs root to start"_s;
        return;
    }
    if (!QFileInfo::exists(m_script)) {
        m_error = u"the S3 gateway script %1 is missing"_s.arg(m_script);
        return;
    }
    for (const QString& tool : {u"radosgw"_s, u"ceph-mon"_s, u"ceph-osd"_s, u"curl"_s}) {
        // The second search covers a PATH that leaves out /usr/sbin.
        if (QStandardPaths::findExecutable(tool).isEmpty()
            && QStandardPaths::findExecutable(tool, {u"/usr/bin"_s, u"/usr/sbin"_s}).isEmpty()) {
            m_error = u"%1 is not installed (tools/install-deps installs it)"_s.arg(tool);
            return;
        }
    }
    QTemporaryDir base(QDir::tempPath() + u"/vexa-s3-XXXXXX"_s);
    // The folder must outlast this local object, since the cluster goes on using it; stop()
    // removes it.
    base.setAutoRemove(false);
    if (!base.isValid()) {
        m_error = u"no temporary folder for the S3 gateway"_s;
        return;
    }
    m_dir = base.path();
    QProcess script;
    // setProcessEnvironment() replaces the whole environment, so the variable is added to a copy
    // of the current one to keep PATH and the rest.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"S3RGW_STORE"_s, u"memstore"_s);
    script.setProcessEnvironment(env);
    script.start(u"/bin/bash"_s, {m_script, u"start"_s, m_dir + u"/cluster"_s});
    if (!script.waitForFinished(180000) || script.exitStatus() != QProcess::NormalExit
        || script.exitCode() != 0) {
        script.kill();
        script.waitForFinished(5000);
        m_error = u"the S3 gateway did not start: %1"_s.arg(
            QString::fromLocal8Bit(script.readAllStandardError()).trimmed().right(600));
        // Also runs the script's stop, for whatever part had come up, and removes the folder.
        // m_error stays as set.
        stop();
        return;
    }
    // Only the last line counts: endpoint, access key and secret, parted by single spaces. Empty
    // output gives one field and fails the check.
    const QStringList lines = QString::fromUtf8(script.readAllStandardOutput()).trimmed().split(u'\n');
    const QStringList fields = lines.value(lines.size() - 1).split(u' ');
    if (fields.size() != 3) {
        m_error = u"the S3 gateway script printed no endpoint"_s;
        stop();
        return;
    }
    m_endpoint = fields[0];
    m_access = fields[1];
    m_secret = fields[2];
    m_port = static_cast<quint16>(QUrl(m_endpoint).port());
}

void S3Gateway::stop()
{
    // Makes a second call harmless, as well as a call when nothing was started here.
    if (m_dir.isEmpty())
        return;
    QProcess script;
    script.start(u"/bin/bash"_s, {m_script, u"stop"_s, m_dir + u"/cluster"_s});
    script.waitForFinished(60000);
    QDir(m_dir).removeRecursively();
    m_dir.clear();
    m_port = 0;
}

QString S3Gateway::createBucket(const QString& bucket) const
{
    QProcess curl;
    // The secret goes in on stdin, never on a command line.
    curl.start(u"curl"_s,
        {u"-s"_s, u"-K"_s, u"-"_s, u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code}"_s, u"--aws-sigv4"_s,
            u"aws:amz:us-east-1:s3"_s, u"-X"_s, u"PUT"_s, u"-H"_s,
            u"x-amz-content-sha256: "
            u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s,
            m_endpoint + u"/"_s + bucket});
    curl.write((u"user = \"%1:%2\"\n"_s.arg(m_access, m_secret)).toUtf8());
    // curl reads its configuration from stdin up to the end of input, so it would keep waiting
    // without this.
    curl.closeWriteChannel();
    curl.waitForFinished(30000);
    const QString code = QString::fromUtf8(curl.readAllStandardOutput()).trimmed();
    return code == u"200"_s ? QString() : u"creating the bucket %1 answered %2"_s.arg(bucket, code);
}

int S3Gateway::curlGet(const QString& url, const QString& outputPath) const
{
    QProcess curl;
    curl.start(u"curl"_s, {u"-s"_s, u"-o"_s, outputPath, u"-w"_s, u"%{http_code}"_s, url});
    curl.waitForFinished(120000);
    // The body goes to the file, leaving only the status on stdout; with no HTTP answer the result
    // is 0.
    return QString::fromUtf8(curl.readAllStandardOutput()).trimmed().toInt();
}

} // namespace vexa::test
