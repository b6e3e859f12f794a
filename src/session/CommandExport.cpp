/*
 * Carries out export orders and repeated deliveries from the command line and turns their outcome
 * into an exit status. runExportOrder checks the order and translates its formats, file types,
 * object numbers and targets into the request and recipient entries that PackageBuild takes; what
 * cannot be translated throws a Refusal before the build starts. runDeliverAgain takes the
 * recipients from the delivery record instead, hands them to deliverAgain and reads the record
 * again for the result. Both load the resource texts first, since refusals are worded from them.
 * Results go to out as text or JSON, progress and errors to err.
 */
#include "session/CommandExport.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "components/SiblingComponents.h"
#include "components/transfer/Netrc.h"
#include "components/transfer/S3Client.h"
#include "distribution/DeliveryRecord.h"
#include "distribution/RecipientCheck.h"
#include "distribution/RunRecorder.h"
#include "distribution/S3Recipient.h"
#include "distribution/clsDistribution.h"
#include "foundation/ProcessState.h"
#include "foundation/ResourceInstall.h"
#include "foundation/VexaError.h"
#include "foundation/clsXml.h"
#include "foundation/modApi.h"
#include "foundation/modEnvironment.h"
#include "foundation/modGlobal.h"
#include "foundation/modResources.h"
#include "session/PackageBuild.h"
#include "session/RecipientTexts.h"
#include "session/Workspace.h"
#include "trellis/clsCommToTrellisNet.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <map>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

using modGlobal::EncodeXmlText;

// Stands in the location part of entries that are not backed by a stored location, which are
// folders given by path and mail addresses.
const QString kEmptyLocation = u"<LOCATION></LOCATION>"_s;

// A failure before anything is built: said on err, the run ends with "nothing built".
struct Refusal {
    QString text;
};

QString exportDirectory()
{
    return modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s);
}

void loadTexts(const QString& exportDir)
{
    // The directory is joined to the file name as it stands, so it has to end in a separator. Path
    // and files are settled before LoadResources, and no resText may be relied on earlier.
    processState().resourceFilePath = exportDir + u"VexaExportResources.xml"_s;
    modResources::EnsureExportDirFiles(exportDir);
    modResources::LoadResources();
}

// The format entries as the wizard's five check boxes give them: the setup's choices,
// XML always, the spreadsheet as asked.
KeyedList formatsOf(const KeyedList& setup, const QStringList& asked)
{
    // The order of the keys is significant: key i belongs to entry i + 1 of the setup's Formats
    // list, which counts from 1.
    const QString keys[] = {u"CHK_XML"_s, u"CHK_EXCEL"_s, u"CHK_HTML"_s, u"CHK_PDX"_s, u"CHK_PDF"_s};
    const KeyedList offered = setup.isEmpty() ? KeyedList() : setup.list(u"Formats"_s);
    // "xml" is accepted but changes nothing, as XML is chosen anyway. The other formats can be
    // switched by the setup alone, so asking for them here is refused.
    for (const QString& format : asked)
        if (format != u"xml"_s && format != u"xlsx"_s)
            throw Refusal{resText(u"MSG_CLI_UNKNOWN_FORMAT"_s).arg(format)};
    KeyedList formats;
    for (int i = 0; i < 5; ++i) {
        const QString caption = resText(keys[i]);
        // The format is the three characters after the caption's last dot: a caption ending in
        // "(*.html)" gives "htm". Without a dot lastIndexOf returns -1, and the first three
        // characters are taken.
        const QString format = caption.mid(caption.lastIndexOf(u'.') + 1, 3);
        // The bounds check covers a setup with fewer than five formats or none at all; the missing
        // ones count as not chosen. Asking for "xml" alone switches the spreadsheet off even when
        // the setup has it on, while an empty request keeps the setup's choice.
        bool chosen = i < offered.count() && offered.list(i + 1).text(u"Value"_s) == u"true"_s;
        if (i == 0)
            chosen = true;
        else if (i == 1 && !asked.isEmpty())
            chosen = asked.contains(u"xlsx"_s);
        KeyedList entry;
        entry.add(format, u"Format"_s);
        entry.add(chosen ? u"True"_s : u"False"_s, u"Value"_s);
        formats.add(std::move(entry));
    }
    return formats;
}

