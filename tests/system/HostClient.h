#pragma once

// The host's side of the automation interface: a thread with a bus connection of its own
// that makes the blocking calls a host makes (CreateExport, ShowExportBySelected, later
// Release) while the test's main thread runs the program and answers them.

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <semaphore>

class QThread;

namespace vexa::test {

class HostClient {
public:
    explicit HostClient(QString busAddress);
    ~HostClient();
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // Creates the export object and calls the show method on it (ShowExportBySelected or
    // ShowExportByRoots); the thread then waits for release().
    void start(const QString& show = QStringLiteral("ShowExportBySelected"));
    // Lets the thread release the object and end.
    void release();

    // The call to the show method has returned (with its reply or an error).
    bool shown() const { return m_shown; }
    bool finished() const { return m_finished; }
    // The first failed call, as "method: error name: message"; empty while all succeeded.
    QString error() const;
    // The object path CreateExport returned.
    QString objectPath() const;

private:
    void run();
    void fail(const QString& method, const QString& text);

    QString m_address;
    QString m_show;
    std::unique_ptr<QThread> m_thread;
    std::binary_semaphore m_release{0};
    std::atomic<bool> m_released = false;
    std::atomic<bool> m_shown = false;
    std::atomic<bool> m_finished = false;
    mutable std::mutex m_mutex;
    QString m_error;
    QString m_path;
};

} // namespace vexa::test
