// Instructions of the benchmarks' variants: a figure that, unlike wall time,
// does not move with the machine's load.
//
// Before it measures time, a benchmark runs itself once more under
// callgrind (valgrind) with "--count-instructions=DIR".  In that run each
// variant is run a few times inside Count(), which collects the user-space
// instructions of every thread (and of every forked worker process) that
// runs inside a counted region, and dumps them under the variant's name; the
// timing run then reads the dumps and prints instructions per unit beside the
// wall figures.  Work a variant hands to another thread is counted when that
// thread runs it inside Region().  Without valgrind, or with
// "--no-instructions", only wall figures are printed.
//
// The counting run's folder is outside /tmp, which a benchmark's box reset
// empties.  The instructions are the program's own, in user space: the kernel's work
// for a system call is not in them (a benchmark that cares shows system
// calls apart), and a server on the other end of a request is not counted.
#ifndef MEROHUB_BENCH_INSTRUCTIONS_H
#define MEROHUB_BENCH_INSTRUCTIONS_H

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <valgrind/callgrind.h>

extern char **environ;

// The region whose instructions callgrind collects (--toggle-collect names
// it): collection is on while a thread is inside it.
extern "C" __attribute__((noipa, used)) inline void merobench_counted_region(void (*fnRun)(void *), void *pArg)
{
    fnRun(pArg);
    __asm__ volatile("" ::: "memory");  // never folded into its caller
}

namespace benchcount {

constexpr const char *SZ_VALGRIND = "/usr/bin/valgrind";
constexpr const char *SZ_COUNT_ARG = "--count-instructions=";
constexpr const char *SZ_NO_COUNT_ARG = "--no-instructions";
// The counting run is slow (some 50 times the timing run) but bounded.
constexpr int I_COUNT_TIMEOUT_SECONDS = 1800;

// Runs fn inside the counted region on this thread (once: a region inside
// a region of the same thread would switch collection off).
template <typename Fn>
void Region(Fn &&fn)
{
    static thread_local int nDepth = 0;
    if (nDepth > 0 || !RUNNING_ON_VALGRIND) {
        fn();
        return;
    }
    using Callable = std::remove_reference_t<Fn>;
    ++nDepth;
    merobench_counted_region([](void *p) { (*static_cast<Callable *>(p))(); }, &fn);
    --nDepth;
}

// Runs the program with its output thrown away; its exit status, -1 when it
// could not be run or was stopped after iTimeoutSeconds.
inline int RunQuietly(const std::vector<std::string> &args, int iTimeoutSeconds)
{
    std::vector<char *> argv;
    for (const std::string &strArg : args) argv.push_back(const_cast<char *>(strArg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int iError = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (iError != 0) return -1;
    // Woken by the program's end itself (a pidfd), so that a short run is timed as it is.
    const int fdPid = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const time_t tEnd = time(nullptr) + iTimeoutSeconds;
    int iStatus = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &iStatus, WNOHANG);
        if (done == pid) break;
        const long lLeftMs = (static_cast<long>(tEnd) - static_cast<long>(time(nullptr))) * 1000;
        if (done < 0 || lLeftMs <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &iStatus, 0);
            if (fdPid >= 0) close(fdPid);
            return -1;
        }
        struct pollfd ended = {fdPid, POLLIN, 0};
        if (fdPid < 0 || poll(&ended, 1, static_cast<int>(std::min(lLeftMs, 1000L))) < 0) {
            struct timespec pause = {0, 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    if (fdPid >= 0) close(fdPid);
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

// The instructions of a callgrind dump file and the name it was dumped
// under (empty for the dump at the program's end).
inline bool ReadDump(const std::string &strPath, std::string &strName, double &dInstructions)
{
    std::ifstream in(strPath);
    std::string strLine;
    bool blFound = false;
    const std::string strDesc = "desc: Trigger: Client Request: ";
    strName.clear();
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, strDesc.size(), strDesc) == 0) {
            strName = strLine.substr(strDesc.size());
        } else if (strLine.compare(0, 8, "summary:") == 0 || strLine.compare(0, 7, "totals:") == 0) {
            dInstructions = atof(strLine.c_str() + strLine.find(':') + 1);
            blFound = true;
        }
    }
    return blFound;
}

class Counter {
public:
    Counter(int argc, char **argv)
    {
        for (int i = 1; i < argc; ++i) {
            if (strncmp(argv[i], SZ_COUNT_ARG, strlen(SZ_COUNT_ARG)) == 0) {
                m_strDir = argv[i] + strlen(SZ_COUNT_ARG);
            } else if (strcmp(argv[i], SZ_NO_COUNT_ARG) == 0) {
                m_blDisabled = true;
            } else {
                m_args.push_back(argv[i]);
            }
        }
    }

