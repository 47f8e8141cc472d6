// The seccomp trap of syscall_trap.h.
#include "syscall_trap.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Under a sanitizer its runtime makes calls of its own (and needs them to
// succeed), so no trap is armed there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SYSCALL_TRAP_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang tells of its sanitizers through __has_feature, GCC through the macros above.
#define SYSCALL_TRAP_UNDER_SANITIZER 1
#endif
#endif

#if defined(__x86_64__) && !defined(SYSCALL_TRAP_UNDER_SANITIZER)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <ucontext.h>
#define SYSCALL_TRAP_SUPPORTED 1
#endif

namespace boxtest {
namespace {

constexpr int N_MAX_RECORDED = 64;
constexpr int I_WAIT_SECONDS = 60;

#ifdef SYSCALL_TRAP_SUPPORTED

// What the trapping thread records (its signal handler runs on it alone).
struct Record {
    // True only while the measured code runs. The filter stays on the thread until it ends, so
    // calls made while reporting the outcome can still be trapped; this flag keeps them out of the
    // record.
    std::atomic<bool> blMeasuring{false};
    // Counts on past N_MAX_RECORDED, so it is not the number of filled entries.
    int nTrapped = 0;
    long rgNumbers[N_MAX_RECORDED] = {};
};

// A signal handler takes no argument of its own, so it finds the record through this global.
Record *g_pRecord = nullptr;  // the trap's, while one runs

// Runs in place of a trapped call: notes its number and puts -ENOSYS into RAX, where the kernel
// leaves a call's result, so the C library's wrapper gives -1 with errno ENOSYS. It must not
// allocate, hence the fixed array, and must make no trapped call itself: SIGSYS is blocked while
// it runs, and the kernel would end the process.
void OnSigsys(int, siginfo_t *pInfo, void *pContext)
{
    Record *pRecord = g_pRecord;
    if (pRecord != nullptr && pRecord->blMeasuring.load()) {
        if (pRecord->nTrapped < N_MAX_RECORDED) {
            pRecord->rgNumbers[pRecord->nTrapped] = pInfo->si_syscall;
        }
        ++pRecord->nTrapped;
    }
    static_cast<ucontext_t *>(pContext)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// The filter of this thread: this architecture only; the way out always
// passes; then either every call but the allocator's, futex and the thread's
// end is trapped, or only those listed.
bool Arm(const std::vector<long> &trapped)
{
    std::vector<struct sock_filter> code;
    auto add = [&](struct sock_filter insn) { code.push_back(insn); };
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
    // A match jumps over the next instruction, so x86-64 goes on to load the call number and any
    // other architecture reaches the ALLOW. Without this check the numbers could mean other calls.
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    // The handler returns through rt_sigreturn; if that were trapped, no trapped call could be
    // resumed.
    const long rgAlways[] = {SYS_rt_sigreturn, SYS_exit, SYS_exit_group};
    for (long nr : rgAlways) {
        // On a match the next instruction decides; otherwise it is skipped and the next pair is
        // tried. With one call in the trapped list the program has 4 + 6 + 2 + 1 = 13
        // instructions.
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    if (trapped.empty()) {
        const long rgQuiet[] = {SYS_brk,    SYS_mmap,  SYS_munmap,          SYS_mremap, SYS_madvise,
                                SYS_mprotect, SYS_futex, SYS_set_robust_list, SYS_rseq,   SYS_rt_sigprocmask};
        for (long nr : rgQuiet) {
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
            add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        }
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    } else {
        for (long nr : trapped) {
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
            add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
        }
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    // The kernel takes a filter from an unprivileged thread only once no_new_privs is set, so the
    // prctl goes first. It copies the program, so code may end with this function.
    struct sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
    // Only this thread is filtered (no TSYNC): the process's other threads go on as they were.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

#endif

// Known names of the calls a warm path is expected to avoid, for messages.
const char *NameOf(long nr)
{
    switch (nr) {
#ifdef SYSCALL_TRAP_SUPPORTED
    case SYS_read: return "read";
    case SYS_write: return "write";
    case SYS_stat: return "stat";
    case SYS_fstat: return "fstat";
    case SYS_lstat: return "lstat";
    case SYS_newfstatat: return "newfstatat";
    case SYS_statx: return "statx";
    case SYS_poll: return "poll";
    case SYS_epoll_wait: return "epoll_wait";
    case SYS_epoll_pwait: return "epoll_pwait";
    case SYS_ioctl: return "ioctl";
    case SYS_getpid: return "getpid";
    case SYS_gettid: return "gettid";
    case SYS_openat: return "openat";
    case SYS_close: return "close";
    case SYS_fcntl: return "fcntl";
    case SYS_access: return "access";
    case SYS_clock_gettime: return "clock_gettime";
    case SYS_sendto: return "sendto";
    case SYS_recvfrom: return "recvfrom";
    case SYS_inotify_add_watch: return "inotify_add_watch";
#endif
    // Text prints the number beside the name, so a call without a case can still be told.
    default: return "?";
    }
}

}  // namespace

std::vector<long> PathLookupCalls()
{
#ifdef SYSCALL_TRAP_SUPPORTED
    return {SYS_stat, SYS_lstat, SYS_newfstatat, SYS_statx, SYS_access, SYS_faccessat, SYS_open, SYS_openat};
#else
    return {};
#endif
}

std::string TrappedCalls::Text() const
{
    std::string strText;
    for (long nr : numbers) {
        strText += std::string(strText.empty() ? "" : " ") + NameOf(nr) + "(" + std::to_string(nr) + ")";
    }
    return strText.empty() ? "none" : strText;
}

TrappedCalls TrapSyscalls(const std::function<bool()> &fnWarmUp, const std::function<bool()> &fnMeasured,
                          const std::vector<long> &trapped)
{
    TrappedCalls calls;
#ifndef SYSCALL_TRAP_SUPPORTED
    (void)fnWarmUp;
    (void)fnMeasured;
    (void)trapped;
    calls.blSupported = false;
    return calls;
#else
    // The SIGSYS action and g_pRecord belong to the whole process, so two traps cannot run at
    // once.
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> guardTrap(oneAtATime);
    struct Outcome {
        std::mutex lock;
        std::condition_variable done;
        bool blDone = false;
        bool blRan = false;
        bool blResult = false;
    };
    // Shared ownership keeps the outcome and the record alive for a thread that is still running
    // when this function has given up waiting.
    auto pOutcome = std::make_shared<Outcome>();
    auto pRecord = std::make_shared<Record>();
    g_pRecord = pRecord.get();
    struct sigaction action, old;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnSigsys;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // Installed before the thread arms its filter, because the default action of SIGSYS ends the
    // process.
    sigaction(SIGSYS, &action, &old);
    std::thread thread([=] {
        sigset_t sys;
        sigemptyset(&sys);
        sigaddset(&sys, SIGSYS);
        bool blRan = false, blResult = false;
        // The warm-up runs before the filter exists, so its calls succeed. A new thread inherits
        // its creator's signal mask, and a trap while SIGSYS is blocked would end the process, so
        // it is unblocked before arming. If one of the three fails, the measured code does not run
        // and blRan stays false.
        if (fnWarmUp() && pthread_sigmask(SIG_UNBLOCK, &sys, nullptr) == 0 && Arm(trapped)) {
            pRecord->blMeasuring = true;
            blResult = fnMeasured();
            pRecord->blMeasuring = false;
            blRan = true;
        }
        std::lock_guard<std::mutex> guard(pOutcome->lock);
        pOutcome->blRan = blRan;
        pOutcome->blResult = blResult;
        pOutcome->blDone = true;
        pOutcome->done.notify_all();
    });
    bool blFinished = false;
    {
        std::unique_lock<std::mutex> guard(pOutcome->lock);
        // The predicate covers a thread that reported before the wait began, and spurious
        // wake-ups.
        blFinished = pOutcome->done.wait_for(guard, std::chrono::seconds(I_WAIT_SECONDS), [&] { return pOutcome->blDone; });
    }
    // The old SIGSYS action is not restored here: the thread may still hit its filter, and the
    // default action would end the process. The caller sees blRan false.
    if (!blFinished) {
        thread.detach();  // stuck: left behind, its results not taken
        return calls;
    }
    // The join comes before the handler is taken away, since the thread can trap calls until it
    // ends.
    thread.join();
    sigaction(SIGSYS, &old, nullptr);
    g_pRecord = nullptr;
    calls.blRan = pOutcome->blRan;
    calls.blResult = pOutcome->blResult;
    // Both bounds are needed: after 70 trapped calls nTrapped is 70, but only 64 numbers were
    // kept.
    for (int i = 0; i < pRecord->nTrapped && i < N_MAX_RECORDED; ++i) {
        calls.numbers.push_back(pRecord->rgNumbers[i]);
    }
    return calls;
#endif
}

TrappedCalls TrapRepeatedCalls(const std::function<bool()> &fnWarmUp, const std::function<bool()> &fnCall, int nTimes,
                               const std::vector<long> &trapped)
{
    return TrapSyscalls(fnWarmUp, [&] {
        bool blOk = true;
        for (int i = 0; i < nTimes; ++i) {
            // fnCall stands first, so a false result does not stop the later calls. With nTimes 0
            // nothing is called and the result is true.
            blOk = fnCall() && blOk;
        }
        return blOk;
    }, trapped);
}

}  // namespace boxtest
