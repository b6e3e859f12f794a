// SetRegionalFormat on large export XML files with a UI definition file of a real client's
// size, side by side with a plain pugixml load and save of the same file.
//
//   build/bench/bench_regional_format [--sizes 25,50,100] [--runs N] [--dir /dev/shm]
//                                    (MiB; default 5 runs)
//
// What it measures: both sides in this process, the same file read and written, in pairs
// whose order alternates. Prints, per size, the median, min and max of the pairs' ratios
// (target: at most 3) with the cores and the load seen, and the median time per MiB, which
// stays flat when the formatting is linear in the file's size. The files lie on tmpfs
// (--dir); the user's locale is German, so every number and date attribute the definitions
// type is rewritten.

#include "BenchReport.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "session/ui/clsExport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kObjectTypes = 240; // object types of the UI definitions
constexpr int kAttributes = 60; // attributes per object type
constexpr int kLinkTypes = 8; // link types per object type
constexpr int kLinkAttributes = 10;
constexpr int kExportTypes = 24; // object types the export uses

const char* const kUiTypes[] = {"text", "text", "text", "double", "long", "date", "text", "double"};

std::string typeName(int i)
{
    return "OBJ" + std::to_string(i);
}

// The UI definitions of a large client: every object type with its attributes and link
// definitions; their UI types repeat in a fixed pattern.
void writeUiDef(const QString& path, const QString& metaData)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UI_DEF>\n";
    std::string meta = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaData>\n";
    for (int t = 0; t < kObjectTypes; ++t) {
        const std::string type = typeName(t);
        xml += "  <OBJ ID=\"" + type + "\">\n    <ATTRS>\n";
        meta += "  <ObjectType name=\"" + type + "\">\n";
        for (int a = 0; a < kAttributes; ++a) {
            const std::string id = type + ".A" + std::to_string(a);
            xml += "      <ATTR ID=\"" + id + "\" UI_T=\"" + kUiTypes[a % 8] + "\" LABEL=\"Attribute "
                + std::to_string(a) + "\" WIDTH=\"12\" VISIBLE=\"1\"/>\n";
            meta += "    <Field logical=\"A" + std::to_string(a) + "\" physical=\"F" + std::to_string(a)
                + "\"/>\n";
        }
        xml += "    </ATTRS>\n    <LINKS>\n";
        for (int l = 0; l < kLinkTypes; ++l) {
            const std::string link = "L" + std::to_string(l);
            xml += "      <LINK_DEF ID=\"" + link + "\" TITLE=\"Link " + std::to_string(l)
                + "\">\n        <ATTRS>\n";
            meta += "    <Link name=\"" + link + "\" title=\"Link " + std::to_string(l) + "\"/>\n";
            for (int a = 0; a < kLinkAttributes; ++a)
                xml += "          <ATTR ID=\"" + link + ".A" + std::to_string(a) + "\" UI_T=\""
                    + kUiTypes[(a + 3) % 8] + "\" LABEL=\"Link attribute\"/>\n";
            xml += "        </ATTRS>\n      </LINK_DEF>\n";
        }
        xml += "    </LINKS>\n  </OBJ>\n";
        meta += "  </ObjectType>\n";
    }
    xml += "</UI_DEF>\n";
    meta += "</MetaData>\n";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(xml.data(), static_cast<qint64>(xml.size()));
    QFile m(metaData);
    m.open(QIODevice::WriteOnly);
    m.write(meta.data(), static_cast<qint64>(meta.size()));
}

// An export as the server writes it: root elements with object elements, link elements
// below them and objects below those, attributes holding texts, numbers and dates.
void writeExport(const QString& path, qint64 bytes)
{
    std::mt19937 random(7);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexaExport package=\"Bench\">\n";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    const auto value = [&](int attribute) -> std::string {
        switch (kUiTypes[attribute % 8][0]) {
        case 'd':
            if (kUiTypes[attribute % 8][1] == 'o')
                return std::to_string(random() % 100000) + "." + std::to_string(random() % 1000);
            return "0" + std::to_string(1 + random() % 9) + "/1" + std::to_string(random() % 10) + "/20"
                + std::to_string(10 + random() % 20);
        case 'l':
            return std::to_string(random() % 10000000);
        default:
            return "Text value " + std::to_string(random() % 100000);
        }
    };
    const auto object = [&](int type, int indent) {
        const std::string t = typeName(type);
        std::string e = std::string(indent, ' ') + "<" + t;
        for (int a = 0; a < 12; ++a)
            e += " " + t + ".A" + std::to_string(a) + "=\"" + value(a) + "\"";
        return e;
    };
    qint64 written = 0;
    int n = 0;
    while (written < bytes) {
        const int top = n++ % kExportTypes;
        std::string e = "  <Root_Element>\n" + object(top, 4) + ">\n";
        for (int l = 0; l < 3; ++l) {
            const std::string link = "L" + std::to_string(l);
            e += "      <" + link;
            for (int a = 0; a < 4; ++a)
                e += " " + link + ".A" + std::to_string(a) + "=\"" + value(a + 3) + "\"";
            e += ">\n" + object((top + l + 1) % kExportTypes, 8) + "/>\n      </" + link + ">\n";
        }
        e += "    </" + typeName(top) + ">\n  </Root_Element>\n";
        out += e;
        if (out.size() > (4u << 20)) {
            f.write(out.data(), static_cast<qint64>(out.size()));
            written += static_cast<qint64>(out.size());
            out.clear();
        }
    }
    out += "</VexaExport>\n";
    f.write(out.data(), static_cast<qint64>(out.size()));
}

