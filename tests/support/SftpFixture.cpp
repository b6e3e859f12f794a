/*
 * Brings up a private sshd for a test and takes it down again. The constructor runs start(), which
 * builds a folder below /run with keys, a chroot and, on request, a tmpfs, adds a user, and then
 * tries startOnce() on fresh ports until a server answers. A failed set-up step leaves its reason
 * in m_error and m_port at 0, so running() stays false. m_base, m_mounted and m_userCreated record
 * how far the set-up got, which lets the destructor undo a half-finished one. The attempts share
 * one QProcess, so a server has to end before the next can start.
 */
#include "support/SftpFixture.h"
#include "support/TestUtil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cstdlib>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::test {

using namespace Qt::StringLiterals;

namespace {

// Runs a tool to its end; its output, or why it failed, in output.
bool run(const QString& program, const QStringList& arguments, QString* output = nullptr,
    const QByteArray& input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        if (output)
            *output = process.errorString();
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    // Ends the tool's standard input, so that one reading to the end of its input, such as
    // chpasswd, goes on instead of waiting for more.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// useradd, chpasswd and userdel lock the user files; tests that run at the same time
// take turns.
bool runLocked(
    const QString& program, const QStringList& arguments, QString* output, const QByteArray& input = {})
{
    // Any failure is retried, not only a held lock, so a lasting error shows after 40 runs with 4
    // to 8 seconds of pauses between them; output then holds the last run's text. The random part
    // of the pause keeps two test processes from retrying in step.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (run(program, arguments, output, input))
            return true;
        QThread::msleep(100 + QRandomGenerator::global()->bounded(100));
    }
    return false;
}

QString randomText(int length)
{
    // The letter l and the digits 0 and 1 are left out. The 33 characters that remain are all
    // valid in a user name and need no quoting.
    const QString letters = u"abcdefghijkmnopqrstuvwxyz23456789"_s;
    QString text;
    for (int i = 0; i < length; ++i)
        text += letters[QRandomGenerator::global()->bounded(static_cast<int>(letters.size()))];
    return text;
}

} // namespace

SftpFixture::SftpFixture(std::optional<qint64> diskBytes)
{
    start(diskBytes);
}

SftpFixture::~SftpFixture()
{
    // The order matters: sshd goes first because it uses the chroot and the user, and the tmpfs is
    // detached before the folder is removed, since a mount point cannot be deleted. MNT_DETACH
    // works even if something still holds a file there.
    stop();
    if (m_mounted)
        ::umount2(QFile::encodeName(root()).constData(), MNT_DETACH);
    if (m_userCreated) {
        QString output;
        runLocked(u"/usr/sbin/userdel"_s, {u"-f"_s, m_user}, &output);
    }
    // An empty m_base means that start() gave up before it had a folder. QDir takes an empty path
    // as the current directory, so without this test the removal would hit that one.
    if (!m_base.isEmpty())
        QDir(m_base).removeRecursively();
}

QString SftpFixture::url(const QString& path) const
{
    return u"sftp://127.0.0.1:%1/"_s.arg(m_port) + path;
}

QString SftpFixture::knownHostsLine() const
{
    QFile key(m_base + u"/etc/host_key.pub"_s);
    if (!key.open(QIODevice::ReadOnly))
        return {};
    return u"[127.0.0.1]:%1 "_s.arg(m_port) + QString::fromLatin1(key.readAll()).trimmed();
}

QString SftpFixture::strangerKnownHostsLine() const
{
    // start() makes this key next to the host key, but sshd_config names only the latter. A client
    // that trusts this line alone must therefore refuse the server.
    QFile key(m_base + u"/etc/stranger_key.pub"_s);
    if (!key.open(QIODevice::ReadOnly))
        return {};
    return u"[127.0.0.1]:%1 "_s.arg(m_port) + QString::fromLatin1(key.readAll()).trimmed();
}