KeyedList fileTypesOf(const KeyedList& setup, const QStringList& asked)
{
    const KeyedList offered = setup.isEmpty() ? KeyedList() : setup.list(u"FileTypes"_s);
    // "all" has this meaning when it is the single word asked for; next to other types it is
    // looked up like any type name.
    const bool all = asked == QStringList{u"all"_s};
    QStringList unknown = all ? QStringList() : asked;
    KeyedList types;
    for (int i = 1; i <= offered.count(); ++i) {
        const KeyedList& entry = offered.list(i);
        const QString type = entry.text(u"FileType"_s);
        bool chosen = entry.text(u"Value"_s) == u"true"_s;
        if (all)
            chosen = true;
        else if (!asked.isEmpty())
            chosen = asked.contains(type, Qt::CaseInsensitive);
        unknown.removeAll(type);
        KeyedList request;
        // The request spells the setup's "allFiles" as "*". The order is matched before this,
        // against the setup's spelling.
        request.add(type == u"allFiles"_s ? u"*"_s : type, u"FileType"_s);
        request.add(chosen ? u"True"_s : u"False"_s, u"Value"_s);
        types.add(std::move(request));
    }
    // With "all" the list of unknown types starts out empty, so nothing is refused then, even when
    // the setup offers no file types.
    if (!unknown.isEmpty())
        throw Refusal{resText(u"MSG_CLI_UNKNOWN_FILE_TYPE"_s).arg(unknown.join(u", "_s))};
    return types;
}

// The rows of the workspace's whole table whose number is asked for, under its header.
Table pickObjects(const QStringList& numbers)
{
    const auto workspace = CreateObject<velm::IActiveWorkspace>(classname::ActiveWorkspace);
    const Table all = workspace->arrAllObjects();
    // Row 0 is the header, so fewer than two rows means there is no object to pick from.
    if (!all || all->rows() < 2)
        throw Refusal{resText(u"MSG_NO_ITEMS"_s)};
    // Starting with row 0 keeps the header on top. The rows then follow in the order asked for,
    // not in table order: numbers 7, 3, 7 give the header, the row of 7 and the row of 3.
    QList<int> rows{0};
    for (const QString& number : numbers) {
        int found = -1;
        // The loop stops at the first match, so of several rows with the same number in column 0
        // the topmost is taken.
        for (int r = 1; r < all->rows() && found < 0; ++r)
            if (all->cell(r, 0) == number)
                found = r;
        if (found < 0)
            throw Refusal{resText(u"MSG_CLI_UNKNOWN_OBJECT"_s).arg(number)};
        if (!rows.contains(found))
            rows.append(found);
    }
    TableData picked(int(rows.size()), all->columns());
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < all->columns(); ++c)
            picked.setCell(r, c, all->cell(rows[r], c));
    return picked;
}

struct Notification {
    QString addresses;
    QString subject;
    QString link;
    QString message;
};

// Without addresses the four texts stay empty, which goes together with the "0" that
// locationRecipient passes in that case. Several addresses are joined by blanks, the separator by
// which clsMAPI::SplitAddresses takes them apart.
Notification notificationFor(const QStringList& addresses, const QString& location)
{
    if (addresses.isEmpty())
        return {};
    return {EncodeXmlText(addresses.join(u' ')), EncodeXmlText(recipientTexts::DefaultSubject()),
        EncodeXmlText(location), recipientTexts::DefaultNotificationBody(location)};
}

NestedList entryOf(const QString& fragment)
{
    clsXml xml;
    NestedList entry = xml.XmlToCollection(fragment);
    // An empty entry is refused here, so the callers can append the result without looking at it.
    if (entry.isEmpty())
        throw Refusal{resText(u"MSG_CLI_BAD_TARGET"_s).arg(fragment)};
    return entry;
}

