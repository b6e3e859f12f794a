#include "HttpServer.h"

#include "foundation/UsableCpus.h"

#include <microhttpd.h>

#include <QString>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vexa::server {

namespace {

using Clock = std::chrono::steady_clock;

bool equalsNoCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal with one end iterator would read past a
    // shorter b. The lambda takes unsigned char since std::tolower is undefined for negative
    // values, which a plain char above 0x7f can have.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Control characters in a path would let a client forge log lines.
std::string printable(const std::string& text)
{
    // The cut bounds the length of a log line or an error text: 301 bytes become the first 300
    // plus "...", while exactly 300 stay whole.
    std::string out = text.size() > 300 ? text.substr(0, 300) + "..." : text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

// Fixed set of threads that take jobs from one queue in the order posted. A job must not let an
// exception out, as that would end the process; the request jobs run their route calls inside
// guarded().
class ThreadPool {
public:
    explicit ThreadPool(unsigned count)
    {
        // A configured count of 0 still gives one thread, so a posted job cannot wait forever.
        for (unsigned i = 0; i < std::max(1u, count); ++i)
            m_threads.emplace_back([this] { work(); });
    }
    // Finishes the jobs still queued before it returns: the threads leave work() only when the
    // queue is empty. The flag is set under the mutex so that a thread between its check and its
    // wait cannot miss the wake-up.
    ~ThreadPool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                // The predicate covers spurious wake-ups and jobs posted while no thread was
                // waiting.
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return; // stopping, and every job is done
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs outside the lock, so other threads can take jobs and post() does not block
            // while this one works.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// One client connection, for the head deadline and the per-address count.
struct ConnectionState {
    int fd = -1;
    std::string peer;
    std::string user; // of the last request with a valid token; empty: none yet
    // Start of the current wait for a head: the connection's opening, or the end of its previous
    // request.
    Clock::time_point headSince;
    // True while a head is awaited. Guarded by connectionsMutex, like headSince once the
    // connection is registered, as the sweeper reads both from its own thread.
    bool headPending = true;
};

// One request on a connection.
struct Exchange {
    enum class Step { Working, Answer, Body, Discard };
    std::atomic<Step> step{Step::Working};
    Request request;
    Response response;
    std::unique_ptr<BodySink> sink;
    const Route* route = nullptr;
    ThreadPool* pool = nullptr; // where the route's steps run
    uint64_t received = 0;
    uint64_t refusedAt = 0; // the body bytes in when the answer was decided
    // MHD calls again with the head once a connection suspended there resumes; the body
    // (if any) comes after that call.
    bool headCallAgain = true;
    bool hasBody = false; // a length above zero or a chunked body
    bool logged = false;
    bool nulInHead = false;
};

// Gathers the whole body in memory, up to a limit, and gives it to one callback at the end.
class CollectSink final : public BodySink {
public:
    CollectSink(size_t limit, std::function<void(const Request&, const std::string&, Response&)> done)
        : m_limit(limit)
        , m_done(std::move(done))
    {
    }
    void write(const char* data, size_t length) override
    {
        // Checked before the append, so the buffer never holds more than the limit. A body of
        // exactly m_limit bytes passes and one byte more gives 413; the shift turns a limit of
        // 4194304 into "4 MiB" in the text.
        if (m_body.size() + length > m_limit)
            throw HttpError(
                413, "The request body is larger than " + std::to_string(m_limit >> 20) + " MiB.");
        m_body.append(data, length);
    }
    void finish(const Request& request, Response& response) override { m_done(request, m_body, response); }

private:
    size_t m_limit;
    std::function<void(const Request&, const std::string&, Response&)> m_done;
    std::string m_body;
};

void answerError(Response& res, const HttpError& e)
{
    res.setText(e.status, e.what());
    // A 401 answer has to name the authentication scheme the client should use, here a bearer
    // token.
    if (e.status == 401)
        res.setHeader("WWW-Authenticate", "Bearer realm=\"vexa-appserver\"");
}

// Runs a route step, turning what it throws into the answer.
template <class F> void guarded(Response& res, F&& step)
{
    try {
        step();
    } catch (const HttpError& e) {
        answerError(res, e);
    } catch (const std::system_error& e) {
        const int code = e.code().value();
        if (e.code().category() == std::generic_category()
            && (code == ENOSPC || code == EDQUOT || code == EFBIG))
            res.setText(507, std::string("The server's disk is full: ") + e.what());
        else
            res.setText(500, std::string("The server failed: ") + e.what());
    } catch (const std::exception& e) {
        res.setText(500, std::string("The server failed: ") + e.what());
    } catch (...) {
        res.setText(500, "The server failed.");
    }
}

// The route's head, on whichever thread runs it: the exchange goes on to its answer or to
// its body.
void runHead(Exchange& x)
{
    guarded(x.response, [&] { x.sink = x.route->head(x.request, x.response); });
    // Status 0 stands for "no answer yet". An answer from the head wins over a sink it may also
    // have returned, so the body is then not passed to the route.
    if (x.response.status != 0) {
        x.sink.reset();
        x.step = Exchange::Step::Answer;
    } else if (!x.sink) {
        x.response.setText(500, "The server failed: the route gave no answer.");
        x.step = Exchange::Step::Answer;
    } else {
        x.step = Exchange::Step::Body;
    }
}

} // namespace

struct HttpServer::Impl {
    HttpServer* owner = nullptr;
    std::unique_ptr<ThreadPool> workers;
    std::unique_ptr<ThreadPool> hashing;

    std::mutex connectionsMutex;
    std::set<ConnectionState*> connections;
    std::map<std::string, unsigned> perAddress;
    std::map<std::string, unsigned> perUser;
    unsigned headsPending = 0;

    // Jobs on the pools, each with its connection suspended; stop() waits for them, as
    // MHD must not go while a connection is suspended.
    std::mutex jobsMutex;
    // Signalled when the count of jobs falls to zero.
    std::condition_variable jobsDone;
    int jobs = 0;
    bool closing = false;

    // Must succeed before a connection is suspended, and each success needs one endJob(). After
    // false the caller must not suspend, because stop() no longer waits for new jobs.
    bool beginJob()
    {
        std::lock_guard lock(jobsMutex);
        if (closing)
            return false;
        ++jobs;
        return true;
    }
    void endJob()
    {
        std::lock_guard lock(jobsMutex);
        if (--jobs == 0)
            jobsDone.notify_all();
    }
    void closeAndWait()
    {
        // Setting closing under the mutex that beginJob() takes leaves no gap: a job is either
        // counted before the wait begins or refused.
        std::unique_lock lock(jobsMutex);
        closing = true;
        jobsDone.wait(lock, [this] { return jobs == 0; });
    }

    std::thread sweeper;
    std::mutex sweepMutex;
    std::condition_variable sweepWake;
    bool stopping = false;

    // Ends connections whose request head is overdue: slow senders and idle keep-alives.
    void sweep()
    {
        std::unique_lock lock(sweepMutex);
        while (!sweepWake.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping; })) {
            const auto deadline = owner->limits().headDeadline;
            const Clock::time_point now = Clock::now();
            std::lock_guard connectionsLock(connectionsMutex);
            std::vector<ConnectionState*> waiting;
            for (ConnectionState* c : connections)
                if (c->headPending && c->fd >= 0) {
                    if (now - c->headSince > deadline)
                        endHead(c); // the socket stays open until MHD has told us it closed it
                    else if (now - c->headSince > std::chrono::seconds(1))
                        waiting.push_back(c);
                }
            // Too many heads pending: the oldest make room, so heads trickled from a few
            // addresses cannot hold the server until their deadline.
            const unsigned share = owner->limits().halfOpen;
            if (headsPending > share) {
                const size_t over = std::min<size_t>(headsPending - share, waiting.size());
                std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(over),
                    waiting.end(), [](const ConnectionState* a, const ConnectionState* b) {
                        return a->headSince < b->headSince;
                    });
                for (size_t i = 0; i < over; ++i)
                    endHead(waiting[i]);
            }
        }
    }

    // Under connectionsMutex: the shutdown ends the connection; the entry stays until MHD
    // has closed the socket, so fd is still this connection's.
    void endHead(ConnectionState* c)
    {
        ::shutdown(c->fd, SHUT_RDWR);
        setHeadPending(c, false);
    }
    void setHeadPending(ConnectionState* c, bool pending)
    {
        if (c->headPending != pending)
            pending ? ++headsPending : --headsPending;
        c->headPending = pending;
    }
    void setUser(ConnectionState* c, const std::string& user)
    {
        if (c->user == user)
            return;
        if (!c->user.empty() && --perUser[c->user] == 0)
            perUser.erase(c->user);
        c->user = user;
        if (!user.empty())
            ++perUser[user];
    }

    // Whether the connection may be served: nullptr when it may, else the reason.
    const char* refusal(ConnectionState* c, const Limits& limits, const std::optional<std::string>& user)
    {
        std::lock_guard lock(connectionsMutex);
        const auto at = perAddress.find(c->peer);
        if (at != perAddress.end() && at->second > limits.perAddress)
            return "The server is busy: too many connections from your address.";
        if (user) {
            setUser(c, *user);
            if (perUser[*user] > limits.perUser)
                return "The server is busy: too many connections with your access token.";
        }
        if (connections.size() > limits.total)
            return "The server is busy: too many connections.";
        if (!user && connections.size() > limits.unauthenticated)
            return "The server is busy: too many connections; requests with an access token are still "
                   "served.";
        return nullptr;
    }
};

