// fuzz_replay: every fuzz target over its seeds and over the reproducers of past faults,
// without libFuzzer, so that ctest replays them with the usual compiler.
//
//   fuzz_replay [--reproducers DIR] [TARGET...]
//
// Seeds are the files that fuzz/seeds.txt names for a target (fixtures of the tests) and
// the files of fuzz/corpus/TARGET/; reproducers are the files of DIR/TARGET/. A target
// without a single seed, or a reproducer folder of no target, is an error.

#include "FuzzTarget.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <map>
#include <string>

using namespace Qt::StringLiterals;

namespace vexa::fuzz {

namespace {

// The map is built on first use, because the static Registration objects of the target files fill
// it before main(), in an order between files that is not fixed.
std::map<std::string, Entry>& targets()
{
    static std::map<std::string, Entry> table;
    return table;
}

const QString kSourceDir = QStringLiteral(VEXA_SOURCE_DIR);

// The files a seeds.txt pattern names: a path relative to the source folder whose last
// segment may hold * and ?.
QStringList filesOf(const QString& pattern)
{
    const QString full = kSourceDir + u'/' + pattern;
    const qsizetype slash = full.lastIndexOf(u'/');
    QDir dir(full.left(slash));
    QStringList files;
    for (const QString& name : dir.entryList({full.mid(slash + 1)}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

// Collects the seed files by target name, first those of seeds.txt, then those of the corpus
// folders. A fault in seeds.txt ends the program at once with code 2, while main() counts other
// failures and ends with 1.
std::map<std::string, QStringList> seeds()
{
    std::map<std::string, QStringList> result;
    QFile list(kSourceDir + u"/fuzz/seeds.txt"_s);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "fuzz_replay: fuzz/seeds.txt cannot be read\n");
        std::exit(2);
    }
    QTextStream in(&list);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Blanks separate the two fields, so a pattern that itself holds a blank gives three parts
        // and is refused.
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        if (parts.size() != 2) {
            std::fprintf(
                stderr, "fuzz_replay: fuzz/seeds.txt: not \"TARGET PATTERN\": %s\n", qPrintable(line));
            std::exit(2);
        }
        const QStringList files = filesOf(parts.at(1));
        // A pattern without a match is fatal, so a moved or renamed fixture cannot quietly shrink
        // the set of inputs.
        if (files.isEmpty()) {
            std::fprintf(stderr, "fuzz_replay: fuzz/seeds.txt: %s names no file\n", qPrintable(parts.at(1)));
            std::exit(2);
        }
        // Several lines may name the same target; their files are appended to one list.
        result[parts.at(0).toStdString()] << files;
    }
    const QDir corpora(kSourceDir + u"/fuzz/corpus"_s);
    for (const QString& target : corpora.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir corpus(corpora.filePath(target));
        for (const QString& file : corpus.entryList(QDir::Files, QDir::Name))
            result[target.toStdString()] << corpus.filePath(file);
    }
    return result;
}

// Returns 1 only for a file that cannot be opened, so main() can add the result to its failures.
// The value of the entry is ignored, because a broken promise aborts the process instead of
// returning.
int replay(Entry entry, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fuzz_replay: %s cannot be read\n", qPrintable(path));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    std::fprintf(stderr, "  %s (%lld bytes)\n", qPrintable(path), static_cast<long long>(bytes.size()));
    // The path is written out before the entry runs, so after an abort the last path printed names
    // the input at fault.
    std::fflush(stderr);
    entry(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    return 0;
}

} // namespace

Registration::Registration(const char* name, Entry entry)
{
    // A second registration under the same name replaces the first.
    targets()[name] = entry;
}

} // namespace vexa::fuzz

int main(int argc, char** argv)
{
    using namespace vexa::fuzz;
    QString reproducers;
    QStringList chosen;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == u"--reproducers"_s && i + 1 < argc)
            reproducers = QString::fromLocal8Bit(argv[++i]);
        else
            chosen << arg;
    }
    // The entries may write scratch files and create components, so this has to precede the first
    // replay.
    initialize();
    const auto seedFiles = seeds();
    int failures = 0;
    // Unknown names are looked for in all seeds, even when the command line picks a few targets.
    // They count as failures but do not stop the replay.
    for (const auto& [name, files] : seedFiles)
        if (!targets().count(name)) {
            std::fprintf(stderr, "fuzz_replay: seeds for the unknown target %s\n", name.c_str());
            ++failures;
        }
    if (!reproducers.isEmpty())
        for (const QString& dir : QDir(reproducers).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (!targets().count(dir.toStdString())) {
                std::fprintf(stderr, "fuzz_replay: reproducers for the unknown target %s\n", qPrintable(dir));
                ++failures;
            }
    for (const auto& [name, entry] : targets()) {
        const QString target = QString::fromStdString(name);
        if (!chosen.isEmpty() && !chosen.contains(target))
            continue;
        // seedFiles is const, so operator[] is not available and the lookup asks for the name
        // first. A target without seeds is counted as one failure, yet its reproducers still run
        // below.
        QStringList files = seedFiles.count(name) ? seedFiles.at(name) : QStringList();
        if (files.isEmpty()) {
            std::fprintf(stderr, "fuzz_replay: the target %s has no seeds\n", name.c_str());
            ++failures;
        }
        if (!reproducers.isEmpty()) {
            // A target without a reproducer folder is normal: entryList() is then empty and adds
            // no input.
            QDir dir(reproducers + u'/' + target);
            for (const QString& file : dir.entryList(QDir::Files, QDir::Name))
                files << dir.filePath(file);
        }
        QElapsedTimer timer;
        timer.start();
        std::fprintf(stderr, "%s:\n", name.c_str());
        for (const QString& file : files)
            failures += replay(entry, file);
        std::printf("%s: %lld inputs in %lld ms\n", name.c_str(), static_cast<long long>(files.size()),
            static_cast<long long>(timer.elapsed()));
    }
    return failures == 0 ? 0 : 1;
}
