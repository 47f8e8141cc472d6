// Child processes: programs run with fork and execv, never through a shell,
// so that every argument reaches the program as it was given.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fault.h"
#include "host/mlibc.h"
#include "base/failure.h"

BASE_LOG_UNIT("core_process");

namespace {

// Most arguments MLIBCPopen takes before its terminating null.
const int MAX_POPEN_ARGS = 256;

// Streams of MLIBCPopen and the program behind each.
struct PopenTable {
    std::mutex lock;
    std::map<FILE *, pid_t> programs;
};

PopenTable &Popens()
{
    static PopenTable *pTable = new PopenTable;  // used until exit
    return *pTable;
}

int WaitFor(pid_t pid, int *pStatus)
{
    for (;;) {
        pid_t got = waitpid(pid, pStatus, 0);
        if (got == pid) {
            return 0;
        }
        if (got < 0 && errno != EINTR) {
            return -1;
        }
    }
}

// The exit status of a program that ended; 128 + the signal for one killed.
int StatusOf(int iStatus)
{
    if (WIFEXITED(iStatus)) {
        return WEXITSTATUS(iStatus);
    }
    if (WIFSIGNALED(iStatus)) {
        return 128 + WTERMSIG(iStatus);
    }
    return -1;
}

void WriteInt(int fd, int iValue)
{
    ssize_t n;
    do {
        n = write(fd, &iValue, sizeof(iValue));
    } while (n < 0 && errno == EINTR);
}

// Reads one int from the pipe: 1 when read, 0 at end of input (the writer
// closed it, for an exec: exec succeeded), -1 on error.
int ReadInt(int fd, int *pValue)
{
    size_t iDone = 0;
    char *p = reinterpret_cast<char *>(pValue);
    while (iDone < sizeof(*pValue)) {
        ssize_t n = read(fd, p + iDone, sizeof(*pValue) - iDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            return iDone == 0 ? 0 : -1;
        }
        iDone += static_cast<size_t>(n);
    }
    return 1;
}

// In the child after fork: only calls that are safe there.  Standard output
// goes to iStdout when it is not -1; an exec failure is told through iReport.
[[noreturn]] void ExecChild(const char *szProgram, char *const *argv, int iStdout, int iReport)
{
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    if (iStdout >= 0) {
        if (iStdout == STDOUT_FILENO) {
            fcntl(iStdout, F_SETFD, 0);
        } else if (dup2(iStdout, STDOUT_FILENO) < 0) {
            WriteInt(iReport, errno);
            _exit(127);
        }
    }
    execv(szProgram, argv);
    WriteInt(iReport, errno);
    _exit(127);
}

// Starts the program; its pid, or -1 with the error recorded when it could
// not be started (fork failed, or exec failed in the child, which is reaped).
// blDetach: through an intermediate child that ends at once, so that the
// program is not the caller's child and leaves no zombie behind.
pid_t Spawn(const char *szProgram, const std::vector<std::string> &args, int iStdout, bool blDetach)
{
    std::vector<char *> argv;
    for (const std::string &strArg : args) {
        argv.push_back(const_cast<char *>(strArg.c_str()));
    }
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        BASE_ERR(MLIBC_ERR_PROCESS);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        BASE_ERR(MLIBC_ERR_PROCESS);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        if (blDetach) {
            pid_t grandchild = fork();
            if (grandchild < 0) {
                WriteInt(report[1], errno);
                _exit(127);
            }
            if (grandchild > 0) {
                _exit(0);
            }
            setsid();
        }
        ExecChild(szProgram, argv.data(), iStdout, report[1]);
    }
    close(report[1]);
    int iChildErrno = 0;
    int iRead;
    if (blDetach) {
        int iStatus = 0;
        WaitFor(pid, &iStatus);  // the intermediate child ends at once
        iRead = ReadInt(report[0], &iChildErrno);
        pid = 0;  // the detached program's id is not known here
    } else {
        iRead = ReadInt(report[0], &iChildErrno);
    }
    close(report[0]);
    if (iRead != 0) {
        if (!blDetach) {
            int iStatus = 0;
            WaitFor(pid, &iStatus);
        }
        BASE_ERR(iChildErrno == ENOENT ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_PROCESS);
        return -1;
    }
    return pid;
}

// Runs the program to its end; its exit status, -1 when it could not be run.
int RunAndWait(const char *szProgram, const std::vector<std::string> &args)
{
    pid_t pid = Spawn(szProgram, args, -1, false);
    if (pid < 0) {
        return -1;
    }
    int iStatus = 0;
    if (WaitFor(pid, &iStatus) != 0) {
        BASE_ERR(MLIBC_ERR_PROCESS);
        return -1;
    }
    return StatusOf(iStatus);
}

