/*
 * Prepares a build, runs it and reads back what it left. The constructor lays out resources,
 * workspace and folders; a test then calls open(), deliverTo() and build() in that order, because
 * the last two work through the wizard and session pointers that open() sets. Calls to the export
 * component pass through ObservedExportXml, which shares a Log with the fixture, so a test can
 * read the names asked for or act in the middle of a build. Afterwards the readers turn archives,
 * workbooks, messages and leftover folders into plain values to compare.
 */
#pragma once

// The whole road of a package build, all real: a wizard opened on the host folder of a
// session fixture, the reference server in-process with the store of
// tests/data/build/server (plus a few MiB of noise written at run time as large.bin), the
// host's UI definitions of the demo, a folder recipient whose folder receives the
// delivered archive, and readers for the archive and the workbook inside it.

#include "components/ClassNames.h"
#include "components/Registry.h"
#include "components/SiblingComponents.h"
#include "components/TransferComponents.h"
#include "components/sibling/ExportXmlClient.h"
#include "components/transfer/HttpAdapter.h"
#include "distribution/DistributionFixture.h"
#include "session/ui/clsExport.h"
#include "support/SessionFixture.h"
#include "wizard/frmExport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <zip.h>

#include <functional>
#include <map>
#include <memory>
#include <random>

namespace vexa::test {

using namespace Qt::StringLiterals;

// An archive as libzip reads it back: entry names (UTF-8 flagged where needed, since the
// names are read strictly) with their contents.
struct ArchiveEntries {
    // Tells an archive that could not be opened from an empty one; both leave the map empty.
    bool opened = false;
    // Keyed by name, so of two entries with the same name the one with the higher index stays.
    std::map<QString, QByteArray> files;
};

inline ArchiveEntries readArchive(const QString& path)
{
    ArchiveEntries result;
    int error = 0;
    // With ZIP_CHECKCONS an archive whose headers contradict each other fails to open, so "opened"
    // covers more than the file being there.
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip)
        return result;
    result.opened = true;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
        // Strict decoding takes a name without the UTF-8 flag as CP437: an unflagged "ä" (bytes C3
        // A4) comes back as "├ñ", and a lookup by the right name misses it.
        const QString name
            = QString::fromUtf8(zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT));
        QByteArray data(static_cast<qsizetype>(st.size), '\0');
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        const zip_int64_t n = file ? zip_fread(file, data.data(), st.size) : -1;
        if (file)
            zip_fclose(file);
        // An entry that cannot be opened (n is -1) or is read short keeps its name but gets a
        // marker as content, so a comparison of contents fails instead of the entry vanishing.
        if (n != static_cast<zip_int64_t>(st.size))
            data = "<unreadable>";
        result.files[name] = data;
    }
    zip_close(zip);
    return result;
}