NestedList locationRecipient(const QString& name, const QString& location, const QString& method,
    const QString& markup, const QStringList& notify)
{
    clsXml list;
    clsXml addresses;
    addresses.InitAddressList();
    const Notification n = notificationFor(notify, location);
    // The last four texts are the mail's address, subject, size and body, as mailRecipient fills
    // them. They stay empty here: a location gets the package itself and, when addresses were
    // given, a notification.
    return entryOf(list.BuildRecipientXml(name, location, notify.isEmpty() ? u"0"_s : u"1"_s, method,
        addresses.strXml, markup, u"Not_defined"_s, n.addresses, n.subject, n.link, n.message, QString(),
        QString(), QString(), QString()));
}

NestedList mailRecipient(const QString& address)
{
    clsXml list;
    clsXml addresses;
    addresses.InitAddressList();
    // The counterpart of locationRecipient: the four notification texts are empty and the mail
    // texts are filled. The addresses to notify are not passed in, so they have no effect on mail
    // targets.
    return entryOf(list.BuildRecipientXml(QString(), address, u"0"_s, u"SendToEmailMethod"_s,
        addresses.strXml, kEmptyLocation, u"Not_defined"_s, QString(), QString(), QString(), QString(),
        EncodeXmlText(address), EncodeXmlText(recipientTexts::DefaultSubject()),
        EncodeXmlText(recipientTexts::DefaultSize()), EncodeXmlText(recipientTexts::DefaultMessageBody())));
}

// Finds stored locations by their description. The list and its XML are fetched on the first
// lookup and kept, so an order without stored locations does not ask for them. Both have to come
// from the same call, because the index found in the list also selects the location in the XML.
class Locations {
public:
    NestedList recipient(const QString& name, const QStringList& notify)
    {
        const int i = find(name);
        const KeyedList& entry = m_list.list(i);
        const QString type = entry.text(u"Type"_s);
        // The fourth element of the entry holds the address fields; a shared folder is addressed
        // by "Path", the other types by "URL".
        const KeyedList& address = entry.list(4);
        const QString location = address.text(type == u"networkSharedDir"_s ? u"Path"_s : u"URL"_s);
        clsXml xml;
        if (type == u"s3"_s) {
            QString problem;
            // Empty markup signals failure, and the problem text then says what is wrong with the
            // location.
            const QString markup = s3recipient::entryMarkup(xml.GetLocationXml(m_xml, i), problem);
            if (markup.isEmpty())
                throw Refusal{resText(u"MSG_S3_LOCATION_UNUSABLE"_s).arg(name + u": "_s + problem)};
            return locationRecipient(QString(), location, s3recipient::UploadToS3Method, markup, notify);
        }
        // Matching by prefix also covers longer type names, such as "ftps". Types that match none
        // of the three prefixes are delivered by SaveMethod.
        const bool ftp = type.startsWith(u"ftp"_s, Qt::CaseInsensitive)
            || type.startsWith(u"tftp"_s, Qt::CaseInsensitive)
            || type.startsWith(u"sftp"_s, Qt::CaseInsensitive);
        return locationRecipient(QString(), location, ftp ? u"UploadToFtpMethod"_s : u"SaveMethod"_s,
            xml.GetLocationXml(m_xml, i), notify);
    }

    // The S3 location that --link-store names, checked before anything is built.
    LinkStore linkStore(const QString& name)
    {
        const int i = find(name);
        if (m_list.list(i).text(u"Type"_s) != u"s3"_s)
            throw Refusal{resText(u"MSG_CLI_NOT_S3_LOCATION"_s).arg(name)};
        clsXml xml;
        LinkStore store{name, xml.GetLocationXml(m_xml, i)};
        QString problem;
        // The parsed result is dropped; this call is there to refuse an unusable location now, and
        // the store keeps the XML.
        if (!transfer::parseS3Location(store.locationXml, problem))
            throw Refusal{resText(u"MSG_S3_LOCATION_UNUSABLE"_s).arg(name + u": "_s + problem)};
        return store;
    }

private:
    int find(const QString& name)
    {
        // Lists count from 1 and the first location with the description wins. An unknown name
        // throws, so a returned index is valid for both m_list and m_xml.
        if (!m_loaded) {
            m_loaded = true;
            const auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
            m_list = main->IGetLocationRequest(m_xml);
        }
        for (int i = 1; i <= m_list.count(); ++i)
            if (m_list.list(i).text(u"Desc"_s) == name)
                return i;
        throw Refusal{resText(u"MSG_CLI_UNKNOWN_LOCATION"_s).arg(name)};
    }