    // True in the counting run (under callgrind).
    bool Counting() const { return !m_strDir.empty(); }

    // In the counting run: runs fn in the counted region and dumps what it
    // collected under strName, standing for dUnits units.
    template <typename Fn>
    void Count(const std::string &strName, double dUnits, Fn &&fn)
    {
        if (!Counting()) return;
        CALLGRIND_ZERO_STATS;
        s_blCounting = true;
        Region(fn);
        s_blCounting = false;
        CALLGRIND_DUMP_STATS_AT(strName.c_str());
        std::ofstream units(m_strDir + "/units", std::ios::app);
        units << strName << '\t' << dUnits << '\n';
    }

    // True while Count runs: a forked worker process then counts the work it
    // is given and dumps it itself (DumpInWorker).
    static bool InCount() { return s_blCounting; }
    // In a forked worker of the counting run: dumps what it collected under strName.
    static void DumpInWorker(const std::string &strName)
    {
        if (RUNNING_ON_VALGRIND) CALLGRIND_DUMP_STATS_AT(strName.c_str());
    }

    // In the timing run: runs this program under callgrind to count every
    // variant (false, with a line saying why, when it cannot).
    bool CountFirst(const char *szSelf = "/proc/self/exe")
    {
        if (Counting() || m_blDisabled) return false;
        if (access(SZ_VALGRIND, X_OK) != 0) {
            printf("instructions: not counted (%s is not installed)\n", SZ_VALGRIND);
            return false;
        }
        char szTemplate[] = "/var/tmp/bench-instructions-XXXXXX";
        mkdir("/var/tmp", 01777);
        if (mkdtemp(szTemplate) == nullptr) {
            printf("instructions: not counted (no folder for the counts)\n");
            return false;
        }
        const std::string strDir = szTemplate;
        char szExe[PATH_MAX] = "";
        const ssize_t cbExe = readlink(szSelf, szExe, sizeof(szExe) - 1);
        std::vector<std::string> args = {SZ_VALGRIND, "--tool=callgrind", "--collect-atstart=no",
                                         "--toggle-collect=merobench_counted_region", "--dump-instr=no",
                                         "--callgrind-out-file=" + strDir + "/cg.%p",
                                         std::string(szExe, cbExe > 0 ? static_cast<size_t>(cbExe) : 0)};
        args.insert(args.end(), m_args.begin(), m_args.end());
        args.push_back(SZ_COUNT_ARG + strDir);
        fprintf(stderr, "counting instructions under callgrind (a slow run of its own)...\n");
        const time_t tStart = time(nullptr);
        const int iStatus = RunQuietly(args, I_COUNT_TIMEOUT_SECONDS);
        if (iStatus != 0) {
            printf("instructions: not counted (the callgrind run ended with %d)\n", iStatus);
        } else {
            ReadCounts(strDir);
            fprintf(stderr, "counted in %ld s\n", static_cast<long>(time(nullptr) - tStart));
        }
        RemoveFolder(strDir);
        return iStatus == 0;
    }

