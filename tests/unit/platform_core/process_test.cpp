// Child processes: no shell between caller and program, exit statuses, and
// detached processes that leave no zombie behind.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <syslog.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/box_fixture.h"
#include "host/mlibc.h"

namespace {

// Checks how the platform starts programs and forks: through a stream, waiting for the exit
// status, or detached. The programs are small system tools whose output, exit status or created
// files show which arguments reached them. ZombieChildren scans /proc after many of these calls,
// to show that no ended child is left unreaped. Detached work cannot be waited for, so tests learn
// of it from a file that appears or from a pipe.
class ProcessTest : public boxtest::BoxTest {};

// Ids of this process's children that are zombies.
std::vector<pid_t> ZombieChildren()
{
    std::vector<pid_t> zombies;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) {
        return zombies;
    }
    while (dirent *entry = readdir(dir)) {
        if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) {
            continue;
        }
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string strStat;
        std::getline(in, strStat);
        // The line reads like "812 (a b) Z 300": id, name in parentheses, state, parent id. A name
        // may itself hold blanks or parentheses, so the last ")" is the fixed point. Here it is at
        // index 8, the state at 10 and the parent id from 12 on.
        size_t iParen = strStat.rfind(')');
        // A process can end between the directory read and the open; its line is then empty, has
        // no ")" and is passed over.
        if (iParen == std::string::npos || iParen + 4 > strStat.size()) {
            continue;
        }
        char cState = strStat[iParen + 2];
        pid_t ppid = static_cast<pid_t>(atoi(strStat.c_str() + iParen + 4));
        if (ppid == getpid() && cState == 'Z') {
            zombies.push_back(static_cast<pid_t>(atoi(entry->d_name)));
        }
    }
    closedir(dir);
    return zombies;
}

std::string ReadAll(FILE *pStream)
{
    std::string strOut;
    char buf[256];
    size_t n;
    // Reads until the stream ends, so the program is not blocked on a full pipe when the caller
    // goes on to close it.
    while ((n = fread(buf, 1, sizeof(buf), pStream)) > 0) {
        strOut.append(buf, n);
    }
    return strOut;
}

