/*
 * Answers the XML requests of the Trellis service and checks its members' passwords. A request
 * body is parsed, its RequestId picks one of three operations, and each of them reads the data
 * files afresh, authenticates the sender and only then looks at projects or writes anything. A
 * Refusal becomes an error answer inside the XML, while an HttpError leaves the handler as an HTTP
 * error. The same log-in check, with its back-off, also serves trellisUploadFolder. The stored
 * password form is written and read by the two functions near the end, and a command prints it for
 * a password typed in.
 */
#include "TrellisService.h"

#include "AppServer.h"
#include "RouteSupport.h"
#include "ServerPaths.h"

#include <QByteArray>
#include <QDateTime>
#include <QSaveFile>
#include <QString>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

constexpr size_t kSaltBytes = 16;
// Also the exact length a stored hash must decode to: the comparison in verifyTrellisPassword
// reads this many bytes.
constexpr size_t kHashBytes = 32;
// Eight digits long. Readers of a stored count accept at most eight digits before calling stoi, so
// even 99999999 fits an int and can then be held against this limit.
constexpr int kMaxIterations = 10000000;

// The same text for an unknown member and a wrong password, so that an answer never tells
// which member names exist.
const char* const kWrongLogin = "The member name or the password is wrong.";
// Sent for an unknown project id as well as for a project the sender does not belong to, so the
// answer does not tell the two apart.
const char* const kNotInProject = "You are not a member of this project.";

// One entry of members.xml. The name is stored without outer blanks, as findMember compares it
// exactly; an attribute missing from the file reads as an empty string.
struct Member {
    std::string name;
    std::string company;
    std::string phone;
    std::string email;
    std::string exportFolder; // relative to the transfer root, ends in "/"
    std::string passwordHash;
};

struct Project {
    std::string id;
    std::string name;
    std::vector<std::string> members;
};

// One instance is shared by all requests of the route, which may run on several threads. The paths
// and the pointer are set before the route is added and only read afterwards; the mutex covers the
// numbering and writing of publications. The throttle is borrowed, so its owner must outlive the
// route.
struct TrellisState {
    fs::path dataDir;
    fs::path transferRoot;
    LoginThrottle* throttle = nullptr;
    std::mutex publicationMutex;
};

// A refusal that goes back to the client as an error answer.
struct Refusal {
    // Shown to the client as it stands: as the errorMessage of an answer with HTTP status 200, or
    // as the text of a 429 from trellisUploadFolder.
    std::string message;
};