    bool m_loaded = false;
    QString m_xml;
    KeyedList m_list;
};

// The Trellis recipients of the order: the sender logs in once (the password from the
// netrc file), and each member is looked for in the sender's projects.
class TrellisMembers {
public:
    explicit TrellisMembers(const ExportOrder& order)
        : m_order(order)
    {
    }

    NestedList recipient(const QString& member)
    {
        if (!m_loggedIn)
            logIn();
        QStringList found;
        QString projectId;
        // The search goes through the whole project list even after a match, because a member
        // found in two projects is ambiguous and has to be refused with both names. The break
        // leaves the member loop only, so a project is counted once.
        for (int r = 0; r < m_projects->rows(); ++r) {
            const QString id = m_projects->cell(r, 1);
            QString error;
            const QString answer = m_trellis.SendRequest(m_server, m_port, clsCommToTrellisNet::ServicePath,
                m_trellis.BuildMembersRequest(m_order.trellisLogin, m_password, id), error);
            Table members;
            m_trellis.ParseMembersResponse(answer, members);
            for (int m = 0; members && m < members->rows(); ++m) {
                // The login in column 3 is trimmed on the server's side of the comparison and has
                // to match the target exactly, including case.
                if (members->cell(m, 3).trimmed() == member) {
                    found << m_projects->cell(r, 0);
                    projectId = id;
                    break;
                }
            }
        }
        if (found.isEmpty())
            throw Refusal{resText(u"MSG_CLI_TRELLIS_NO_MEMBER"_s).arg(member, m_server)};
        if (found.size() > 1)
            throw Refusal{resText(u"MSG_CLI_TRELLIS_AMBIGUOUS"_s).arg(member, found.join(u", "_s))};
        clsXml xml;
        // Exactly one project matched at this point, so projectId belongs to the single name in
        // found.
        return entryOf(xml.BuildTrellisRecipientXml(member, QString(), projectId, u"PostMethod"_s,
            u"TRELLIS"_s, m_server, QString::number(m_port), m_order.trellisLogin, m_password, projectId,
            m_exportPath));
    }

private:
    // Has to run before m_projects is used: it either throws or leaves a non-null project table
    // along with server, port and password.
    void logIn()
    {
        m_loggedIn = true;
        if (m_order.trellisServer.isEmpty() || m_order.trellisLogin.isEmpty())
            throw Refusal{resText(u"MSG_CLI_TRELLIS_NEEDS_LOGIN"_s)};
        // The last colon separates the port: "srv:8080" gives "srv" and 8080, "srv" alone gets
        // port 80. "srv:abc" fails the conversion and "srv:0" the range check, and both are
        // refused. The range check also makes the cast to quint16 lossless.
        const qsizetype colon = m_order.trellisServer.lastIndexOf(u':');
        m_server = colon > 0 ? m_order.trellisServer.left(colon) : m_order.trellisServer;
        bool ok = colon > 0;
        const int port = ok ? m_order.trellisServer.mid(colon + 1).toInt(&ok) : 80;
        if ((colon > 0 && !ok) || port < 1 || port > 65535)
            throw Refusal{resText(u"MSG_CLI_TRELLIS_NEEDS_LOGIN"_s)};
        m_port = quint16(port);
        QString problem;
        const QString host = QUrl(m_server.contains(u"://"_s) ? m_server : u"http://"_s + m_server).host();
        const std::optional<QString> password = transfer::netrcPassword(host, m_order.trellisLogin, problem);
        if (!password)
            throw Refusal{resText(u"MSG_CLI_TRELLIS_NO_PASSWORD"_s)
                              .arg(m_order.trellisLogin, host, transfer::netrcFile(), problem)
                              .trimmed()};
        m_password = *password;
        QString error;
        const QString answer = m_trellis.SendRequest(m_server, m_port, clsCommToTrellisNet::ServicePath,
            m_trellis.BuildLoginRequest(m_order.trellisLogin, m_password), error);
        // The failures are told apart in order: an empty answer means no connection, a text from
        // CheckResult means that the server refused the login, and an answer without a project
        // table leaves nowhere to look for members.
        if (answer.isEmpty())
            throw Refusal{resText(u"MSG_TRL_CONNECT_FAILED"_s)};
        const QString refused = m_trellis.CheckResult(answer);
        if (!refused.isEmpty())
            throw Refusal{resText(u"MSG_TRL_LOGIN_FAILED"_s) + u' ' + refused};
        if (!m_trellis.ParseLoginResponse(answer, m_projects, m_exportPath) || !m_projects)
            throw Refusal{resText(u"MSG_CLI_TRELLIS_NO_MEMBER"_s).arg(m_order.trellisLogin, m_server)};
    }