namespace {

// Gives the address as text without the port, which is also the key for the per-address count.
// Peers whose address cannot be read share the key "?".
std::string peerOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    const sockaddr* addr = info->client_addr;
    if (addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    else if (addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    return text;
}

void onConnection(
    void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    auto* impl = static_cast<HttpServer::Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* state = new ConnectionState;
        const MHD_ConnectionInfo* info
            = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        state->fd = info ? info->connect_fd : -1;
        state->peer = peerOf(connection);
        state->headSince = Clock::now();
        if (state->fd >= 0) {
            // Answers go out at once; without this a reused connection waits ~40 ms for
            // the client's delayed acknowledgement.
            const int on = 1;
            ::setsockopt(state->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        *socketContext = state;
        std::lock_guard lock(impl->connectionsMutex);
        impl->connections.insert(state);
        ++impl->perAddress[state->peer];
        ++impl->headsPending;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* state = static_cast<ConnectionState*>(*socketContext);
        if (!state)
            return;
        {
            std::lock_guard lock(impl->connectionsMutex);
            impl->connections.erase(state);
            if (--impl->perAddress[state->peer] == 0)
                impl->perAddress.erase(state->peer);
            impl->setHeadPending(state, false);
            impl->setUser(state, std::string());
        }
        delete state;
        *socketContext = nullptr;
    }
}

ConnectionState* connectionState(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

// MHD calls this once per header, query argument or trailer field; MHD_YES asks for the next one.
// A name without a value gets an empty string. Entries are appended, so trailers come after the
// headers already collected.
MHD_Result collectValue(
    void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value, size_t valueSize)
{
    auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    out->emplace_back(std::string(key, keySize), value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

// The head's lines as MHD keeps them, in its read buffer.
struct RawHeader {
    const char* key;
    const char* value;
    size_t valueSize;
};

MHD_Result collectRaw(void* cls, MHD_ValueKind, const char* key, size_t, const char* value, size_t valueSize)
{
    if (value)
        static_cast<std::vector<RawHeader>*>(cls)->push_back({key, value, valueSize});
    return MHD_YES;
}

// MHD ends a header value at a NUL inside it and drops the rest of the line, so
// "Bearer TOKEN<NUL>junk" would pass as "Bearer TOKEN". The lines still lie where they
// arrived, each end replaced by NULs: anything but a line end between a value's end and
// the next line is what the NUL hid.
bool headHoldsNul(MHD_Connection* connection)
{
    std::vector<RawHeader> raw;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collectRaw, &raw);
    for (size_t i = 0; i < raw.size(); ++i) {
        const char* end = raw[i].value + raw[i].valueSize;
        if (i + 1 < raw.size() && raw[i + 1].key > end) {
            if (raw[i + 1].key - end > 2)
                return true;
        } else if (i + 1 == raw.size() && end[1] != '\0' && end[1] != '\r' && end[1] != '\n') {
            return true;
        }
    }
    return false;
}

// Hands the response to MHD. A file descriptor takes precedence over the text body. MHD_NO makes
// MHD close the connection.
MHD_Result queue(MHD_Connection* connection, Response& res)
{
    MHD_Response* response = nullptr;
    if (res.fd >= 0) {
        response = MHD_create_response_from_fd_at_offset64(res.length, res.fd, res.offset);
        // Only a successful call passes ownership on; otherwise the descriptor stays with the
        // Response, whose destructor closes it.
        if (response)
            res.fd = -1; // MHD closes it with the response
    } else {
        response = MHD_create_response_from_buffer(res.body.size(), res.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", res.contentType.c_str());
    for (const auto& [name, value] : res.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(res.status), response);
    // Gives up this function's own reference; a queued response is kept by MHD until it is sent.
    MHD_destroy_response(response);
    return queued;
}

} // namespace

// --- Request and Response -----------------------------------------------------------------

std::string Request::header(const std::string& name) const
{
    // The first match wins, so a field sent in the head hides a trailer field of the same name.
    for (const auto& [key, value] : headers)
        if (equalsNoCase(key, name))
            return value;
    return {};
}

bool Request::hasHeader(const std::string& name) const
{
    return std::any_of(
        headers.begin(), headers.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
}

// For parameters a route cannot do without: a missing one ends the step with a 400 through
// guarded(). One that is present but empty is returned as it is.
const std::string& Request::param(const std::string& name) const
{
    const auto it = params.find(name);
    if (it == params.end())
        throw HttpError(400, "The request lacks the parameter \"" + name + "\".");
    return it->second;
}

void Response::setText(int httpStatus, const std::string& text)
{
    setContent(httpStatus, text + "\n", "text/plain; charset=utf-8");
}

void Response::setContent(int httpStatus, std::string content, std::string type)
{
    // queue() prefers a descriptor to the body, so a file left from an earlier step would be sent
    // in place of this content. Headers set before stay.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    status = httpStatus;
    body = std::move(content);
    contentType = std::move(type);
}

// Replaces a header of the same name in any letter case, so setting "Connection" twice does not
// send it twice.
void Response::setHeader(const std::string& name, const std::string& value)
{
    for (auto& h : headers)
        if (equalsNoCase(h.first, name)) {
            h.second = value;
            return;
        }
    headers.emplace_back(name, value);
}

Response::~Response()
{
    // Closes a file that was never handed to MHD, for example when the client went away before the
    // answer.
    if (fd >= 0)
        ::close(fd);
}

std::unique_ptr<BodySink> collectBody(
    size_t limit, std::function<void(const Request&, const std::string& body, Response&)> done)
{
    return std::make_unique<CollectSink>(limit, std::move(done));
}

// --- the server ---------------------------------------------------------------------------

HttpServer::HttpServer() = default;

// MHD's callbacks hold a pointer to this object, so the daemon has to end before the members go.
HttpServer::~HttpServer()
{
    stop();
}

// A second route for the same method and path replaces the first. Event threads read the map
// without a lock and exchanges point into it, so routes must be added before start().
void HttpServer::addRoute(const std::string& method, const std::string& path, Route route)
{
    m_routes[{method, path}] = std::move(route);
}

struct HttpServerCallbacks {
    static void log(HttpServer& server, Exchange& x, int status);
    static MHD_Result answer(HttpServer& server, MHD_Connection* connection, Exchange& x);
    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url, const char* method,
        const char*, const char* data, size_t* dataSize, void** requestContext);
    static void completed(void* cls, MHD_Connection*, void** requestContext, MHD_RequestTerminationCode code);
};

namespace {

// The checks of a head that no route sees: framing, limits, the route itself. An answer
// here goes out at once.
void checkHead(HttpServer& server, HttpServer::Impl& impl, Exchange& x, ConnectionState* state,
    const std::map<std::pair<std::string, std::string>, Route>& routes)
{
    Request& req = x.request;
    if (x.nulInHead)
        throw HttpError(400, "A header of the request holds a NUL character.");
    int lengths = 0;
    for (const auto& [name, value] : req.headers) {
        if (!equalsNoCase(name, "Content-Length"))
            continue;
        ++lengths;
        if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos)
            throw HttpError(400, "The Content-Length \"" + printable(value) + "\" is no length.");
    }
    if (lengths > 1)
        throw HttpError(400, "The request has more than one Content-Length.");
    if (lengths == 1 && req.hasHeader("Transfer-Encoding"))
        throw HttpError(400, "The request has both a Content-Length and a Transfer-Encoding.");
    const auto it = routes.find({req.method, req.path});
    if (it != routes.end() && lengths == 1
        && std::stoull(req.header("Content-Length")) > it->second.bodyLimit)
        throw HttpError(413,
            "The request body is larger than " + std::to_string(it->second.bodyLimit >> 20)
                + " MiB; nothing of it was read.");
    if (state)
        if (const char* busy = impl.refusal(state, server.limits(), req.user))
            throw HttpError(503, busy);
    if (it == routes.end())
        throw HttpError(404, "No service answers " + printable(req.method) + " " + printable(req.path) + ".");
    x.route = &it->second;
}

} // namespace

// The log line goes out just before the answer, so it exists once a client has the answer.
void HttpServerCallbacks::log(HttpServer& server, Exchange& x, int status)
{
    // The flag is set before the log function is tested, so a request gives at most one line
    // however many paths lead here.
    if (std::exchange(x.logged, true) || !server.m_log)
        return;
    // The declared length is preferred to the bytes read, so a refused upload is logged with its
    // announced size; a chunked body has only the count.
    const uint64_t in = x.request.contentLength ? *x.request.contentLength : x.received;
    const uint64_t out = x.response.fd >= 0 ? x.response.length : x.response.body.size();
    server.m_log(x.request.method.empty() ? std::string("-") : printable(x.request.method),
        printable(x.request.path), status, in, out);
}

MHD_Result HttpServerCallbacks::answer(HttpServer& server, MHD_Connection* connection, Exchange& x)
{
    log(server, x, x.response.status);
    return queue(connection, x.response);
}

MHD_Result HttpServerCallbacks::access(void* cls, MHD_Connection* connection, const char* url,
    const char* method, const char*, const char* data, size_t* dataSize, void** requestContext)
{
    auto* server = static_cast<HttpServer*>(cls);
    HttpServer::Impl& impl = *server->m_impl;
    auto* x = static_cast<Exchange*>(*requestContext);

    if (!x) {
        x = new Exchange;
        *requestContext = x;
        ConnectionState* const state = connectionState(connection);
        if (state) {
            std::lock_guard lock(impl.connectionsMutex);
            impl.setHeadPending(state, false);
        }
        Request& req = x->request;
        req.method = method;
        req.path = url;
        req.peer = peerOf(connection);
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collectValue, &req.headers);
        x->nulInHead = headHoldsNul(connection);
        std::vector<std::pair<std::string, std::string>> args;
        MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &collectValue, &args);
        for (auto& [key, value] : args)
            req.params.emplace(std::move(key), std::move(value));
        if (server->m_identify && !x->nulInHead) {
            try {
                req.user = server->m_identify(req);
            } catch (...) {
                req.user.reset();
            }
            req.identified = true;
        }
        guarded(x->response, [&] { checkHead(*server, impl, *x, state, server->m_routes); });
        const std::string length = req.header("Content-Length");
        if (!length.empty() && x->response.status == 0)
            req.contentLength = std::stoull(length);
        x->hasBody = (req.contentLength && *req.contentLength > 0) || req.hasHeader("Transfer-Encoding");
        if (x->response.status != 0) {
            x->response.setHeader("Connection", "close");
            x->step = Exchange::Step::Answer;
            return answer(*server, connection, *x);
        }
        bool quick = false;
        try {
            quick = x->route->quick && x->route->quick(req);
        } catch (...) {
            // The head itself gives the reason, on a worker thread.
        }
        if (quick) {
            // Not suspended: MHD's next call brings the body or ends the request.
            x->headCallAgain = false;
            runHead(*x);
            if (x->step == Exchange::Step::Answer && x->hasBody)
                return answer(*server, connection, *x); // the body is not wanted
            return MHD_YES;
        }
        // The route decides on a worker thread; the connection waits suspended.
        if (!impl.beginJob())
            return MHD_NO; // stopping
        x->step = Exchange::Step::Working;
        MHD_suspend_connection(connection);
        x->pool = x->route->hashing && x->route->hashing(req) ? impl.hashing.get() : impl.workers.get();
        x->pool->post([x, connection, &impl] {
            runHead(*x);
            MHD_resume_connection(connection);
            impl.endJob();
        });
        return MHD_YES;
    }

    switch (x->step.load()) {
    case Exchange::Step::Working:
        return MHD_YES; // called again before the worker is done: nothing to do yet
    case Exchange::Step::Answer:
        if (*dataSize != 0) {
            *dataSize = 0; // a body after an early answer is dropped with the connection
            return MHD_YES;
        }
        // An answer queued in the call that carries the head makes MHD end the connection
        // after it; a request without a body is answered in the call that follows, so
        // its connection stays open for the next request.
        if (std::exchange(x->headCallAgain, false) && !x->hasBody)
            return MHD_YES;
        if (x->request.contentLength && x->received < *x->request.contentLength)
            x->response.setHeader("Connection", "close");
        return answer(*server, connection, *x);
    case Exchange::Step::Discard:
        if (*dataSize != 0) {
            x->received += *dataSize;
            *dataSize = 0;
            // A refused body is read and dropped, so the client gets the reason once it
            // has sent it; beyond the bound the connection ends unanswered.
            if (x->received - x->refusedAt > server->limits().discardBytes) {
                log(*server, *x, x->response.status);
                return MHD_NO;
            }
            return MHD_YES;
        }
        x->step = Exchange::Step::Answer;
        return answer(*server, connection, *x);
    case Exchange::Step::Body:
        if (*dataSize == 0 && std::exchange(x->headCallAgain, false))
            return MHD_YES;
        x->headCallAgain = false;
        if (*dataSize != 0) {
            const size_t n = *dataSize;
            *dataSize = 0;
            x->received += n;
            guarded(x->response, [&] { x->sink->write(data, n); });
            if (x->response.status != 0) {
                x->sink.reset();
                x->refusedAt = x->received;
                x->response.setHeader("Connection", "close");
                x->step = Exchange::Step::Discard;
            }
            return MHD_YES;
        }
        // The whole body is in, with the trailer fields of a chunked one (an upload's
        // Content-Digest): the route finishes on a worker thread.
        MHD_get_connection_values_n(connection, MHD_FOOTER_KIND, &collectValue, &x->request.headers);
        if (!impl.beginJob())
            return MHD_NO;
        x->step = Exchange::Step::Working;
        MHD_suspend_connection(connection);
        x->pool->post([x, connection, &impl] {
            guarded(x->response, [&] { x->sink->finish(x->request, x->response); });
            x->sink.reset();
            if (x->response.status == 0)
                x->response.setText(500, "The server failed: the route gave no answer.");
            x->step = Exchange::Step::Answer;
            MHD_resume_connection(connection);
            impl.endJob();
        });
        return MHD_YES;
    }
    return MHD_NO;
}

void HttpServerCallbacks::completed(
    void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode code)
{
    auto* server = static_cast<HttpServer*>(cls);
    auto* x = static_cast<Exchange*>(*requestContext);
    if (ConnectionState* state = connectionState(connection)) {
        std::lock_guard lock(server->m_impl->connectionsMutex);
        server->m_impl->setHeadPending(state, true); // the next request's head, on a kept-alive connection
        state->headSince = Clock::now();
    }
    if (!x)
        return;
    *requestContext = nullptr;
    // A request cut off before its answer counts as a bad request.
    if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK && !x->logged)
        log(*server, *x, x->response.status != 0 ? x->response.status : 400);
    delete x;
}

int HttpServer::start(const std::string& address, int port)
{
    stop();
    std::lock_guard life(m_lifeMutex);
    sockaddr_storage storage{};
    bool ipv6 = false;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        ipv6 = true;
    } else {
        // A host name ("localhost"): its first address.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found)
            throw std::runtime_error(
                "Cannot bind " + address + ":" + std::to_string(port) + ": no such address.");
        std::memcpy(&storage, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof storage));
        ipv6 = found->ai_family == AF_INET6;
        freeaddrinfo(found);
        if (ipv6)
            v6->sin6_port = htons(static_cast<uint16_t>(port));
        else
            v4->sin_port = htons(static_cast<uint16_t>(port));
    }

