// The seccomp trap of syscall_trap.h.
#include "syscall_trap.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#if defined(__x86_64__)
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

// What the child reports through its pipe.
struct Report {
    int iResult = 0;
    int nTrapped = 0;
    long rgNumbers[N_MAX_RECORDED] = {};
};

Report g_report;  // the child's, filled by the signal handler

#ifdef SYSCALL_TRAP_SUPPORTED

void OnSigsys(int, siginfo_t *pInfo, void *pContext)
{
    if (g_report.nTrapped < N_MAX_RECORDED) {
        g_report.rgNumbers[g_report.nTrapped] = pInfo->si_syscall;
    }
    ++g_report.nTrapped;
    static_cast<ucontext_t *>(pContext)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// The filter: this architecture only; the report's write and the way out
// always pass; then either every call but the allocator's and futex is
// trapped, or only those listed.
bool Arm(int fdReport, const std::vector<long> &trapped)
{
    std::vector<struct sock_filter> code;
    auto add = [&](struct sock_filter insn) { code.push_back(insn); };
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    const long rgAlways[] = {SYS_rt_sigreturn, SYS_exit, SYS_exit_group};
    for (long nr : rgAlways) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    // write(fdReport, ...)
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 3));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(fdReport), 0, 1));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    if (trapped.empty()) {
        const long rgQuiet[] = {SYS_brk, SYS_mmap, SYS_munmap, SYS_mremap, SYS_madvise, SYS_mprotect, SYS_futex};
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
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnSigsys;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigset_t sys;
    sigemptyset(&sys);
    sigaddset(&sys, SIGSYS);
    struct sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
    // Only this thread is filtered (no TSYNC): the process's other threads go on as they were.
    return sigaction(SIGSYS, &action, nullptr) == 0 && pthread_sigmask(SIG_UNBLOCK, &sys, nullptr) == 0 &&
           prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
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

std::vector<long> ProcessIdCalls()
{
#ifdef SYSCALL_TRAP_SUPPORTED
    return {SYS_getpid, SYS_gettid, SYS_getppid};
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
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return calls;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return calls;
    }
    if (pid == 0) {
        close(fds[0]);
        if (!fnWarmUp() || !Arm(fds[1], trapped)) {
            _exit(3);
        }
        g_report.iResult = fnMeasured() ? 1 : 0;
        const ssize_t cbWritten = write(fds[1], &g_report, sizeof(g_report));
        _exit(cbWritten == static_cast<ssize_t>(sizeof(g_report)) ? 0 : 4);
    }
    close(fds[1]);
    Report report;
    size_t cbRead = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(I_WAIT_SECONDS);
    while (cbRead < sizeof(report)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd ready = {fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t cb = read(fds[0], reinterpret_cast<char *>(&report) + cbRead, sizeof(report) - cbRead);
        if (cb <= 0) {
            break;
        }
        cbRead += static_cast<size_t>(cb);
    }
    close(fds[0]);
    if (cbRead < sizeof(report)) {
        kill(pid, SIGKILL);
    }
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    if (cbRead == sizeof(report) && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) {
        calls.blRan = true;
        calls.blResult = report.iResult == 1;
        for (int i = 0; i < report.nTrapped && i < N_MAX_RECORDED; ++i) {
            calls.numbers.push_back(report.rgNumbers[i]);
        }
    }
    return calls;
#endif
}

}  // namespace boxtest