bool WaitForFile(const std::string &strPath)
{
    // Waits up to 500 times 10 ms, about 5 seconds, then looks once more, so a file that appears
    // during the last pause still counts.
    for (int i = 0; i < 500 && !boxtest::FileExists(strPath); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return boxtest::FileExists(strPath);
}

TEST_F(ProcessTest, PopenPassesArgumentsLiterallyWithoutAShell)
{
    // echo prints its arguments joined by blanks, so the output shows exactly what it was given. A
    // shell would have run touch and id, expanded the star and created /tmp/out. The cast gives
    // the null that ends the variable arguments the type of the others.
    FILE *pStream = MLIBCPopen("/bin/echo", "r", "a;b", "$(touch /tmp/pwned)", "`id`", "*", "x > /tmp/out",
                               static_cast<const char *>(nullptr));
    ASSERT_NE(nullptr, pStream);
    EXPECT_EQ("a;b $(touch /tmp/pwned) `id` * x > /tmp/out\n", ReadAll(pStream));
    EXPECT_EQ(0, MLIBCPclose(pStream));
    EXPECT_FALSE(boxtest::FileExists("/tmp/pwned"));
    EXPECT_FALSE(boxtest::FileExists("/tmp/out"));
    EXPECT_TRUE(ZombieChildren().empty()) << "MLIBCPclose reaps the program";
}

// What the program writes to its standard error reaches the log, line by
// line, when its stream is closed, and not the caller's standard error.
TEST_F(ProcessTest, PopenLogsTheProgramsErrorLines)
{
    // Text still buffered belongs to the old standard error and has to leave before descriptor 2
    // is pointed at the file.
    fflush(stderr);
    const int fdSaved = dup(STDERR_FILENO);
    const int fdCaught = open("/tmp/caller.stderr", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fdSaved, 0);
    ASSERT_GE(fdCaught, 0);
    dup2(fdCaught, STDERR_FILENO);
    FILE *pStream = MLIBCPopen("/bin/sh", "r", "-c",
                               "echo out; echo 'md5: cannot open x' >&2; echo second >&2; "
                               "printf 'cr\\r\\033[2Jend\\n' >&2",
                               static_cast<const char *>(nullptr));
    // Results are only collected until standard error is restored. A fatal check here would return
    // early, leaving later failure messages to go into the caught file.
    std::string strOut = pStream != nullptr ? ReadAll(pStream) : "";
    const int iClosed = pStream != nullptr ? MLIBCPclose(pStream) : -1;
    dup2(fdSaved, STDERR_FILENO);
    close(fdSaved);
    close(fdCaught);
    ASSERT_NE(nullptr, pStream);
    EXPECT_EQ("out\n", strOut);
    EXPECT_EQ(0, iClosed);
    EXPECT_EQ("", boxtest::ReadFile("/tmp/caller.stderr"));
    EXPECT_TRUE(HasLine(LOG_WARNING, "core_process", "/bin/sh wrote: md5: cannot open x")) << AllMessages();
    EXPECT_TRUE(HasLine(LOG_WARNING, "core_process", "/bin/sh wrote: second")) << AllMessages();
    // Control characters reach the log escaped.
    EXPECT_TRUE(HasLine(LOG_WARNING, "core_process", "/bin/sh wrote: cr\\r\\x1B[2Jend")) << AllMessages();
    EXPECT_TRUE(ZombieChildren().empty());
}

TEST_F(ProcessTest, PopenFailures)
{
    // The failure comes from MLIBCPopen itself, not later from the close, so a program that cannot
    // be started never yields a stream. The zombie check below covers the child of such a failed
    // start too.
    EXPECT_EQ(nullptr, MLIBCPopen("/bin/no-such-program", "r", static_cast<const char *>(nullptr)));
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    EXPECT_EQ(nullptr, MLIBCPopen("/bin/echo", "w", static_cast<const char *>(nullptr)));
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    EXPECT_EQ(nullptr, MLIBCPopen(nullptr, "r", static_cast<const char *>(nullptr)));
    EXPECT_LT(MLIBCPclose(nullptr), 0);
    EXPECT_TRUE(ZombieChildren().empty());

    FILE *pStream = MLIBCPopen("/bin/false", "r", static_cast<const char *>(nullptr));
    ASSERT_NE(nullptr, pStream);
    // The plain exit status 1, not the encoded wait status, which would be 256 on Linux.
    EXPECT_EQ(1, MLIBCPclose(pStream)) << "the program's exit status";
}

TEST_F(ProcessTest, ExecRunsTheProgramAndGivesItsExitStatus)
{
    // The row with "exit 7" also shows that an argument with a blank stays whole: split in two,
    // the shell would run a bare exit and give 0.
    struct Case {
        const char *szProgram;
        const char *a1;
        const char *a2;
        int iExpected;  // -1: any negative result
    } cases[] = {
        {"/bin/true", nullptr, nullptr, 0},
        {"/bin/false", nullptr, nullptr, 1},
        {"/bin/sh", "-c", "exit 7", 7},
        {"/bin/no-such-program", nullptr, nullptr, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szProgram);
        int iResult = MLIBCExec(c.szProgram, c.a1, c.a2, nullptr, nullptr);
        if (c.iExpected < 0) {
            EXPECT_LT(iResult, 0);
        } else {
            EXPECT_EQ(c.iExpected, iResult);
        }
    }
    // The first empty slot ends the arguments.
    EXPECT_EQ(0, MLIBCExec("/bin/touch", "/tmp/made", nullptr, "/tmp/not-made", nullptr));
    EXPECT_TRUE(boxtest::FileExists("/tmp/made"));
    EXPECT_FALSE(boxtest::FileExists("/tmp/not-made"));
    EXPECT_LT(MLIBCExec(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    EXPECT_TRUE(ZombieChildren().empty());
}

TEST_F(ProcessTest, ExecvWaitsWithFlagOneAndDetachesWithoutIt)
{
    // The array carries the program name as its first element and ends with null. The second
    // element is a single file name, blanks and semicolon included.
    const char *const touchWait[] = {"/bin/touch", "/tmp/waited; rm -rf tmp", nullptr};
    EXPECT_EQ(0, MLIBCExecv("/bin/touch", touchWait, 1));
    EXPECT_TRUE(boxtest::FileExists("/tmp/waited; rm -rf tmp")) << "done before the call returned";

    const char *const touchDetached[] = {"/bin/touch", "/tmp/detached", nullptr};
    // The 0 tells that the program was started, not that it has finished, hence the wait for its
    // file.
    EXPECT_EQ(0, MLIBCExecv("/bin/touch", touchDetached, 0));
    EXPECT_TRUE(WaitForFile("/tmp/detached"));
    EXPECT_TRUE(ZombieChildren().empty()) << "a detached program is not the caller's child";

    const char *const missing[] = {"/bin/no-such-program", nullptr};
    EXPECT_LT(MLIBCExecv("/bin/no-such-program", missing, 1), 0);
    EXPECT_LT(MLIBCExecv("/bin/no-such-program", missing, 0), 0) << "also a detached start reports a failed exec";
    EXPECT_LT(MLIBCExecv("/bin/true", nullptr, 1), 0);
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    EXPECT_TRUE(ZombieChildren().empty());
}

TEST_F(ProcessTest, DetachedForkLeavesNoZombie)
{
    // The detached process is not the caller's child and cannot be waited for, so it sends its own
    // id and its parent's through this pipe.
    int ids[2];
    ASSERT_EQ(0, pipe(ids));
    // Returns in two processes: 0 in the detached one, which ends inside the block below, and that
    // process's id in the caller.
    pid_t pid = MLIBCProcForkEx(MLIBC_FORK_DETACH);
    if (pid == 0) {
        pid_t self = getpid();
        pid_t parent = getppid();
        bool blOk = write(ids[1], &self, sizeof(self)) == sizeof(self) &&
                    write(ids[1], &parent, sizeof(parent)) == sizeof(parent);
        _exit(blOk ? 0 : 1);
    }
    // The read that expects the end of the pipe would block for good if the caller kept its own
    // writing end open.
    close(ids[1]);
    ASSERT_GT(pid, 0);
    pid_t reported = 0, parentOfDetached = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(reported)), read(ids[0], &reported, sizeof(reported)));
    ASSERT_EQ(static_cast<ssize_t>(sizeof(parentOfDetached)),
              read(ids[0], &parentOfDetached, sizeof(parentOfDetached)));
    char c;
    // Zero bytes mean that all writing ends are closed, which happens when the processes holding
    // them exit.
    EXPECT_EQ(0, read(ids[0], &c, 1)) << "the detached process ended";
    close(ids[0]);
    EXPECT_EQ(reported, pid) << "the id given is that of the detached process";
    EXPECT_NE(getpid(), parentOfDetached);
    // Descriptors close shortly before a process has fully ended. The pause gives a child left to
    // the caller time to show up as a zombie.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ZombieChildren().empty()) << "neither the intermediate nor the detached process is left";
    // With WNOHANG, -1 means that there is no child at all; 0 would mean that one is still
    // running.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "the caller has no child left to wait for";
}

TEST_F(ProcessTest, PlainForkIsTheCallersChild)
{
    pid_t pid = MLIBCProcForkEx(0);
    if (pid == 0) {
        _exit(7);
    }
    ASSERT_GT(pid, 0);
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 7);
}

