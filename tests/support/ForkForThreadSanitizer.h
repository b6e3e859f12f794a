#pragma once

namespace vexa::test {

// Qt's QProcess starts a child with clone(CLONE_VM | CLONE_VFORK) as a raw system call,
// which ThreadSanitizer does not see: the child runs on the parent's thread state, and from
// then on the thread that started the process has its mutexes ignored, so every lock it
// takes afterwards looks like no lock at all. Under ThreadSanitizer this refuses
// waitid(P_PIDFD) for the test process and its children; Qt then takes it that the kernel
// has no process descriptors and starts children with fork(), which the tool intercepts.
// Without ThreadSanitizer it does nothing. Call it first in main().
void letThreadSanitizerSeeChildProcesses();

} // namespace vexa::test