    const ExportOrder& m_order;
    clsCommToTrellisNet m_trellis;
    bool m_loggedIn = false;
    QString m_server;
    quint16 m_port = 0;
    QString m_password;
    Table m_projects;
    QString m_exportPath;
};

NestedList recipientsOf(const ExportOrder& order, Locations& locations)
{
    NestedList recipients;
    // Lives as long as the loop, so several trellis targets share one login. The locations come
    // from the caller instead, which uses the same list for the link store afterwards.
    TrellisMembers trellis(order);
    for (const QString& target : order.targets) {
        // The numbers given to mid() are the prefix lengths: 9 for "location:", 7 for "mailto:"
        // and 8 for "trellis:". A changed prefix needs its number changed too.
        if (target.startsWith(u"location:"_s)) {
            recipients.append(locations.recipient(target.mid(9), order.notify));
        } else if (target.startsWith(u"mailto:"_s)) {
            recipients.append(mailRecipient(target.mid(7)));
        } else if (target.startsWith(u"trellis:"_s)) {
            // A target without a known prefix has to be an absolute path to an existing folder; it
            // is not created here. Relative paths end up in the last branch and are refused.
            recipients.append(trellis.recipient(target.mid(8)));
        } else if (QDir::isAbsolutePath(target)) {
            if (!QFileInfo(target).isDir())
                throw Refusal{resText(u"MSG_DIR_NOT_EXISTS"_s) + u" ("_s + target + u')'};
            recipients.append(
                locationRecipient(QString(), target, u"SaveMethod"_s, kEmptyLocation, order.notify));
        } else {
            throw Refusal{resText(u"MSG_CLI_BAD_TARGET"_s).arg(target)};
        }
    }
    return recipients;
}

// Progress on a terminal rewrites one line; elsewhere each step is a line of its own.
class ProgressLine {
public:
    // The terminal test looks at standard error, so the stream passed in has to write there.
    explicit ProgressLine(QTextStream& err)
        : m_err(err)
        , m_terminal(isatty(STDERR_FILENO) == 1)
    {
    }
    // A line drawn on the terminal has no line end yet. Ending it here lets whatever is written
    // next start on a line of its own.
    ~ProgressLine()
    {
        if (m_terminal && m_open)
            m_err << Qt::endl;
    }
    void step(const QString& text)
    {
        m_step = text;
        if (m_terminal)
            draw(-1);
        else
            m_err << text << Qt::endl;
    }
    void bytes(qint64 done, qint64 total)
    {
        // A total of zero or less gives no percentage and would divide by zero when it is 0. Away
        // from a terminal byte counts are not shown, which keeps a log at one line per step.
        if (m_terminal && total > 0)
            draw(int(done * 100 / total));
    }

private:
    void draw(int percent)
    {
        QString bar;
        // The bar is 20 characters wide, one for every 5 percent: 45 gives 9 marks and 11 blanks.
        // step() passes -1 to show its text without a bar.
        if (percent >= 0)
            bar = u"["_s + QString(percent / 5, u'#') + QString(20 - percent / 5, u' ') + u"] "_s;
        // The carriage return goes back to the start of the line and the escape sequence clears
        // what is left of a longer earlier text. The step is cut to 100 characters because a
        // wrapped line could not be rewritten this way.
        m_err << u'\r' << bar << m_step.left(100) << u"\x1b[K" << Qt::flush;
        m_open = true;
    }