    // In the timing run: the instructions of one run of a program (and of
    // the programs it starts), from its start to its end, dynamic linking
    // included; -1 when they cannot be counted.
    double CountProgram(const std::vector<std::string> &program) const
    {
        if (m_blDisabled || access(SZ_VALGRIND, X_OK) != 0) return -1;
        char szTemplate[] = "/var/tmp/bench-instructions-XXXXXX";
        mkdir("/var/tmp", 01777);
        if (mkdtemp(szTemplate) == nullptr) return -1;
        const std::string strDir = szTemplate;
        std::vector<std::string> args = {SZ_VALGRIND, "--tool=callgrind", "--trace-children=yes", "--dump-instr=no",
                                         "--callgrind-out-file=" + strDir + "/cg.%p"};
        args.insert(args.end(), program.begin(), program.end());
        double dTotal = -1;
        if (RunQuietly(args, I_COUNT_TIMEOUT_SECONDS) == 0) {
            dTotal = 0;
            DIR *pDir = opendir(strDir.c_str());
            while (struct dirent *pEntry = pDir != nullptr ? readdir(pDir) : nullptr) {
                std::string strName;
                double dInstructions = 0;
                if (strncmp(pEntry->d_name, "cg.", 3) == 0 &&
                    ReadDump(strDir + "/" + pEntry->d_name, strName, dInstructions)) {
                    dTotal += dInstructions;
                }
            }
            if (pDir != nullptr) closedir(pDir);
        }
        RemoveFolder(strDir);
        return dTotal;
    }

    // Instructions per unit of a variant; -1 when it was not counted.
    double PerUnit(const std::string &strName) const
    {
        auto instructions = m_instructions.find(strName);
        auto units = m_units.find(strName);
        if (instructions == m_instructions.end() || units == m_units.end() || units->second <= 0) return -1;
        return instructions->second / units->second;
    }

    // "ratio (a per unit / b per unit)" of two counted variants, printed as
    // the second line of a paired figure; the ratio, -1 when not counted.
    double PrintRatio(const char *szIndent, double dA, double dB, int iGoal, double dGoal) const
    {
        if (dA < 0 || dB <= 0) {
            if (!m_instructions.empty()) printf("%s%-64s instr   not counted\n", szIndent, "");
            return -1;
        }
        const double dRatio = dA / dB;
        printf("%s%-64s instr %5.2fx  (%s / %s instructions a unit)", szIndent, "", dRatio, Kilo(dA).c_str(),
               Kilo(dB).c_str());
        if (iGoal < 0) printf("  goal <= %.2f: %s", dGoal, dRatio <= dGoal ? "met" : "MISSED");
        if (iGoal > 0) printf("  goal >= %.2f: %s", dGoal, dRatio >= dGoal ? "met" : "MISSED");
        printf("\n");
        return dRatio;
    }

    static std::string Kilo(double d)
    {
        char sz[32];
        if (d >= 1e6) {
            snprintf(sz, sizeof(sz), "%.2fM", d / 1e6);
        } else {
            snprintf(sz, sizeof(sz), "%.1fk", d / 1e3);
        }
        return sz;
    }

private:
    void ReadCounts(const std::string &strDir)
    {
        DIR *pDir = opendir(strDir.c_str());
        if (pDir == nullptr) return;
        while (struct dirent *pEntry = readdir(pDir)) {
            if (strncmp(pEntry->d_name, "cg.", 3) != 0) continue;
            std::string strName;
            double dInstructions = 0;
            if (ReadDump(strDir + "/" + pEntry->d_name, strName, dInstructions) && !strName.empty()) {
                m_instructions[strName] += dInstructions;
            }
        }
        closedir(pDir);
        std::ifstream units(strDir + "/units");
        std::string strLine;
        while (std::getline(units, strLine)) {
            const size_t iTab = strLine.rfind('\t');
            if (iTab != std::string::npos) m_units[strLine.substr(0, iTab)] += atof(strLine.c_str() + iTab + 1);
        }
    }
    static void RemoveFolder(const std::string &strDir)
    {
        DIR *pDir = opendir(strDir.c_str());
        if (pDir != nullptr) {
            while (struct dirent *pEntry = readdir(pDir)) {
                if (pEntry->d_name[0] != '.') unlink((strDir + "/" + pEntry->d_name).c_str());
            }
            closedir(pDir);
        }
        rmdir(strDir.c_str());
    }

    inline static bool s_blCounting = false;
    std::string m_strDir;
    bool m_blDisabled = false;
    std::vector<std::string> m_args;
    std::map<std::string, double> m_instructions;
    std::map<std::string, double> m_units;
};

}  // namespace benchcount

#endif
