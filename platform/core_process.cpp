// Child processes: programs run with fork and execv, never through a shell,
// so that every argument reaches the program as it was given.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fault.h"
#include "path_presence.h"
#include "host/mlibc.h"
#include "base/failure.h"
#include "base/log_line.h"
#include "base/spawn.h"

BASE_LOG_UNIT("core_process");

namespace {

// Most arguments MLIBCPopen takes before its terminating null.
constexpr size_t N_MAX_POPEN_ARGS = 256;

// What an MLIBCPopen program writes to its standard error goes to the log
// when its stream is closed, not to the caller's terminal: at most this much
// of it, line by line.
constexpr size_t CB_MAX_LOGGED_STDERR = 4096;

// A program behind a stream of MLIBCPopen: its pid, its name, and the memory
// file that holds its standard error (-1 when none could be made).
struct PopenProgram {
    pid_t pid = -1;
    std::string strName;
    int fdStderr = -1;
};

// Streams of MLIBCPopen and the program behind each.
struct PopenTable {
    std::mutex lock;
    std::map<FILE *, PopenProgram> programs;
};

PopenTable &Popens()
{
    static PopenTable *pTable = new PopenTable;  // used until exit
    return *pTable;
}

// Starts the program with standard output on fdStdout and standard error on
// fdStderr (-1: the caller's); its pid (0 when detached), or -1 with the
// error recorded when it could not be started (fork failed, or exec failed
// in the child, which is reaped).
pid_t Start(const char *szProgram, const std::vector<std::string> &args, int fdStdout, int fdStderr, bool blDetach)
{
    merobase::SpawnStreams streams;
    streams.fdStdout = fdStdout;
    streams.fdStderr = fdStderr;
    int iErr = 0;
    const pid_t pid = merobase::Spawn(szProgram, args, streams, blDetach, iErr);
    if (pid < 0) {
        BASE_ERR(iErr == ENOENT ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_PROCESS);
    }
    return pid;
}

// Runs the program to its end; its exit status, -1 when it could not be run.
int RunAndWait(const char *szProgram, const std::vector<std::string> &args)
{
    pid_t pid = Start(szProgram, args, -1, -1, false);
    if (pid < 0) {
        return -1;
    }
    int iStatus = 0;
    if (merobase::WaitChild(pid, &iStatus) != 0) {
        BASE_ERR(MLIBC_ERR_PROCESS);
        return -1;
    }
    return merobase::ExitStatusOf(iStatus);
}

void CloseStderr(PopenProgram &program)
{
    if (program.fdStderr >= 0) {
        close(program.fdStderr);
        program.fdStderr = -1;
    }
}

// The lines the program wrote to its standard error, each as a log line of
// its own (the first CB_MAX_LOGGED_STDERR bytes), then the memory file closed.
void LogStderr(PopenProgram &program)
{
    if (program.fdStderr < 0) {
        return;
    }
    char szText[CB_MAX_LOGGED_STDERR + 1];
    ssize_t cbRead;
    while ((cbRead = pread(program.fdStderr, szText, CB_MAX_LOGGED_STDERR, 0)) < 0 && errno == EINTR) {
    }
    CloseStderr(program);
    if (cbRead <= 0) {
        return;
    }
    const std::string strText(szText, static_cast<size_t>(cbRead));
    for (size_t iStart = 0; iStart < strText.size();) {
        size_t iEnd = strText.find('\n', iStart);
        if (iEnd == std::string::npos) {
            iEnd = strText.size();
        }
        const std::string strLine = strText.substr(iStart, iEnd - iStart);
        if (!strLine.empty()) {
            BASE_LOG(LOG_WARNING, "%s wrote: %s", program.strName.c_str(), merobase::EscapedForLog(strLine).c_str());
        }
        iStart = iEnd + 1;
    }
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
    return Start(szProgram, args, -1, -1, true) < 0 ? -1 : 0;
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
    while ((szArg = va_arg(ap, const char *)) != nullptr && args.size() <= N_MAX_POPEN_ARGS) {
        args.emplace_back(szArg);
    }
    va_end(ap);
    if (args.size() > N_MAX_POPEN_ARGS) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        BASE_ERR(MLIBC_ERR_IO);
        return nullptr;
    }
    PopenProgram program;
    program.strName = szProgram;
    program.fdStderr = memfd_create("merohost-popen-stderr", MFD_CLOEXEC);
    pid_t pid = Start(szProgram, args, out[1], program.fdStderr, false);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        CloseStderr(program);
        return nullptr;
    }
    program.pid = pid;
    FILE *pStream = fdopen(out[0], "r");
    if (pStream == nullptr) {
        close(out[0]);
        int iStatus = 0;
        merobase::WaitChild(pid, &iStatus);
        LogStderr(program);
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    PopenTable &table = Popens();
    std::lock_guard<std::mutex> guard(table.lock);
    table.programs[pStream] = program;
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
    PopenProgram program;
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
        program = found->second;
        table.programs.erase(found);
    }
    fclose(pStream);
    int iStatus = 0;
    const int iWaited = merobase::WaitChild(program.pid, &iStatus);
    LogStderr(program);
    if (iWaited != 0) {
        if (!blFault) {
            BASE_ERR(MLIBC_ERR_PROCESS);
        }
        return -1;
    }
    return blFault ? -1 : merobase::ExitStatusOf(iStatus);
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
    int iErr = 0;
    const pid_t detached = merobase::ForkDetached(iErr);
    if (detached < 0) {
        BASE_ERR(MLIBC_ERR_PROCESS);
    }
    return detached;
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
    // Answered from memory while no entry on the path changed (path_presence.h).
    const int iPresent = merohost::PathPresence(szPath);
    if (iPresent != 1) {
        BASE_ERR(iPresent == 0 ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
    }
    return iPresent;
}