    QTextStream& m_err;
    bool m_terminal;
    bool m_open = false;
    QString m_step;
};

QJsonObject deliveryJson(const RecordedDelivery& d)
{
    return QJsonObject{{u"position"_s, d.position}, {u"kind"_s, d.kind}, {u"name"_s, d.name},
        {u"target"_s, d.target}, {u"result"_s, d.result}, {u"reason"_s, d.reason},
        {u"verified"_s, d.verified}, {u"verification"_s, d.verification}};
}

// A recipient held back by its size limit and then sent a link has two outcomes: the
// later one counts.
int exitOf(bool built, const std::vector<RecordedDelivery>& deliveries, int expected)
{
    if (!built)
        return exitStatus::NothingBuilt;
    // Later entries overwrite earlier ones of the same position, so the deliveries have to come
    // oldest first.
    std::map<int, QString> latest;
    for (const RecordedDelivery& d : deliveries)
        latest[d.position] = d.result;
    // A recipient without any outcome counts as not served: with 3 expected and positions 1 and 2
    // delivered, the result is NotServed. With nothing expected and no deliveries a finished build
    // counts as served.
    const bool served = int(latest.size()) >= expected
        && std::all_of(
            latest.begin(), latest.end(), [](const auto& d) { return d.second == recordResult::Delivered; });
    return served ? exitStatus::Served : exitStatus::NotServed;
}

void printOutcome(qint64 runId, const QString& archiveName, qint64 size, const QString& sha256,
    const std::vector<RecordedDelivery>& deliveries, int status, bool json, QTextStream& out)
{
    // The JSON form returns early so that out holds one JSON document and none of the text lines.
    if (json) {
        QJsonArray recipients;
        for (const RecordedDelivery& d : deliveries)
            recipients.append(deliveryJson(d));
        QJsonObject result{{u"run"_s, runId}, {u"exit"_s, status}, {u"recipients"_s, recipients}};
        if (size >= 0) {
            result.insert(u"archive"_s,
                QJsonObject{{u"name"_s, archiveName}, {u"size"_s, size}, {u"sha256"_s, sha256}});
        }
        out << QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Indented));
        out.flush();
        return;
    }
    // A negative size means that there is no archive to describe; the JSON form leaves its
    // "archive" out in the same case.
    if (size >= 0)
        out << resText(u"MSG_CLI_ARCHIVE"_s).arg(archiveName, QString::number(size), sha256) << Qt::endl;
    for (const RecordedDelivery& d : deliveries) {
        out << u"  "_s << d.position << u". "_s << d.kind << u' ' << (d.target.isEmpty() ? d.name : d.target)
            << u": "_s << d.result;
        // Line breaks in a reason become blanks to keep one line per recipient. The pair "\r\n" is
        // replaced first, as otherwise its "\r" would stay behind.
        if (!d.reason.isEmpty())
            out << u" (" << QString(d.reason).replace(u"\r\n"_s, u" "_s).replace(u'\n', u' ') << u')';
        out << Qt::endl;
    }
    // The hint needs a run number to name, so it is left out when runId is 0.
    if (status == exitStatus::NotServed && runId > 0)
        out << resText(u"MSG_CLI_DELIVER_AGAIN"_s).arg(runId) << Qt::endl;
    else if (status == exitStatus::NothingBuilt)
        out << resText(u"MSG_CLI_NOTHING_BUILT"_s) << Qt::endl;
}