bool ProgramValid(const char *szProgram)
{
    if (szProgram == nullptr || szProgram[0] == '\0') {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

extern "C" int MLIBCExec(const char *szProgram, const char *a1, const char *a2, const char *a3, const char *a4)
{
    if (merohost::FaultHit("MLIBCExec")) {
        return -1;
    }
    if (!ProgramValid(szProgram)) {
        return -1;
    }
    std::vector<std::string> args{szProgram};
    for (const char *szArg : {a1, a2, a3, a4}) {
        if (szArg == nullptr) {
            break;  // the first empty slot ends the arguments
        }
        args.emplace_back(szArg);
    }
    return RunAndWait(szProgram, args);
}

extern "C" int MLIBCExecv(const char *szProgram, const char *const argv[], int flags)
{
    if (merohost::FaultHit("MLIBCExecv")) {
        return -1;
    }
    if (!ProgramValid(szProgram) || argv == nullptr || argv[0] == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<std::string> args;
    for (int i = 0; argv[i] != nullptr; ++i) {
        args.emplace_back(argv[i]);
    }
    if (flags & 1) {
        return RunAndWait(szProgram, args);
    }
    return Spawn(szProgram, args, -1, true) < 0 ? -1 : 0;
}

extern "C" FILE *MLIBCPopen(const char *szProgram, const char *szMode, ...)
{
    if (merohost::FaultHit("MLIBCPopen")) {
        return nullptr;
    }
    if (!ProgramValid(szProgram) || szMode == nullptr || strcmp(szMode, "r") != 0) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    std::vector<std::string> args{szProgram};
    va_list ap;
    va_start(ap, szMode);
    const char *szArg;
    while ((szArg = va_arg(ap, const char *)) != nullptr && args.size() <= MAX_POPEN_ARGS) {
        args.emplace_back(szArg);
    }
    va_end(ap);
    if (args.size() > MAX_POPEN_ARGS) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        BASE_ERR(MLIBC_ERR_IO);
        return nullptr;
    }
    pid_t pid = Spawn(szProgram, args, out[1], false);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return nullptr;
    }
    FILE *pStream = fdopen(out[0], "r");
    if (pStream == nullptr) {
        close(out[0]);
        int iStatus = 0;
        WaitFor(pid, &iStatus);
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    PopenTable &table = Popens();
    std::lock_guard<std::mutex> guard(table.lock);
    table.programs[pStream] = pid;
    return pStream;
}

extern "C" int MLIBCPclose(FILE *pStream)
{
    // An injected failure still closes and reaps: neither a descriptor nor a
    // zombie is left behind by a failed close.
    bool blFault = merohost::FaultHit("MLIBCPclose");
    if (pStream == nullptr) {
        if (!blFault) {
            BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        }
        return -1;
    }
    pid_t pid;
    {
        PopenTable &table = Popens();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.programs.find(pStream);
        if (found == table.programs.end()) {
            if (!blFault) {
                BASE_ERR(MLIBC_ERR_BAD_PARAMETER);  // not a stream of MLIBCPopen
            }
            return -1;
        }
        pid = found->second;
        table.programs.erase(found);
    }
    fclose(pStream);
    int iStatus = 0;
    if (WaitFor(pid, &iStatus) != 0) {
        if (!blFault) {
            BASE_ERR(MLIBC_ERR_PROCESS);
        }
        return -1;
    }
    return blFault ? -1 : StatusOf(iStatus);
}

extern "C" pid_t MLIBCProcForkEx(int flags)
{
    if (merohost::FaultHit("MLIBCProcForkEx")) {
        return -1;
    }
    if (!(flags & MLIBC_FORK_DETACH)) {
        pid_t pid = fork();
        if (pid < 0) {
            BASE_ERR(MLIBC_ERR_PROCESS);
        }
        return pid;
    }
    // Double fork: the intermediate child passes the detached process's id
    // back through a pipe and ends; the caller reaps it before returning.
    int idPipe[2];
    if (pipe2(idPipe, O_CLOEXEC) != 0) {
        BASE_ERR(MLIBC_ERR_PROCESS);
        return -1;
    }
    pid_t middle = fork();
    if (middle < 0) {
        close(idPipe[0]);
        close(idPipe[1]);
        BASE_ERR(MLIBC_ERR_PROCESS);
        return -1;
    }
    if (middle == 0) {
        close(idPipe[0]);
        pid_t detached = fork();
        if (detached == 0) {
            close(idPipe[1]);
            setsid();
            return 0;  // the detached process goes on with the caller's code
        }
        WriteInt(idPipe[1], detached < 0 ? -1 : static_cast<int>(detached));
        _exit(detached < 0 ? 1 : 0);
    }
    close(idPipe[1]);
    int iDetached = -1;
    int iRead = ReadInt(idPipe[0], &iDetached);
    close(idPipe[0]);
    int iStatus = 0;
    WaitFor(middle, &iStatus);
    if (iRead != 1 || iDetached <= 0) {
        BASE_ERR(MLIBC_ERR_PROCESS);
        return -1;
    }
    return static_cast<pid_t>(iDetached);
}

extern "C" int MLIBCProcAlive(pid_t pid)
{
    if (merohost::FaultHit("MLIBCProcAlive")) {
        return -1;
    }
    if (pid <= 0) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (kill(pid, 0) != 0 && errno != EPERM) {
        BASE_ERR(MLIBC_ERR_NOT_FOUND);
        return 0;
    }
    // A zombie has ended: it only waits to be reaped.
    std::string strStat = "/proc/" + std::to_string(pid) + "/stat";
    FILE *pFile = fopen(strStat.c_str(), "re");
    if (pFile == nullptr) {
        return 1;
    }
    char buf[512];
    size_t n = fread(buf, 1, sizeof(buf) - 1, pFile);
    fclose(pFile);
    buf[n] = '\0';
    const char *pParen = strrchr(buf, ')');
    if (pParen != nullptr && pParen[1] == ' ' && (pParen[2] == 'Z' || pParen[2] == 'X')) {
        BASE_ERR(MLIBC_ERR_NOT_FOUND);
        return 0;
    }
    return 1;
}

extern "C" int MLIBCFileExist(const char *szPath)
{
    if (merohost::FaultHit("MLIBCFileExist")) {
        return -1;
    }
    if (szPath == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st;
    if (lstat(szPath, &st) == 0) {
        return 1;
    }
    bool blAbsent = errno == ENOENT || errno == ENOTDIR;
    BASE_ERR(blAbsent ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
    return blAbsent ? 0 : -1;
}