// Removes spaces only; tabs and line breaks stay. In "  a b " the first other character is at 2
// and the last at 4, so 3 characters are kept: "a b". A text of blanks alone becomes empty.
std::string trimBlanks(const std::string& text)
{
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::string toText(const pugi::xml_document& doc)
{
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

pugi::xml_document loadDataFile(const fs::path& path)
{
    pugi::xml_document doc;
    // A missing file and one that does not parse end the same way. Only the file name goes into
    // the message, not the folder it lies in.
    if (!doc.load_file(path.c_str()))
        throw HttpError(500, "The Trellis data file " + path.filename().string() + " cannot be read.");
    return doc;
}

std::vector<Member> loadMembers(const TrellisState& state)
{
    const pugi::xml_document doc = loadDataFile(state.dataDir / "trellis" / "members.xml");
    std::vector<Member> members;
    for (const pugi::xml_node& m : doc.document_element().children("Member")) {
        std::string folder = m.attribute("exportFolder").value();
        // postPublication tests this folder as a prefix of a file's path, and the closing "/"
        // makes that exact: "exports/7" would also match "exports/70/a.pkg", "exports/7/" does
        // not.
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        members.push_back({trimBlanks(m.attribute("name").value()), m.attribute("company").value(),
            m.attribute("phone").value(), m.attribute("e_mail").value(), folder,
            m.attribute("password").value()});
    }
    return members;
}

std::vector<Project> loadProjects(const TrellisState& state)
{
    const pugi::xml_document doc = loadDataFile(state.dataDir / "trellis" / "projects.xml");
    std::vector<Project> projects;
    for (const pugi::xml_node& p : doc.document_element().children("Project")) {
        Project project{p.attribute("id").value(), p.attribute("name").value(), {}};
        for (const pugi::xml_node& m : p.children("Member"))
            project.members.push_back(trimBlanks(m.attribute("name").value()));
        projects.push_back(std::move(project));
    }
    return projects;
}

// The pointer leads into the vector and is valid only as long as that vector lives unchanged. Of
// two members with the same name the first is found. An empty name finds no one, even if an entry
// in the file has no name.
const Member* findMember(const std::vector<Member>& members, const std::string& name)
{
    const std::string wanted = trimBlanks(name);
    for (const Member& m : members)
        if (!wanted.empty() && m.name == wanted)
            return &m;
    return nullptr;
}

bool inProject(const Project& project, const std::string& name)
{
    // Only the name asked for needs trimming; loadProjects has trimmed those of the project.
    const std::string wanted = trimBlanks(name);
    for (const std::string& m : project.members)
        if (m == wanted)
            return true;
    return false;
}

// A hash of no one's password with the members' own iteration count: an unknown name
// costs the same hashing as a known one, so the time of an answer does not tell names apart.
const std::string& dummyHash(const std::vector<Member>& members)
{
    static std::mutex mutex;
    static std::map<int, std::string> byIterations;
    // The count comes from the first member whose hash has two "$"; the default stands when there
    // is none or its count is not a number of one to eight digits. In "pbkdf2-sha256$600000$..."
    // the signs are at 13 and 20, so six characters from 14 are taken: 600000.
    int iterations = kDefaultPasswordIterations;
    for (const Member& m : members) {
        const size_t first = m.passwordHash.find('$');
        const size_t second = first == std::string::npos ? first : m.passwordHash.find('$', first + 1);
        if (second != std::string::npos) {
            const std::string count = m.passwordHash.substr(first + 1, second - first - 1);
            if (!count.empty() && count.size() <= 8
                && count.find_first_not_of("0123456789") == std::string::npos)
                iterations = std::clamp(std::stoi(count), 1, kMaxIterations);
            break;
        }
    }
    // The lock is held while hashing, so threads that need the same count at once compute it only
    // once. The reference stays good after the lock is gone: a std::map does not move its entries,
    // and a filled hash is not changed again.
    std::lock_guard lock(mutex);
    std::string& hash = byIterations[iterations];
    if (hash.empty())
        hash = hashTrellisPassword("no member's password", iterations);
    return hash;
}

// The member whose name and password these are; nullptr for a wrong name or password.
// While the name or the address waits after repeated failures, a Refusal saying how long,
// and no password is checked.
const Member* checkLogin(LoginThrottle& throttle, const std::vector<Member>& members, const std::string& name,
    const std::string& password, const std::string& peer)
{
    // The throttle counts under the trimmed name because findMember trims too; otherwise each
    // added blank would open a new count for the same member.
    const std::string key = trimBlanks(name);
    if (const int wait = throttle.waitSeconds(key, peer); wait > 0)
        throw Refusal{"Too many failed log-ins for this member name or from your address: try again in "
            + std::to_string(wait) + " seconds."};
    const Member* member = findMember(members, name);
    // The password is verified even when no member was found, then against the dummy hash; the
    // result counts only together with a member.
    const bool right = verifyTrellisPassword(password, member ? member->passwordHash : dummyHash(members));
    if (!member || !right) {
        // An unknown name is counted like a wrong password, for the name and for the address. A
        // success below clears the name's count alone.
        throttle.failed(key, peer);
        return nullptr;
    }
    throttle.succeeded(key);
    return member;
}

// The sender whose name and password the request carries; a refusal otherwise.
const Member& authenticate(const TrellisState& state, const std::vector<Member>& members,
    const pugi::xml_node& request, const std::string& peer)
{
    // Without a Sender element pugixml gives an empty node whose attributes read as "", so such a
    // request fails as a wrong log-in. The reference returned leads into the caller's members,
    // which must outlive it.
    const pugi::xml_node sender = request.child("Sender");
    const Member* member = checkLogin(*state.throttle, members, sender.attribute("name").value(),
        sender.attribute("password").value(), peer);
    if (!member)
        throw Refusal{kWrongLogin};
    return *member;
}

// The project the request names, when the sender belongs to it.
const Project& senderProject(
    const std::vector<Project>& projects, const pugi::xml_node& request, const Member& sender)
{
    const std::string id = request.child("SelectedProject").attribute("projectId").value();
    for (const Project& p : projects)
        if (!id.empty() && p.id == id && inProject(p, sender.name))
            return p;
    throw Refusal{kNotInProject};
}

// The sender's export folder inside the transfer root, created when missing.
fs::path exportFolder(const TrellisState& state, const Member& sender)
{
    // Checked first, because resolveInside would answer an empty path with a 400 that blames the
    // request for a gap in the server's data.
    if (sender.exportFolder.empty())
        throw HttpError(500, "The Trellis member has no export folder.");
    const fs::path folder = resolveInside(state.transferRoot, sender.exportFolder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw HttpError(500, "The export folder of a Trellis member cannot be created.");
    return folder;
}

void login(
    const TrellisState& state, const pugi::xml_node& request, const std::string& peer, pugi::xml_node answer)
{
    const std::vector<Member> members = loadMembers(state);
    const Member& sender = authenticate(state, members, request, peer);
    // Called for its effect: the folder exists by the time the client learns its path from
    // ExportPath.
    exportFolder(state, sender);
    for (const Project& p : loadProjects(state)) {
        if (!inProject(p, sender.name))
            continue;
        pugi::xml_node project = answer.append_child("UserProject");
        project.append_attribute("projectName") = p.name.c_str();
        project.append_attribute("projectId") = p.id.c_str();
    }
    answer.append_child("ExportPath").append_attribute("path") = sender.exportFolder.c_str();
}

void getMembers(
    const TrellisState& state, const pugi::xml_node& request, const std::string& peer, pugi::xml_node answer)
{
    const std::vector<Member> members = loadMembers(state);
    const Member& sender = authenticate(state, members, request, peer);
    const std::vector<Project> projects = loadProjects(state);
    const Project& project = senderProject(projects, request, sender);
    for (const std::string& name : project.members) {
        const Member* m = findMember(members, name);
        // A name listed in the project but absent from members.xml is left out of the answer.
        if (!m)
            continue;
        pugi::xml_node member = answer.append_child("UserMember");
        member.append_attribute("name") = m->name.c_str();
        member.append_attribute("company") = m->company.c_str();
        member.append_attribute("phone") = m->phone.c_str();
        member.append_attribute("e_mail") = m->email.c_str();
    }
}

// The next free number of the publications folder; the caller holds the mutex.
int nextPublicationNumber(const fs::path& folder)
{
    int highest = 0;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string stem = entry.path().stem().string();
        // Other names are passed over, as stoi would throw on a stem without digits. "000012.xml"
        // counts as 12 and gives 13 next. Gaps are not filled: with 1 and 3 present the next is 4,
        // and an empty folder starts at 1.
        if (entry.path().extension() == ".xml" && !stem.empty()
            && stem.find_first_not_of("0123456789") == std::string::npos)
            highest = std::max(highest, std::stoi(stem));
    }
    return highest + 1;
}

// Everything that can refuse the request is checked before the lock is taken and a number is
// chosen, so a refused publication uses up no number and leaves no file.
void postPublication(
    TrellisState& state, const pugi::xml_node& request, const std::string& peer, pugi::xml_node answer)
{
    const std::vector<Member> members = loadMembers(state);
    const Member& sender = authenticate(state, members, request, peer);
    const std::vector<Project> projects = loadProjects(state);
    const Project& project = senderProject(projects, request, sender);

    const pugi::xml_node publication = request.child("Publication");
    const std::string fileUrl = publication.child("Package").attribute("fileURL").value();
    // Only a file the sender uploaded into the own export folder can be announced.
    const std::string fileName = fileUrl.rfind(sender.exportFolder, 0) == 0
        ? fileUrl.substr(sender.exportFolder.size())
        : std::string();
    bool exists = false;
    if (isPlainFileName(fileName)) {
        std::error_code ec;
        exists = fs::is_regular_file(exportFolder(state, sender) / fileName, ec);
    }
    if (!exists)
        throw Refusal{"The package \"" + fileUrl + "\" is not in your export folder."};

    const pugi::xml_node to = publication.child("RecipientTo");
    // A missing element gets its own message; read as an empty name it would be reported below as
    // someone outside the project.
    if (!to)
        throw Refusal{"The publication names no recipient."};
    std::vector<std::string> copies;
    for (const pugi::xml_node& cc : publication.children("RecipientCC"))
        copies.push_back(cc.attribute("name").value());
    std::vector<std::string> everyone{to.attribute("name").value()};
    everyone.insert(everyone.end(), copies.begin(), copies.end());
    // The recipient and the copies pass the same test, and one name that fails it refuses the
    // whole publication.
    for (const std::string& name : everyone) {
        if (!findMember(members, name) || !inProject(project, name))
            throw Refusal{"\"" + name + "\" is not a member of the project " + project.name + "."};
    }

    pugi::xml_document record;
    pugi::xml_node root = record.append_child("Publication");
    root.append_attribute("projectId") = project.id.c_str();
    root.append_attribute("sender") = sender.name.c_str();
    root.append_attribute("fileURL") = fileUrl.c_str();
    root.append_attribute("posted")
        = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString().c_str();
    root.append_child("RecipientTo").append_attribute("name") = trimBlanks(everyone.front()).c_str();
    for (const std::string& cc : copies)
        root.append_child("RecipientCC").append_attribute("name") = trimBlanks(cc).c_str();

    // Held from the search for a number until the file is in place: two requests that both saw 12
    // as the highest would otherwise both write 000013.xml.
    std::lock_guard lock(state.publicationMutex);
    const fs::path folder = state.dataDir / "trellis" / "publications";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const int number = nextPublicationNumber(folder);
    root.prepend_attribute("id") = number;
    char name[16];
    // Six digits with leading zeros are a minimum width, not a limit. The longest positive int has
    // 10 digits, which with ".xml" and the NUL makes 15 of the 16 bytes.
    std::snprintf(name, sizeof name, "%06d.xml", number);
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed write leaves no
    // half-written record under the number.
    QSaveFile out(QString::fromStdString((folder / name).string()));
    const QByteArray text = QByteArray::fromStdString(toText(record));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || out.write(text) != text.size()
        || !out.commit())
        throw HttpError(500, "The publication cannot be recorded.");
    answer.append_child("Publication").append_attribute("id") = number;
}

std::string answerText(const std::string& result, const std::optional<std::string>& error,
    const std::function<void(pugi::xml_node)>& fill)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("ExportAnswer");
    root.append_child("Result").append_attribute("id") = result.c_str();
    if (error)
        root.append_child("ResponseError").append_attribute("errorMessage") = error->c_str();
    else
        fill(root.append_child("ExportResponse"));
    return toText(doc);
}