    m_impl = std::make_unique<Impl>();
    m_impl->owner = this;
    const auto cpus = static_cast<unsigned>(usableCpus());
    const unsigned eventThreads = m_limits.eventThreads ? m_limits.eventThreads : cpus;
    m_impl->workers
        = std::make_unique<ThreadPool>(m_limits.workerThreads ? m_limits.workerThreads : std::max(4u, cpus));
    m_impl->hashing = std::make_unique<ThreadPool>(
        m_limits.hashingThreads ? m_limits.hashingThreads : std::min(2u, cpus));

    // The server accepts its connections itself and hands them to MHD, which gives each to
    // an event thread by its descriptor: connections spread over every thread whatever the
    // order they arrive in (MHD's own accept lets whichever thread wakes first take them all).
    const int listener = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const socklen_t length = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(listener, reinterpret_cast<sockaddr*>(&storage), length) != 0
        || ::listen(listener, 4096) != 0) {
        if (listener >= 0)
            ::close(listener);
        m_impl.reset();
        throw std::runtime_error("Cannot bind " + address + ":" + std::to_string(port) + ".");
    }
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME
        | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
    if (ipv6)
        flags |= MHD_USE_IPv6;
    if (m_tls)
        flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(eventThreads), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(m_limits.idleSeconds), nullptr},
        // MHD's own limits only guard the descriptors; the server's, below them, answer 503.
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(m_limits.total + 64), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(m_limits.perAddress + 16), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(m_limits.connectionMemory), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_INCREMENT, static_cast<intptr_t>(8u << 10), nullptr},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&onConnection), m_impl.get()},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpServerCallbacks::completed), this},
    };
    if (m_tls) {
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(m_tls->keyPem.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(m_tls->certificatePem.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});

    m_daemon = MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr,
        &HttpServerCallbacks::access, this, MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!m_daemon) {
        ::close(listener);
        m_impl.reset();
        if (m_tls)
            throw std::runtime_error("Cannot serve HTTPS on " + address + ":" + std::to_string(port)
                + ": the address cannot be bound or the TLS certificate or key does not load.");
        throw std::runtime_error("Cannot bind " + address + ":" + std::to_string(port) + ".");
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    const int boundPort
        = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_listener = listener;
    m_acceptor = std::thread([this, listener] {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            const int fd = ::accept4(
                listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // MHD closes the socket itself when it cannot take it (its limits).
                MHD_add_connection(m_daemon, fd, reinterpret_cast<sockaddr*>(&peer), peerLength);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // out of descriptors: wait
                continue;
            }
            return; // stop() shut the listener down
        }
    });
    m_impl->sweeper = std::thread([impl = m_impl.get()] { impl->sweep(); });
    m_running = true;
    return boundPort;
}

void HttpServer::stop()
{
    std::lock_guard life(m_lifeMutex);
    if (!m_daemon)
        return;
    m_running = false;
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listener);
    m_listener = -1;
    {
        std::lock_guard lock(m_impl->sweepMutex);
        m_impl->stopping = true;
    }
    m_impl->sweepWake.notify_all();
    m_impl->sweeper.join();
    // Suspended connections wait for their workers; let those finish before MHD goes.
    m_impl->closeAndWait();
    MHD_stop_daemon(m_daemon);
    m_impl->workers.reset();
    m_impl->hashing.reset();
    m_daemon = nullptr;
    m_impl.reset();
}

} // namespace vexa::server
