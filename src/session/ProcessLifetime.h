#pragma once

#include <functional>

namespace vexa {

// What keeps the process running, as an out-of-process automation server: every loaded
// wizard window and every IclsExport object the host holds. When the last of them goes,
// the unused handler runs (the program's main() makes it end the event loop).
class ProcessLifetime {
public:
    static ProcessLifetime& instance();

    void acquire();
    void release();
    int holds() const { return m_holds; }

    // Runs the handler now when nothing holds the process.
    void quitIfUnused();
    void setUnusedHandler(std::function<void()> handler) { m_unused = std::move(handler); }

private:
    int m_holds = 0;
    std::function<void()> m_unused;
};

// One hold on the process for the lifetime of the object.
class ProcessHold {
public:
    ProcessHold() { ProcessLifetime::instance().acquire(); }
    ~ProcessHold() { ProcessLifetime::instance().release(); }
    ProcessHold(const ProcessHold&) = delete;
    ProcessHold& operator=(const ProcessHold&) = delete;
};

} // namespace vexa
