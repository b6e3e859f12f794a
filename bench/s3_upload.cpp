// A verified upload through the S3 client against a real gateway (radosgw on a one-node
// cluster in memory, started by ../shared/fixtures/s3-rgw.sh; needs root), side by side
// with the curl command line doing the same work in the same run.
//
//   build/bench/bench_s3_upload [--size MiB] [--runs N] [--dir D]
//                               (default 256 MiB, 3 runs, D = /dev/shm)
//
// Both sides are whole processes, start to exit. The client hashes each part (MD5 and
// SHA-256) and the whole file, sends a multipart upload of 16 MiB parts, four at once,
// and checks the object with HEAD. curl does what a script would do for the same
// guarantees with one request: sha256sum and an MD5 of the file, one signed PUT with both
// headers, one HEAD. Each run is a pair whose order alternates; the ratio is the client's
// throughput over curl's. There is no target: it tells whether parts in parallel pay for
// the extra hashing on this machine. Also the client's peak resident memory at a small
// and at the chosen size, which must not grow with the size (target: under 64 MiB).
// The gateway keeps objects in memory (at most 2 GiB, freed a minute after a delete), so
// keep size x runs x 2 well below that.

#include "BenchReport.h"
#include "NoiseFile.h"
#include "components/transfer/S3Client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;
using namespace vexa::transfer;

namespace {

struct ChildResult {
    bool ok = false;
    double seconds = 0;
    long maxRssKiB = 0;
};

ChildResult runChild(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildResult r;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.maxRssKiB = usage.ru_maxrss;
    return r;
}

// The child: one verified upload; the gateway's credentials come in the environment.
int clientChild(char** argv)
{
    S3Location location;
    location.endpoint = qEnvironmentVariable("S3_ENDPOINT");
    location.bucket = QString::fromLocal8Bit(argv[2]);
    location.accessKeyId = qEnvironmentVariable("S3_ACCESS");
    S3Client client(location, {location.accessKeyId, qEnvironmentVariable("S3_SECRET")});
    const S3UploadResult result
        = client.upload(QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[3]));
    if (!result.ok)
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
    return result.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--client-child") == 0)
        return clientChild(argv);