void handle(TrellisState& state, const std::string& body, const std::string& peer, Response& res)
{
    std::string text;
    pugi::xml_document doc;
    // A body that does not parse, or has another root element, gives an empty node; its id reads
    // as "" and ends in the refusal for requests not understood. The node points into doc, so doc
    // must outlive every use of it.
    const pugi::xml_node request
        = doc.load_buffer(body.data(), body.size()) ? doc.child("ExportRequest") : pugi::xml_node();
    const std::string id = request.child("RequestId").attribute("id").value();
    try {
        std::function<void(pugi::xml_node)> fill;
        if (id == "LOGIN")
            fill = [&](pugi::xml_node answer) { login(state, request, peer, answer); };
        else if (id == "GET_MEMBERS")
            fill = [&](pugi::xml_node answer) { getMembers(state, request, peer, answer); };
        else if (id == "POST_PUBLICATION")
            fill = [&](pugi::xml_node answer) { postPublication(state, request, peer, answer); };
        else
            throw Refusal{"The Trellis service does not understand this request."};
        text = answerText("OK", std::nullopt, fill);
    } catch (const Refusal& refusal) {
        text = answerText("ERROR", refusal.message, {});
    }
    res.setContent(200, text, "application/xml; charset=utf-8");
}

// The Base64 alphabet has no "$", so the encoded salt and hash cannot disturb the separators of
// the stored form.
std::string base64(const unsigned char* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
        .toBase64()
        .toStdString();
}

} // namespace