QString SftpFixture::log() const
{
    QFile file(m_base + u"/sshd.log"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool SftpFixture::authorizeKey(const QString& publicKeyPath)
{
    QFile key(publicKeyPath);
    QFile authorized(m_base + u"/etc/authorized_keys"_s);
    if (!key.open(QIODevice::ReadOnly) || !authorized.open(QIODevice::Append))
        return false;
    authorized.write(key.readAll().trimmed() + '\n');
    // sshd opens the file with the rights of the user who logs in, not as root, so others need
    // read access. It looks at the file on each log-in, hence a key added while the server runs
    // counts at once.
    return authorized.setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

bool SftpFixture::makeKey(const QString& path)
{
    QString output;
    return run(u"/usr/bin/ssh-keygen"_s,
        {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, u""_s, u"-C"_s, u"vexa-test"_s, u"-f"_s, path}, &output);
}

void SftpFixture::start(std::optional<qint64> diskBytes)
{
    if (::geteuid() != 0) {
        m_error = u"the SFTP server fixture needs root (it creates a throwaway user, a chroot and a "
                  "small file system); not root here"_s;
        return;
    }
    if (!QFileInfo::exists(u"/usr/sbin/sshd"_s)) {
        m_error = u"/usr/sbin/sshd is not installed (Debian package openssh-server)"_s;
        return;
    }
    // Every folder above a chroot must belong to root and be writable by nobody else, which
    // rules out /tmp.
    QByteArray base = "/run/vexa-sftp.XXXXXX";
    // mkdtemp writes the chosen name over the X's in base and makes the folder with mode 0700. The
    // chmod below opens it up, as the user has to get through to etc/authorized_keys.
    if (!::mkdtemp(base.data())) {
        m_error = u"no folder below /run"_s;
        return;
    }
    m_base = QString::fromLocal8Bit(base);
    ::chmod(base.constData(), 0755);
    QDir().mkpath(m_base + u"/etc"_s);
    QDir().mkpath(root());
    ::chmod(QFile::encodeName(root()).constData(), 0755);
    if (!QFileInfo::exists(u"/run/sshd"_s)) {
        QDir().mkpath(u"/run/sshd"_s);
        ::chmod("/run/sshd", 0755);
    }
    if (diskBytes) {
        // A size of 1048576 gives "size=1048576,mode=0755". The mode is needed because a tmpfs
        // root is writable by everybody by default, and sshd refuses such a chroot. The mount also
        // has to come before the drop folder is made, or it would hide that folder.
        const QByteArray options = "size=" + QByteArray::number(*diskBytes) + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(root()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
            != 0) {
            m_error = u"a small tmpfs for the full disk could not be mounted"_s;
            return;
        }
        m_mounted = true;
    }
    const QString etc = m_base + u"/etc"_s;
    QString output;
    if (!makeKey(etc + u"/host_key"_s) || !makeKey(etc + u"/stranger_key"_s)) {
        m_error = u"ssh-keygen failed"_s;
        return;
    }
    if (!run(u"/usr/bin/ssh-keygen"_s, {u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, etc + u"/host_key.pub"_s},
            &output)) {
        m_error = u"ssh-keygen -l failed: "_s + output;
        return;
    }
    // The output reads like "256 SHA256:abc vexa-test (ED25519)"; counted from 0, field 1 is the
    // fingerprint.
    m_fingerprint = output.section(u' ', 1, 1);

    m_user = u"vxsftp"_s + randomText(8);
    m_password = randomText(16);
    // The user gets no home folder of its own; "/" is one that exists inside the chroot too. The
    // nologin shell does not get in the way, since internal-sftp runs within sshd.
    if (!runLocked(u"/usr/sbin/useradd"_s,
            {u"-M"_s, u"-N"_s, u"-g"_s, u"nogroup"_s, u"-d"_s, u"/"_s, u"-s"_s, u"/usr/sbin/nologin"_s,
                m_user},
            &output)) {
        m_error = u"useradd failed: "_s + output;
        return;
    }
    m_userCreated = true;
    // The password goes in through standard input and so stays off the command line. Key log-ins
    // need this step as well: with UsePAM no, sshd turns away an account that is still locked, as
    // useradd leaves it.
    if (!runLocked(u"/usr/sbin/chpasswd"_s, {}, &output, (m_user + u':' + m_password).toUtf8() + '\n')) {
        m_error = u"chpasswd failed: "_s + output;
        return;
    }
    QDir().mkpath(dropFolder());
    if (!run(u"/usr/bin/chown"_s, {m_user, dropFolder()}, &output)) {
        m_error = u"chown failed: "_s + output;
        return;
    }
    QFile(etc + u"/authorized_keys"_s).open(QIODevice::WriteOnly);

    // unusedPort() has let go of the port by the time sshd binds it, so another process can get
    // there first; each attempt therefore picks a new one. After a late success m_error can still
    // hold an earlier attempt's text, so running() is what decides.
    for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
        const quint16 port = unusedPort();
        if (port != 0 && startOnce(port))
            m_port = port;
    }
}

bool SftpFixture::startOnce(quint16 port)
{
    const QString etc = m_base + u"/etc"_s;
    const QString config = u"Port %1\n"
                           "ListenAddress 127.0.0.1\n"
                           "HostKey %2/host_key\n"
                           "PidFile none\n"
                           "UsePAM no\n"
                           "StrictModes no\n"
                           "PasswordAuthentication yes\n"
                           "KbdInteractiveAuthentication no\n"
                           "PubkeyAuthentication yes\n"
                           "AuthorizedKeysFile %2/authorized_keys\n"
                           "PermitRootLogin no\n"
                           "AllowUsers %3\n"
                           "Subsystem sftp internal-sftp\n"
                           "ForceCommand internal-sftp\n"
                           "ChrootDirectory %4\n"
                           "AllowTcpForwarding no\n"
                           "X11Forwarding no\n"
                           "LogLevel VERBOSE\n"_s.arg(QString::number(port), etc, m_user, root());
    QFile file(etc + u"/sshd_config"_s);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = u"no sshd_config"_s;
        return false;
    }
    file.write(config.toUtf8());
    file.close();

    m_process.setProgram(u"/usr/sbin/sshd"_s);
    // With -D sshd stays in the foreground, so the process id that greetsFrom() checks and stop()
    // signals is the server's own. -e sends its log to standard error, which goes to sshd.log and
    // starts empty with each attempt.
    m_process.setArguments({u"-D"_s, u"-e"_s, u"-f"_s, etc + u"/sshd_config"_s});
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_base + u"/sshd.log"_s);
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // A server that has exited, for example because the port was taken, ends the wait at once
        // instead of after 15 seconds.
        if (m_process.state() != QProcess::Running)
            break;
        if (greetsFrom(m_process.processId(), port, "SSH-2.0-"))
            return true;
        QThread::msleep(50);
    }
    QFile log(m_base + u"/sshd.log"_s);
    m_error = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : u"no answer"_s;
    stop();
    return false;
}

void SftpFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

} // namespace vexa::test