TEST_F(ProcessTest, ProcAliveAndFileExist)
{
    EXPECT_EQ(1, MLIBCProcAlive(getpid()));
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    siginfo_t info;
    // WNOWAIT waits for the child's end without reaping it, so the next check is sure to meet a
    // zombie. Sending signal 0 would still succeed on one, so such a probe alone could not give
    // the 0 expected here.
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT));
    EXPECT_EQ(0, MLIBCProcAlive(pid)) << "a zombie does not run";
    ASSERT_EQ(pid, waitpid(pid, nullptr, 0));
    EXPECT_EQ(0, MLIBCProcAlive(pid)) << "a reaped process does not run";
    // Id 0 names no single process; to kill it means the caller's whole process group, so it must
    // be an error and not "alive".
    EXPECT_LT(MLIBCProcAlive(0), 0);

    EXPECT_EQ(1, MLIBCFileExist("/etc/meroinfo.conf"));
    // A directory counts as existing too. Absence gives 0 and a null path a negative result, so
    // callers can tell the two apart.
    EXPECT_EQ(1, MLIBCFileExist("/tmp"));
    EXPECT_EQ(0, MLIBCFileExist("/tmp/none"));
    EXPECT_LT(MLIBCFileExist(nullptr), 0);
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
}

}  // namespace
