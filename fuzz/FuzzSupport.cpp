/*
 * Prepares the process that the fuzz targets run in and gives them scratch files, fixtures and an
 * aborting check. initialize() has to come first: until it has filled the pointer behind
 * scratch(), scratchDir() has nothing to dereference, and writeScratch() builds its paths on
 * scratchDir(). Repeated calls of initialize() change nothing, since each step tests whether it
 * was done.
 */
#include "FuzzTarget.h"

#include "components/Registrations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace vexa::fuzz {

namespace {

std::unique_ptr<QTemporaryDir>& scratch()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

} // namespace

void initialize()
{
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these must
    // outlive this call.
    static int argc = 1;
    static char name[] = "vexa-fuzz";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    static bool registered = false;
    if (!registered) {
        registerHostComponents();
        registerExportXmlComponent();
        registerExportExcelComponent();
        registerHttpAdapter();
        registerFtpClient();
        registered = true;
    }
    if (!scratch()) {
        scratch() = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/vexa-fuzz-XXXXXX"_s);
        check(scratch()->isValid(), "the scratch folder cannot be made");
        // libFuzzer ends with exit(): the folder goes with the process.
        std::atexit([] { scratch().reset(); });
    }
}

QString scratchDir()
{
    return scratch()->path();
}

QString writeScratch(const QString& name, const QByteArray& bytes)
{
    const QString path = scratchDir() + u'/' + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "a scratch file cannot be written");
    check(file.write(bytes) == bytes.size(), "a scratch file cannot be written");
    return path;
}

QByteArray fixture(const QString& relative)
{
    QFile file(QStringLiteral(VEXA_SOURCE_DIR "/tests/data/") + relative);
    check(file.open(QIODevice::ReadOnly), "a fixture of the tests is missing");
    return file.readAll();
}

void check(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz target: broken promise: %s\n", what);
    // abort() runs no atexit handlers, so after a broken promise the scratch folder stays on disk.
    std::abort();
}

} // namespace vexa::fuzz