// The lambdas share ownership of the state, which therefore lives as long as the route does. The
// size limit is given twice: to the route for the declared length, and to collectBody for the body
// it gathers.
void addTrellisRoutes(AppServer& server)
{
    auto state = std::make_shared<TrellisState>();
    state->dataDir = server.dataDir();
    state->transferRoot = server.transferRoot();
    state->throttle = &server.loginThrottle();
    // Every request checks a password: it runs on the threads kept for hashing.
    server.http().addRoute("POST", kTrellisServicePath,
        {[state](const Request&, Response&) {
             return collectBody(
                 kMaxRequestBody, [state](const Request& req, const std::string& body, Response& res) {
                     handle(*state, body, req.peer, res);
                 });
         },
            [](const Request&) { return true; }, {}, kMaxRequestBody});
}

// No value means that these are not the log-in of a Trellis member with an export folder: there is
// no readable member file, the name or password is wrong, or the member has no folder. A name or
// address that must wait is an HttpError 429 instead. On success the folder has been created if it
// was missing.
std::optional<std::string> trellisUploadFolder(
    AppServer& server, const std::string& name, const std::string& password, const std::string& peer)
{
    // This state has no throttle, so it serves the loading and folder functions only; authenticate
    // would need the pointer, and checkLogin gets the server's throttle directly.
    TrellisState state;
    state.dataDir = server.dataDir();
    state.transferRoot = server.transferRoot();
    std::vector<Member> members;
    try {
        members = loadMembers(state);
    } catch (const HttpError&) {
        return std::nullopt; // a server without Trellis members
    }
    const Member* member = nullptr;
    try {
        member = checkLogin(server.loginThrottle(), members, name, password, peer);
    } catch (const Refusal& waiting) {
        throw HttpError(429, waiting.message);
    }
    if (!member || member->exportFolder.empty())
        return std::nullopt;
    exportFolder(state, *member);
    return member->exportFolder;
}

