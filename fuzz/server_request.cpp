// A request body to each service route of the reference server, started in-process on a
// loopback port over a copy of the tests' server data. The first byte picks the route.
#include "FuzzTarget.h"

#include "AccessTokens.h"
#include "AppServer.h"
#include "TrellisService.h"

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

const char* const kRoutes[] = {"/Export/Setups", "/Export/SetupData", "/Export/PackageExists",
    "/Export/ExportRequest", "/Export/Locations", "/Trellis/ExportToTrellis"};

struct Server {
    std::unique_ptr<vexa::server::AppServer> app;
    int port = 0;
    CURL* curl = nullptr;
    std::string authorization;
    curl_slist* headers = nullptr;

    Server()
    {
        namespace fs = std::filesystem;
        const fs::path data = (vexa::fuzz::scratchDir() + QStringLiteral("/server")).toStdString();
        const fs::path tests = VEXA_SOURCE_DIR "/tests/data";
        fs::copy(tests / "server", data, fs::copy_options::recursive);
        fs::copy(
            tests / "trellis/server", data, fs::copy_options::recursive | fs::copy_options::skip_existing);
        // Members log in with the password "secret"; few hash rounds keep a login fast.
        const std::string hash = vexa::server::hashTrellisPassword("secret", 1000);
        std::ofstream members(data / "trellis/members.xml");
        members << "<TrellisMembers><Member name=\"Anna Berg\" company=\"Berg\" phone=\"1\" "
                   "e_mail=\"anna@example.com\" exportFolder=\"trellis/exports/anna/\" password=\""
                << hash << "\"/><Member name=\"Ben Okafor\" exportFolder=\"trellis/exports/ben/\" password=\""
                << hash << "\"/></TrellisMembers>";
        members.close();
        // The user the seeds' requests name, with a token: without one every route of the
        // application server answers 401 before it reads a body.
        authorization = "Authorization: Bearer " + vexa::server::AccessTokens::issue(data, "alice");
        app = std::make_unique<vexa::server::AppServer>(data);
        app->setLogSink([](const std::string&) {});
        port = app->bind("127.0.0.1", 0);
        app->start();
        curl = curl_easy_init();
        vexa::fuzz::check(curl != nullptr, "no HTTP client");
        headers = curl_slist_append(nullptr, authorization.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }

    // The client's open connection goes first: the server would wait for it to idle out.
    ~Server()
    {
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        app->stop();
    }
};

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace

VEXA_FUZZ_TARGET(server_request)
{
    static Server server;
    if (size == 0)
        return 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port)
        + kRoutes[data[0] % (sizeof kRoutes / sizeof *kRoutes)];
    CURL* curl = server.curl;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(data + 1));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size - 1));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    const CURLcode result = curl_easy_perform(curl);
    vexa::fuzz::check(result == CURLE_OK, "the server gave no answer");
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && (status < 400 || status >= 500))
        std::fprintf(stderr, "fuzz target: %s answered %ld\n", url.c_str(), status);
    vexa::fuzz::check(
        status == 200 || (status >= 400 && status < 500), "the server failed on a request body");
    return 0;
}