// Every cell text of every sheet of an xlsx workbook given as bytes.
inline QStringList workbookCells(const QByteArray& xlsx)
{
    QStringList cells;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller, so the bytes must outlive the open archive.
    zip_source_t* source
        = zip_source_buffer_create(xlsx.constData(), static_cast<zip_uint64_t>(xlsx.size()), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
        // The source is still the caller's only when opening failed; a successful
        // zip_open_from_source() takes it over, and zip_close() releases it.
        if (source)
            zip_source_free(source);
        return cells;
    }
    // Gives an empty array for a part that is not there. The shared strings are optional for that
    // reason, and the sheet loop ends on it.
    const auto entry = [&](const char* name) {
        QByteArray data;
        zip_stat_t st;
        if (zip_stat(zip, name, 0, &st) != 0)
            return data;
        data.resize(static_cast<qsizetype>(st.size));
        zip_file_t* f = zip_fopen(zip, name, 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        return data;
    };
    QStringList shared;
    if (const QByteArray sst = entry("xl/sharedStrings.xml"); !sst.isEmpty()) {
        pugi::xml_document doc;
        doc.load_buffer(sst.constData(), size_t(sst.size()));
        // Each si adds one string, even an empty one when it has no direct t child, so positions
        // in the list stay equal to the indexes the cells use.
        for (const pugi::xpath_node& si : doc.select_nodes("//*[local-name()='si']"))
            shared << QString::fromUtf8(si.node().child_value("t"));
    }
    // Sheets are tried by number from 1 up to the first gap: with sheet1, sheet2 and sheet4
    // present, sheet4 is not read.
    for (int sheet = 1;; ++sheet) {
        const QByteArray xml = entry(("xl/worksheets/sheet" + std::to_string(sheet) + ".xml").c_str());
        if (xml.isEmpty())
            break;
        pugi::xml_document doc;
        doc.load_buffer(xml.constData(), size_t(xml.size()));
        for (const pugi::xpath_node& c : doc.select_nodes("//*[local-name()='c']")) {
            // The type decides where the text is: inlineStr holds it in is/t, s holds an index
            // into the shared strings (a v of 2 means the third one, an index out of range gives
            // an empty text), and other cells give v as stored. Cells without a value add an empty
            // text.
            const QString type = QString::fromUtf8(c.node().attribute("t").value());
            if (type == u"inlineStr"_s)
                cells << QString::fromUtf8(c.node().child("is").child_value("t"));
            else if (type == u"s"_s)
                cells << shared.value(QString::fromUtf8(c.node().child_value("v")).toInt());
            else
                cells << QString::fromUtf8(c.node().child_value("v"));
        }
    }
    zip_close(zip);
    return cells;
}

// IclsMain of the real client, with a look at the calls on their way and a chance to act
// between the request and what follows.
class ObservedExportXml final : public VexaExportXml::IclsMain {
public:
    struct Log {
        // In the order of the calls, repeats included.
        QStringList packageExistsNames;
        // May stay empty. It gets the folder name that the request has filled in.
        std::function<void(const QString& serverFolder)> afterRequest;
    };
    explicit ObservedExportXml(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
    }
    QStringList IGetSetups() override { return m_real.IGetSetups(); }
    KeyedList IGetSetupData(QString& setupName) override { return m_real.IGetSetupData(setupName); }
    bool IPackageExists(const QString& packageName, QString& userName) override
    {
        m_log->packageExistsNames << packageName;
        return m_real.IPackageExists(packageName, userName);
    }
    KeyedList IGetExportRequest(const QString& reserved, const QString& packageName, const QString& setupName,
        const QString& spaceType, const QString& objectType, const QString& effectiveDate,
        const Table& objects, const KeyedList& formats, const QString& requestXml, const KeyedList& fileTypes,
        QString& serverFolder) override
    {
        // The answer is held back while the hook runs, so the hook can change things on the server
        // before the caller goes on with these datasets. If the request throws, the hook is not
        // reached.
        KeyedList datasets = m_real.IGetExportRequest(reserved, packageName, setupName, spaceType, objectType,
            effectiveDate, objects, formats, requestXml, fileTypes, serverFolder);
        if (m_log->afterRequest)
            m_log->afterRequest(serverFolder);
        return datasets;
    }
    KeyedList IGetLocationRequest(QString& locationsXml) override
    {
        return m_real.IGetLocationRequest(locationsXml);
    }

private:
    std::shared_ptr<Log> m_log;
    ExportXmlClient m_real;
};

class PackageBuildFixture : public ::testing::Test {
protected:
    // Static, because the initialiser list calls it before the fixture member exists.
    static SessionFixture::Options options()
    {
        SessionFixture::Options o;
        o.serverData = dataFile(u"build/server"_s);
        return o;
    }

    PackageBuildFixture()
        : fixture(options())
        , resourceHome("VELM_CLIENT_RESOURCE_HOME", fixture.dir.file(u"client"_s))
        , exportXml(classname::ExportXml, [log = log] { return std::make_unique<ObservedExportXml>(log); })
    {
        // QFile::copy() does not create missing folders and would only return false.
        QDir().mkpath(fixture.dir.file(u"client/config/download"_s));
        QFile::copy(QString::fromUtf8(VEXA_SOURCE_DIR) + u"/demo/download/ui_def.xml"_s,
            fixture.dir.file(u"client/config/download/ui_def.xml"_s));
        // 3 << 20 is 3,145,728 bytes, or 3 MiB.
        writeLargeDataset(3 << 20);
        fixture.writeWorkspace(workspace({u"ASM-100"_s}));
        delivery = fixture.dir.mkdir(u"delivered"_s);
        userFiles = fixture.dir.mkdir(u"user files"_s);
    }

    // A list workspace of items: the first number selected, all of them as its roots.
    static QByteArray workspace(const QStringList& numbers)
    {
        // The number is escaped, so one with "&" or "<" still gives well-formed XML.
        const auto row = [](const QString& number) {
            return "<Row><Cell>" + modGlobal::EncodeXmlText(number).toUtf8() + "</Cell><Cell>x</Cell></Row>";
        };
        const QByteArray header = "<Row><Cell>ITEM_ID</Cell><Cell>NAME</Cell></Row>";
        QByteArray all;
        for (const QString& n : numbers)
            all += row(n);
        // For the numbers A and B, SelectedObjects holds the header and A, AllObjects the header,
        // A and B. The list must not be empty, since first() needs an element.
        return "<ActiveWorkspace><SpaceType>LIST</SpaceType><ObjectType>ITEM</ObjectType>"
               "<EffectiveDate></EffectiveDate><VisibleTabs><Tab>ATTRIBUTES</Tab></VisibleTabs>"
               "<SelectedObjects>"
            + header + row(numbers.first()) + "</SelectedObjects><AllObjects>" + header + all
            + "</AllObjects></ActiveWorkspace>";
    }

    void writeLargeDataset(qsizetype bytes)
    {
        QByteArray noise(bytes, Qt::Uninitialized);
        // The fixed seed gives the same bytes on each run, and random bytes hardly compress, so
        // the dataset stays large inside an archive too. The loop fills whole groups of 8, so the
        // size should be a multiple of 8.
        std::mt19937_64 random(42);
        for (qsizetype i = 0; i + 8 <= noise.size(); i += 8) {
            const quint64 v = random();
            std::memcpy(noise.data() + i, &v, 8);
        }
        QFile f(fixture.server->dataPath(u"store/vault/large.bin"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(noise);
    }

    // Opens the wizard; the build then runs through it.
    void open(const QString& mode = u"SELECTED"_s)
    {
        wizard = fixture.showExport(mode);
        // ASSERT macros need a function that returns void, and they leave only this function, not
        // the test that called it.
        ASSERT_TRUE(wizard);
        session = wizard->m_objExport;
    }

    void deliverTo(const QString& folder)
    {
        NestedList recipients;
        recipients.append(entry(test::folder(u"Archive share"_s, folder)));
        session->setColRecipients(recipients);
    }

    QString attachFile(const QString& name, const QByteArray& content)
    {
        const QString path = QDir(userFiles).filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    // The build as the wizard's Finish runs it, with the wizard's own controls.
    QString build(const QString& packageName)
    {
        // The field and the argument get the same name, as they would have after typing it in the
        // wizard.
        wizard->txtPackageName->setText(packageName);
        return session->PerformExport(packageName, wizard->cboSetup->currentText(), wizard->chkFormat,
            QString(), *wizard->FlexFileTypes);
    }

    // The export folders the server has made, "exports/<n>-<name>".
    QStringList serverExports() const
    {
        // Sorted as text, so "10-a" comes before "9-a".
        QStringList found;
        for (const QString& name :
            QDir(fixture.server->transferPath(u"exports"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            found << u"exports/"_s + name;
        return found;
    }

    // The runs' working folders left in the export directory's temp folder.
    QStringList runFolders() const
    {
        // A missing temp folder gives an empty list, just as one without matching folders does.
        return QDir(fixture.exportDir() + u"temp"_s)
            .entryList({u"ExportedPackage*"_s}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    }

    QStringList shownTexts() const
    {
        QStringList texts;
        for (const auto& s : fixture.seams.box->shown)
            texts << s.text;
        return texts;
    }

    // Members are built in this order: log before the factory that captures it, fixture before the
    // two members that depend on its folders or replace parts of the environment. Destruction runs
    // backwards, so the overrides end while the fixture still stands.
    std::shared_ptr<ObservedExportXml::Log> log = std::make_shared<ObservedExportXml::Log>();
    SessionFixture fixture;
    ScopedEnv resourceHome;
    ScopedComponent exportXml;
    // Turns null by itself when Qt destroys the wizard.
    QPointer<frmExport> wizard;
    // Null until open(); shared, so it outlives the wizard if that goes first.
    std::shared_ptr<clsExport> session;
    QString delivery;
    QString userFiles;
};

} // namespace vexa::test