double seconds(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes{25, 50, 100};
    int runs = 5;
    QString base = QFileInfo(u"/dev/shm"_s).isDir() ? u"/dev/shm"_s : QDir::tempPath();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sizes") == 0) {
            sizes.clear();
            for (const QString& s : QString::fromLocal8Bit(argv[i + 1]).split(u','))
                sizes.push_back(s.toInt());
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--dir") == 0) {
            base = QString::fromLocal8Bit(argv[i + 1]);
        }
    }

    QTemporaryDir dir(base + u"/bench_regional_format-XXXXXX"_s);
    const QString client = dir.filePath(u"client"_s);
    const QString host = dir.filePath(u"host"_s);
    QDir().mkpath(client + u"/config/download"_s);
    QDir().mkpath(host);
    QDir().mkpath(dir.filePath(u"appdata/DEDAZOR"_s));
    writeUiDef(client + u"/config/download/ui_def.xml"_s, host + u"/MetaData.xml"_s);
    QFile connection(host + u"/Connection.xml"_s);
    connection.open(QIODevice::WriteOnly);
    connection.write(
        "<Connection><Subscribers><Subscriber key=\"PS\"/></Subscribers><ConnectionDetails>"
        "<UserName>bench</UserName><FullName>Bench</FullName><Project>P</Project></ConnectionDetails>"
        "<ConfigDetails/></Connection>");
    connection.close();
    qputenv("VELM_CLIENT_RESOURCE_HOME", client.toUtf8());
    qputenv("VEXA_HOST_DIR", (host + u'/').toUtf8());
    qputenv("APPDATA", dir.filePath(u"appdata"_s).toUtf8());
    vexa::registerCoreComponents();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto session = vexa::clsExport::create();

    std::printf("UI definitions: %lld KiB, %d object types with %d attributes and %d link types each\n",
        QFileInfo(client + u"/config/download/ui_def.xml"_s).size() / 1024, kObjectTypes, kAttributes,
        kLinkTypes);
    std::printf(
        "%s, load %.2f; medians of %d alternated pairs\n", bench::cores().c_str(), bench::load(), runs);
    std::printf("%8s %12s %14s %16s %16s  %s\n", "MiB", "pugixml s", "regional s", "pugixml s/MiB",
        "regional s/MiB", "ratio regional/pugixml");
    bool ok = true;
    for (const int mib : sizes) {
        const QString source = dir.filePath(u"Export.xml"_s);
        const QString plain = dir.filePath(u"plain.xml"_s);
        const QString target = dir.filePath(u"Formated.xml"_s);
        writeExport(source, qint64(mib) << 20);
        const double actual = double(QFileInfo(source).size()) / (1 << 20);
        std::vector<double> plainTimes;
        std::vector<double> regionalTimes;
        bench::Ratios pairs;
        for (int r = 0; r < runs; ++r) {
            const double loadSeen = bench::load();
            const auto runPlain = [&] {
                plainTimes.push_back(seconds([&] {
                    pugi::xml_document doc;
                    doc.load_file(QFile::encodeName(source).constData());
                    doc.save_file(QFile::encodeName(plain).constData());
                }));
            };
            const auto runRegional = [&] {
                QFile::remove(target);
                regionalTimes.push_back(seconds([&] { session->SetRegionalFormat(source, target); }));
            };
            if (r % 2 == 0) {
                runPlain();
                runRegional();
            } else {
                runRegional();
                runPlain();
            }
            pairs.add(regionalTimes.back(), plainTimes.back(), loadSeen);
        }
        const double medianPlain = bench::median(plainTimes);
        const double medianRegional = bench::median(regionalTimes);
        // Spot check: the first root's first double attribute is now in the German form.
        pugi::xml_document check;
        check.load_file(QFile::encodeName(target).constData());
        const std::string first
            = check.select_node("//Root_Element/*/@*[contains(name(), '.A3')]").attribute().value();
        ok = ok && first.find(',') != std::string::npos;
        std::printf("%8.1f %12.3f %14.3f %16.4f %16.4f  %s %s\n", actual, medianPlain, medianRegional,
            medianPlain / actual, medianRegional / actual, pairs.summary().c_str(),
            pairs.med() <= 3.0 ? "(ok)" : "(over 3)");
        QFile::remove(plain);
        QFile::remove(target);
    }
    if (!ok) {
        std::fprintf(stderr, "the formatted file does not hold the regional forms\n");
        return 1;
    }
    return 0;
}
