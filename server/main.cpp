// vexa-appserver: the reference application server, serving one data folder.

#include "AppServer.h"
#include "TrellisService.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

// --help prints this to standard output, usageError() to standard error below the reason. The
// option names listed have to match those main() compares against.
const char* const kUsage
    = "Usage: vexa-appserver --data DIR [--port N] [--bind ADDR] [--tls-cert FILE --tls-key FILE]\n"
      "       vexa-appserver --data DIR --issue-token USER\n"
      "       vexa-appserver --data DIR --revoke-tokens USER\n"
      "       vexa-appserver --hash-password\n"
      "\n"
      "Serves the data folder DIR: the file transfer on /FileTransfer/file_transfer, the\n"
      "export service on /Export/... and the Trellis service on /Trellis/ExportToTrellis\n"
      "(see docs/server-protocol.md). Every request to the file transfer and the export\n"
      "service carries a user's access token: --issue-token prints a new token for USER\n"
      "(the data folder keeps only its hash), --revoke-tokens ends every token of USER.\n"
      "--hash-password reads a password line from the standard input and prints its\n"
      "hash for the Trellis members file.\n"
      "\n"
      "  --data DIR       the data folder (see docs/server-data.md)\n"
      "  --port N         the port, 0 picks a free one (default 8080)\n"
      "  --bind ADDR      the address to listen on (default 127.0.0.1)\n"
      "  --tls-cert FILE  serve HTTPS with this PEM certificate ...\n"
      "  --tls-key FILE   ... and this PEM key\n"
      "  --issue-token USER    print a new access token for USER and exit\n"
      "  --revoke-tokens USER  revoke every access token of USER and exit\n"
      "  --help           this text\n"
      "\n"
      "The first line printed is \"listening on ADDR:PORT\"; then one line per request.\n";

// Returns exit code 2 for a wrong command line, so main() can return the call itself; failures
// while working give 1.
int usageError(const std::string& text)
{
    std::cerr << "vexa-appserver: " << text << "\n\n" << kUsage;
    return 2;
}

std::optional<int> parsePort(const std::string& text)
{
    // Keeps std::stoi from throwing: five digits make at most 99999, which fits an int. "-1",
    // "+80" and "80a" fail on the digits; "65536" passes here and fails on the range below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int port = std::stoi(text);
    if (port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

int main(int argc, char** argv)
{
    // Taken only as the sole argument, before the loop below that would demand a data folder,
    // which this command does not need.
    if (argc == 2 && std::string(argv[1]) == "--hash-password")
        return vexa::server::hashPasswordCommand();
    std::string dataDir;
    std::string bind = "127.0.0.1";
    int port = 8080;
    vexa::server::AppServer::Tls tls;
    std::string issueFor;
    std::string revokeFor;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i onto the value, so the loop's own ++i then steps past it. The next argument is
        // taken as it stands, even one that begins with "--".
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        std::optional<std::string> v;
        // Tested before a value is fetched, so a misspelt last argument is called unknown rather
        // than short of a value. It also leaves --tls-key as the only name that can reach the
        // final else.
        if (arg != "--data" && arg != "--port" && arg != "--bind" && arg != "--tls-cert" && arg != "--tls-key"
            && arg != "--issue-token" && arg != "--revoke-tokens")
            return usageError("unknown argument \"" + arg + "\"");
        if (!(v = value()))
            return usageError(arg + " needs a value");
        if (arg == "--data") {
            dataDir = *v;
        } else if (arg == "--port") {
            const std::optional<int> p = parsePort(*v);
            if (!p)
                return usageError("the port \"" + *v + "\" is not a number from 0 to 65535");
            port = *p;
        } else if (arg == "--bind") {
            bind = *v;
        } else if (arg == "--issue-token") {
            issueFor = *v;
        } else if (arg == "--revoke-tokens") {
            revokeFor = *v;
        } else if (arg == "--tls-cert") {
            tls.certificateFile = *v;
        } else {
            tls.keyFile = *v;
        }
    }
    if (dataDir.empty())
        return usageError("--data DIR is required");
    if (tls.certificateFile.empty() != tls.keyFile.empty())
        return usageError("--tls-cert and --tls-key go together");
    if (!issueFor.empty() || !revokeFor.empty()) {
        if (!issueFor.empty() && !revokeFor.empty())
            return usageError("--issue-token and --revoke-tokens are separate commands");
        // Checked up front so a mistyped folder ends as a usage error with code 2; exceptions from
        // issue() or revoke() end with code 1.
        if (!std::filesystem::is_directory(dataDir))
            return usageError("the data folder " + dataDir + " does not exist");
        try {
            if (!issueFor.empty()) {
                std::cout << vexa::server::AccessTokens::issue(dataDir, issueFor) << std::endl;
            } else {
                const int removed = vexa::server::AccessTokens::revoke(dataDir, revokeFor);
                std::cout << "revoked " << removed << " token(s) of " << revokeFor << std::endl;
            }
        } catch (const std::exception& e) {
            std::cerr << "vexa-appserver: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }

    // The connection limits (2048 in all) need more descriptors than a soft limit of 1024.
    rlimit files{};
    // Raises the soft limit to the hard one, which needs no privilege. If setrlimit fails, the
    // server runs on with the limit it had.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // Termination signals are taken by a thread of their own, which stops the server; the
    // server's threads inherit the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Has to come before the AppServer and the waiter exist: a thread started earlier would keep
    // the signals unblocked, and their default action would end the process without server.stop().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        // The pointer is null when no certificate is named; otherwise the check above has made
        // sure of a key file too. tls is declared earlier in main(), so it outlasts the server.
        vexa::server::AppServer server(dataDir, tls.certificateFile.empty() ? nullptr : &tls);
        // The services (file transfer, export, Trellis) register their routes in AppServer.
        const int bound = server.bind(bind, port);
        // With --port 0 only the bound port tells a caller where to connect. std::endl flushes, so
        // a program reading through a pipe sees the line before run() starts.
        std::cout << "listening on " << bind << ":" << bound << std::endl;

        std::thread waiter([&server, signals] {
            int received = 0;
            // sigwait hands over a blocked signal as an ordinary return, so stop() runs on a
            // normal thread and not in a signal handler, where few calls are allowed.
            sigwait(&signals, &received);
            server.stop();
        });
        server.run();
        // Wake the waiter (a no-op once it took the signal) so it can be joined.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    } catch (const std::exception& e) {
        std::cerr << "vexa-appserver: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
