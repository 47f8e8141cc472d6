// Which system calls a piece of code makes: it runs on a thread of its own
// that traps them (a seccomp filter of that thread alone, gone with it), so a
// test can show that a warm path asks the kernel nothing it could avoid.
// Linux on x86-64 only, and not under a sanitizer.
#ifndef MEROHUB_TESTS_SYSCALL_TRAP_H
#define MEROHUB_TESTS_SYSCALL_TRAP_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace boxtest {

struct TrappedCalls {
    bool blSupported = true;   // false: no seccomp traps here, or a sanitizer's runtime (the test is skipped)
    bool blRan = false;        // the thread ran the code and reported
    bool blResult = false;     // what the measured code gave
    std::vector<long> numbers;  // the system calls trapped, in order (the first 64)
    // "epoll_wait(232) stat(4) ..." for a failure message.
    std::string Text() const;
};

// On a new thread: runs fnWarmUp, then arms the trap on that thread and
// runs fnMeasured.  With an empty trapped list every system call is trapped
// but the allocator's (brk, mmap, munmap, mremap, madvise, mprotect), futex
// and the thread's own end; otherwise only the calls in the list are
// trapped.  A trapped call does not run: it fails with ENOSYS.  Waits for the
// thread at most 60 seconds.
TrappedCalls TrapSyscalls(const std::function<bool()> &fnWarmUp, const std::function<bool()> &fnMeasured,
                          const std::vector<long> &trapped = {});

// TrapSyscalls with fnCall as the warm-up and, under the trap, nTimes more
// calls of it (true when every one gave true).
TrappedCalls TrapRepeatedCalls(const std::function<bool()> &fnWarmUp, const std::function<bool()> &fnCall, int nTimes,
                               const std::vector<long> &trapped = {});

// In a test body: skips the test where traps are not supported; otherwise
// the trapped code must have run, given true and made no trapped call.
#define EXPECT_NO_TRAPPED_SYSCALLS(calls)                                                                  \
    do {                                                                                                   \
        const boxtest::TrappedCalls &trappedCalls_ = (calls);                                              \
        if (!trappedCalls_.blSupported) {                                                                  \
            GTEST_SKIP() << "no system call traps here (another architecture, or a sanitizer's runtime)"; \
        }                                                                                                  \
        ASSERT_TRUE(trappedCalls_.blRan);                                                                  \
        EXPECT_TRUE(trappedCalls_.blResult);                                                               \
        EXPECT_TRUE(trappedCalls_.numbers.empty()) << trappedCalls_.Text();                                \
    } while (0)

// The calls that look at a path (the stat family, access, open), for a
// trapped list; empty where traps are not supported.
std::vector<long> PathLookupCalls();

}  // namespace boxtest

#endif