std::string hashTrellisPassword(const std::string& password, int iterations)
{
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    // The conditions run in order: the count is checked and the salt filled before the derivation
    // uses them. A failure of any step ends in the same exception, so no string with an unset salt
    // or hash is returned.
    if (iterations < 1 || iterations > kMaxIterations || RAND_bytes(salt, sizeof salt) != 1
        || PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt,
               iterations, EVP_sha256(), sizeof hash, hash)
            != 1)
        throw std::runtime_error("The password cannot be hashed.");
    // Four parts joined by "$": scheme, count, salt and hash. The 16 bytes of salt become 24
    // Base64 characters and the 32 of the hash 44. The count is kept with each hash, so older
    // entries still verify after the default changes.
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + base64(salt, sizeof salt) + "$"
        + base64(hash, sizeof hash);
}

bool verifyTrellisPassword(const std::string& password, const std::string& stored)
{
    std::vector<std::string> parts;
    std::stringstream in(stored);
    for (std::string part; std::getline(in, part, '$');)
        parts.push_back(part);
    // A stored text in any other form, the empty one included, is a failed check and not an
    // exception. The digit and length tests come before stoi, which could throw without them.
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256" || parts[1].empty() || parts[1].size() > 8
        || parts[1].find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int iterations = std::stoi(parts[1]);
    const QByteArray salt = QByteArray::fromBase64(QByteArray::fromStdString(parts[2]));
    const QByteArray expected = QByteArray::fromBase64(QByteArray::fromStdString(parts[3]));
    // Counts outside 1 to kMaxIterations are refused, the same range hashTrellisPassword accepts.
    // The salt may have any length but zero.
    if (iterations < 1 || iterations > kMaxIterations || salt.isEmpty() || expected.size() != kHashBytes)
        return false;
    unsigned char hash[kHashBytes];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
            reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
            iterations, EVP_sha256(), sizeof hash, hash)
        != 1)
        return false;
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so the time of a
    // refusal does not show how many bytes matched.
    return CRYPTO_memcmp(hash, expected.constData(), kHashBytes) == 0;
}

// The prompt and the messages go to standard error, so standard output holds nothing but the hash
// and can be redirected. Returns 0 on success, 1 when hashing fails and 2 when no line could be
// read.
int hashPasswordCommand()
{
    // Typed at a terminal, the password is not echoed.
    termios saved{};
    // Echo is switched off only if the present settings could be read, since they are needed to
    // restore the terminal.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::cerr << "Password: " << std::flush;
    }
    std::string password;
    const bool read = static_cast<bool>(std::getline(std::cin, password));
    // Restored before any return below, or the shell would be left without echo. The line break
    // stands in for the Enter that was not shown.
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    if (!read) {
        std::cerr << "vexa-appserver: --hash-password reads the password from standard input.\n";
        return 2;
    }
    // Input piped from a file with CRLF line ends keeps its "\r" after getline; hashed along, it
    // would make the typed password fail later.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    try {
        std::cout << hashTrellisPassword(password) << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "vexa-appserver: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace vexa::server