    QCoreApplication app(argc, argv);
    qint64 mib = 256;
    int runs = 3;
    QString base = QFileInfo(u"/dev/shm"_s).isDir() ? u"/dev/shm"_s : QDir::tempPath();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            mib = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dir") == 0)
            base = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "the S3 gateway needs root\n");
        return 1;
    }
    const QString script = qEnvironmentVariable("VEXA_S3_FIXTURE",
        QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + u"/../../shared/fixtures/s3-rgw.sh"_s);
    QTemporaryDir dir(base + u"/bench_s3_upload-XXXXXX"_s);
    const QString cluster = dir.filePath(u"cluster"_s);
    QProcess start;
    QProcessEnvironment startEnv = QProcessEnvironment::systemEnvironment();
    startEnv.insert(u"S3RGW_STORE"_s, u"memstore"_s);
    start.setProcessEnvironment(startEnv);
    start.start(u"/bin/bash"_s, {script, u"start"_s, cluster});
    if (!start.waitForFinished(180000) || start.exitCode() != 0) {
        std::fprintf(stderr, "the gateway did not start: %s\n", start.readAllStandardError().constData());
        return 1;
    }
    const QStringList fields
        = QString::fromUtf8(start.readAllStandardOutput()).trimmed().split(u'\n').last().split(u' ');
    const auto stopGateway = [&] {
        QProcess stop;
        stop.start(u"/bin/bash"_s, {script, u"stop"_s, cluster});
        stop.waitForFinished(60000);
    };
    if (fields.size() != 3) {
        stopGateway();
        return 1;
    }
    const std::string endpoint = fields[0].toStdString();
    qputenv("S3_ENDPOINT", fields[0].toUtf8());
    qputenv("S3_ACCESS", fields[1].toUtf8());
    qputenv("S3_SECRET", fields[2].toUtf8());
    // curl reads the credentials from a file of the owner's only, never from its command line.
    const QString config = dir.filePath(u"curl.conf"_s);
    {
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.write((u"user = \"%1:%2\"\naws-sigv4 = \"aws:amz:us-east-1:s3\"\n"_s.arg(fields[1], fields[2]))
                    .toUtf8());
    }
    const std::string conf = config.toStdString();
    const std::string bucket = "bench";
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    runChild({"curl", "-sS", "-f", "-K", conf, "-X", "PUT", "-H", "x-amz-content-sha256: " + empty,
        endpoint + "/" + bucket});

    const QString small = dir.filePath(u"small.bin"_s);
    const QString source = dir.filePath(u"source.bin"_s);
    std::printf(
        "writing a %lld MiB source file in %s ...\n", static_cast<long long>(mib), qPrintable(dir.path()));
    if (!bench::writeNoiseFile(source, mib) || !bench::writeNoiseFile(small, 80)) {
        stopGateway();
        return 1;
    }
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string src = source.toStdString();
    // The same checks in one request: both digests, a signed PUT with them, a HEAD.
    const std::string curlScript
        = "set -e; sha=$(sha256sum \"$1\" | cut -d' ' -f1); "
          "md5=$(openssl dgst -md5 -binary \"$1\" | base64); "
          "curl -sS -f -K \"$2\" -o /dev/null -T \"$1\" -H \"x-amz-content-sha256: $sha\" "
          "-H \"Content-MD5: $md5\" \"$3\"; "
          "curl -sS -f -K \"$2\" -o /dev/null -I -H \"x-amz-content-sha256: "
        + empty + "\" \"$3\"";

    const ChildResult smallRun = runChild({self, "--client-child", bucket, "small.bin", small.toStdString()});
    std::vector<ChildResult> ours, theirs;
    std::vector<double> loads;
    bool ok = smallRun.ok;
    for (int run = 0; run < runs && ok; ++run) {
        loads.push_back(bench::load());
        const auto client = [&] {
            ours.push_back(runChild({self, "--client-child", bucket, "client.bin", src}));
        };
        const auto curl = [&] {
            theirs.push_back(runChild(
                {"bash", "-c", curlScript, "curl-put", src, conf, endpoint + "/" + bucket + "/curl.bin"}));
        };
        if (run % 2 == 0) {
            curl();
            client();
        } else {
            client();
            curl();
        }
        ok = ours.back().ok && theirs.back().ok;
    }
    stopGateway();
    if (!ok) {
        std::fprintf(stderr, "an upload failed\n");
        return 1;
    }
    bench::Ratios pairs;
    long peak = smallRun.maxRssKiB;
    const double mibs = static_cast<double>(mib);
    std::printf("\n%lld MiB, %d alternated pairs, loopback, %s; %s:\n", static_cast<long long>(mib), runs,
        qPrintable(base), bench::cores().c_str());
    std::printf("each run, client/curl MiB/s:");
    for (size_t i = 0; i < ours.size(); ++i) {
        pairs.add(theirs[i].seconds, ours[i].seconds, loads[i]);
        peak = std::max(peak, ours[i].maxRssKiB);
        std::printf(" %.0f/%.0f", mibs / ours[i].seconds, mibs / theirs[i].seconds);
    }
    std::printf("\npairs, the client's throughput over curl's: %s\n", pairs.summary().c_str());
    std::printf("client peak RSS: %.1f MiB at 80 MiB, %.1f MiB at %lld MiB %s\n", smallRun.maxRssKiB / 1024.0,
        ours.empty() ? 0.0 : ours.front().maxRssKiB / 1024.0, static_cast<long long>(mib),
        peak < 64 * 1024 ? "(under 64 MiB)" : "(64 MiB or more)");
    return 0;
}
