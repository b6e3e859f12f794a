#pragma once

// Set in a ThreadSanitizer build (GCC names it __SANITIZE_THREAD__, Clang a feature).
#if defined(__SANITIZE_THREAD__)
#define VEXA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXA_THREAD_SANITIZER 1
#endif
#endif

namespace vexa::test {

// Qt's QProcess (6.4) starts a child with clone(CLONE_VM | CLONE_VFORK) as a raw system
// call, which ThreadSanitizer does not intercept; the child runs in the parent's memory,
// the tool's state of that thread included, and from then on the tool ignores the locks of
// the thread that started the process: every lock it takes afterwards looks like none.
// Under ThreadSanitizer this refuses waitid(P_PIDFD) for the test process and its
// children; Qt then takes it that the kernel has no process descriptors and starts
// children with fork(), which the tool intercepts. Without ThreadSanitizer it does
// nothing. Call it first in main().
void letThreadSanitizerSeeChildProcesses();

} // namespace vexa::test
