// An answer of the export service, as each operation of its client reads it. The HTTP
// adapter is replaced by one that answers the input; the host's connection names a server.
#include "FuzzTarget.h"

#include "components/ClassNames.h"
#include "components/Registry.h"
#include "components/SiblingComponents.h"
#include "components/TransferComponents.h"
#include "foundation/VexaError.h"
#include "foundation/modGlobal.h"

using namespace Qt::StringLiterals;

namespace {

// Carries the input to the adapter, which the registry's factory makes without arguments. It has
// to be set before the client sends its first request.
QString g_answer;

// Takes the place of the network: PostInfo() reports number 0, an empty text and the input as
// answer, so the client goes on to read it. The other operations set status 1 and transfer
// nothing.
class AnsweringAdapter final : public vexa::DornHttpAdapter {
public:
    QString PostInfo(
        const QString&, quint16, const QString&, const QString&, qint32& outNumber, QString& outText) override
    {
        outNumber = 0;
        outText.clear();
        return g_answer;
    }
    void UploadFile(const QString&, quint16, const QString&, const QString&, const QString&, bool,
        qint32& status, QString&, QString&) override
    {
        status = 1;
    }
    void DownloadFile(const QString&, quint16, const QString&, const QString&, const QString&, bool,
        qint32& status, QString&, QString&) override
    {
        status = 1;
    }
    bool CreateFolder(
        const QString&, quint16, const QString&, const QString&, qint32& status, QString&) override
    {
        status = 1;
        return false;
    }
};

// Needs the scratch folder, and has to follow initialize(), which registers the regular HTTP
// adapter that the factory here replaces.
bool prepare()
{
    const QString host = vexa::fuzz::scratchDir() + u"/answer-host"_s;
    vexa::fuzz::writeScratch(
        u"answer-host/Connection.xml"_s, vexa::fuzz::fixture(u"components/host/Connection.xml"_s));
    qputenv("VEXA_HOST_DIR", host.toLocal8Bit());
    vexa::Registry::instance().registerFactory(
        vexa::classname::HttpAdapter, [] { return std::make_unique<AnsweringAdapter>(); });
    return true;
}

} // namespace

VEXA_FUZZ_TARGET(export_answer)
{
    // The static makes the preparation happen once, on the first input; later inputs only change
    // g_answer.
    static const bool prepared = prepare();
    vexa::fuzz::check(prepared, "the export client cannot be prepared");
    g_answer = vexa::fuzz::textOf(data, size);
    auto client = vexa::CreateObject<vexa::VexaExportXml::IclsMain>(vexa::classname::ExportXml);
    (void)client->IGetSetups();
    QString setup = u"Customer release"_s;
    (void)client->IGetSetupData(setup);
    QString user = u"akoch"_s;
    try {
        (void)client->IPackageExists(u"PKG-1"_s, user);
    } catch (const vexa::VexaError&) {
    }
    QString folder;
    const vexa::KeyedList datasets = client->IGetExportRequest(QString(), u"PKG-1"_s, setup, u"LIST"_s,
        u"ITEM"_s, u"01/01/2026"_s, std::nullopt, {}, QString(), {}, folder);
    // The list counts from 1. Each dataset name is reduced to its file name first, and a result
    // that is empty or stands for a folder, as \".\" and \"..\" do, breaks the promise.
    for (int i = 1; i <= datasets.count(); ++i) {
        const QString last = vexa::modGlobal::GetFileName(datasets.list(i).text(u"NAME"_s));
        vexa::fuzz::check(
            !last.isEmpty() && last != u"."_s && last != u".."_s, "a dataset that is no file name");
    }
    QString locations;
    try {
        (void)client->IGetLocationRequest(locations);
    } catch (const vexa::VexaError&) {
    }
    return 0;
}