int printCheck(const std::vector<RecipientProblem>& problems, bool json, QTextStream& out)
{
    // The returned value is also the command's exit status. In the JSON form "check" sets this
    // result apart from that of an export, and "failing" is an empty array when no problem was
    // found.
    const int status = problems.empty() ? exitStatus::Served : exitStatus::NotServed;
    if (json) {
        QJsonArray failing;
        for (const RecipientProblem& p : problems)
            failing.append(QJsonObject{{u"position"_s, p.position}, {u"name"_s, p.name}, {u"kind"_s, p.kind},
                {u"reason"_s, p.reason}});
        const QJsonObject result{{u"check"_s, true}, {u"exit"_s, status}, {u"failing"_s, failing}};
        out << QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Indented));
        out.flush();
        return status;
    }
    if (problems.empty())
        out << resText(u"MSG_CLI_CHECK_OK"_s) << Qt::endl;
    for (const RecipientProblem& p : problems)
        out << resText(u"MSG_CLI_CHECK_FAILED"_s)
                   .arg(QString::number(p.position), p.kind,
                       QString(p.reason).replace(u"\r\n"_s, u" "_s).replace(u'\n', u' '))
            << Qt::endl;
    return status;
}

} // namespace

int runExportOrder(const ExportOrder& order, QTextStream& out, QTextStream& err)
{
    try {
        const QString exportDir = exportDirectory();
        loadTexts(exportDir);
        processState().defaultMailProfile = modApi::GetDefaultMailProfile();
        // The name becomes the archive's file name in folders and on servers, as in the wizard.
        if (!modGlobal::IsValidFileName(order.package))
            throw Refusal{QString(resText(u"MSG_INVALID_PACKAGE_NAME"_s)).replace(u"vbCrLf"_s, u" "_s)};

        // Asked for before the workspace is read, so that a host that cannot be reached is
        // reported as such.
        const auto connect = CreateObject<zididara2::IConnect>(classname::Connect);
        if (!connect->SubscribeToConnection(u"PS"_s))
            throw Refusal{resText(u"MSG_CLI_NO_HOST"_s)};
        WorkspaceRead read;
        if (!readWorkspace(order.mode, read))
            return exitStatus::NothingBuilt;
        read.state.connectionDetails = connect->ConnectionDetails();
        // Objects named in the order replace the ones the mode selected; without names the
        // selection of the mode stays.
        if (!order.objects.isEmpty())
            read.state.objects = pickObjects(order.objects);

        const auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
        if (!main->IGetSetups().contains(order.setup))
            throw Refusal{resText(u"MSG_CLI_UNKNOWN_SETUP"_s).arg(order.setup)};
        QString setupName = order.setup;
        const KeyedList setup = main->IGetSetupData(setupName);

        BuildRequest request;
        request.packageName = order.package;
        request.setupName = order.setup;
        request.formats = formatsOf(setup, order.formats);
        request.fileTypes = fileTypesOf(setup, order.fileTypes);
        // Shared by the targets and the link store, so the stored locations are fetched once at
        // most.
        Locations locations;
        // Turning targets into entries can already reach the Trellis server, to log in and to
        // search the projects for members, and it does so for a check as well.
        const NestedList recipients = recipientsOf(order, locations);
        std::optional<LinkStore> linkStore;
        if (!order.linkStore.isEmpty()) {
            if (!order.linkStore.startsWith(u"location:"_s))
                throw Refusal{resText(u"MSG_CLI_BAD_TARGET"_s).arg(order.linkStore)};
            linkStore = locations.linkStore(order.linkStore.mid(9));
        }
        // A check ends here, with the order fully translated but before the test for an existing
        // package. The name of a package that already exists is therefore no problem for a check.
        if (order.check)
            return printCheck(checkRecipients(recipients), order.json, out);

        // Row 0 of the connection details is the header, so the user is read from row 1 and stays
        // empty when there is no such row.
        QString user = read.state.connectionDetails && read.state.connectionDetails->rows() > 1
            ? read.state.connectionDetails->cell(1, 0)
            : QString();
        if (main->IPackageExists(modGlobal::TrimBlanks(order.package), user))
            throw Refusal{QString(resText(u"MSG_PACKAGE_EXISTS"_s)).replace(u"vbCrLf"_s, u" "_s)};

        // Declared before the build because the build's callbacks refer to it; locals are
        // destroyed in reverse order, so it outlives them.
        ProgressLine progress(err);
        PackageBuild build(read.state, u"command line"_s);
        build.linkStore = linkStore;
        build.events.step = [&](const QString& text) { progress.step(text); };
        build.events.bytes = [&](qint64 done, qint64 total) { progress.bytes(done, total); };
        const BuildOutcome outcome = build.PerformExport(request, recipients);
        // The number of recipients is passed along so that one without a recorded outcome keeps
        // the run from counting as served.
        const int status = exitOf(outcome.built(), outcome.deliveries, recipients.count());
        printOutcome(outcome.runId, outcome.archiveName, outcome.archiveSize, outcome.archiveSha256,
            outcome.deliveries, status, order.json, out);
        return status;
    } catch (const Refusal& refusal) {
        err << u"vexaexport: "_s << refusal.text << Qt::endl;
    } catch (...) {
        err << u"vexaexport: "_s << toVexaError(std::current_exception()).description << Qt::endl;
    }
    // Reached after a caught failure. Run 0 and size -1 suppress the hint and the archive, and a
    // caller who asked for JSON still gets a document with the exit status.
    printOutcome(0, QString(), -1, QString(), {}, exitStatus::NothingBuilt, order.json, out);
    return exitStatus::NothingBuilt;
}

int runDeliverAgain(qint64 runId, const QList<int>& positions, bool json, QTextStream& out, QTextStream& err)
{
    try {
        const QString exportDir = exportDirectory();
        loadTexts(exportDir);
        processState().defaultMailProfile = modApi::GetDefaultMailProfile();
        std::vector<std::pair<int, NestedList>> recipients;
        {
            // The block closes the record before deliverAgain is called with the same directory.
            DeliveryRecord record(exportDir, true);
            if (!record.isOpen())
                throw Refusal{resText(u"MSG_CLI_RECORD_UNUSABLE"_s).arg(record.error())};
            const auto run = record.run(runId);
            if (!run)
                throw Refusal{resText(u"MSG_CLI_UNKNOWN_RUN"_s).arg(runId)};
            for (const RecordedDelivery* d : run->latest()) {
                // Without positions the recipients whose latest result is not Delivered are taken.
                // A position named explicitly is sent again even if it was delivered.
                const bool asked = positions.isEmpty() ? d->result != recordResult::Delivered
                                                       : positions.contains(d->position);
                if (asked)
                    recipients.emplace_back(d->position, DeliveryRecord::entryFromJson(d->entry));
            }
            // A position that the run does not have refuses the whole call before anything is
            // sent, even when the other positions exist.
            for (int p : positions)
                if (std::none_of(
                        recipients.begin(), recipients.end(), [p](const auto& r) { return r.first == p; }))
                    throw Refusal{resText(u"MSG_CLI_UNKNOWN_POSITION"_s).arg(p).arg(runId)};
        }
        // Only a call without positions gets here with an empty list, when the whole run is
        // delivered already; named positions were each matched above.
        if (recipients.empty())
            throw Refusal{resText(u"MSG_CLI_NOTHING_TO_DELIVER"_s).arg(runId)};
        if (!deliverAgain(exportDir, runId, recipients))
            return exitStatus::NothingBuilt;

        // Opened anew to read the outcomes after the delivery. Only the positions sent again are
        // reported: when 1 and 3 had failed and 3 alone is repeated with success, the status is
        // Served although 1 is still open.
        DeliveryRecord record(exportDir, true);
        const auto run = record.run(runId);
        std::vector<RecordedDelivery> latest;
        if (run)
            for (const RecordedDelivery* d : run->latest())
                if (std::any_of(recipients.begin(), recipients.end(),
                        [d](const auto& r) { return r.first == d->position; }))
                    latest.push_back(*d);
        // The archive comes from the earlier run, so built is passed as true. If the run cannot be
        // read back, latest is empty, fewer outcomes than expected are found and the status is
        // NotServed.
        const int status = exitOf(true, latest, int(recipients.size()));
        printOutcome(runId, run ? run->package + u".zip"_s : QString(), run ? run->archiveSize : -1,
            run ? run->archiveSha256 : QString(), latest, status, json, out);
        return status;
    } catch (const Refusal& refusal) {
        err << u"vexaexport: "_s << refusal.text << Qt::endl;
    } catch (...) {
        err << u"vexaexport: "_s << toVexaError(std::current_exception()).description << Qt::endl;
    }
    return exitStatus::NothingBuilt;
}

} // namespace vexa
