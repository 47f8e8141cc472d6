// The last-error record, fault injection (in this process and through the
// control file for other processes) and the library's logging helper.
#include <signal.h>
#include <string.h>
#include <syslog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Checks how platform calls report errors, how they are made to fail or to kill their process on
// purpose, and what the logging macros write. Faults for this process are set with Fault, while
// those for other processes go through a control file. For the latter the test program starts
// itself again with a special argument, and an initialiser that runs before main does the child's
// work and exits. Parent and child meet in the key-value file CONF and in the exit code. The unit
// name has to be defined ahead of the includes, as the log lines and recorded errors carry it.
#define HUB_LOG_UNIT "platform_core_test"
#include "support/box_fixture.h"
#include "host/hub_log.h"
#include "host/mero_fs.h"
#include "host/mlibc.h"
#include "merohost_fault.h"

namespace {

// The child is started afresh and shares no memory with the test, so both sides rely on this fixed
// path.
const char *const CONF = "/tmp/fault_test.conf";

// Run as "unit_platform_core --core-child-set": one platform call in a new
// process, which reads its faults from the control file.  The exit code is
// 0 on success, otherwise the last error's code / 256.
const bool g_blChildRan = [] {
    // Before main there is no argv at hand, so the arguments come from /proc, where each one ends
    // with a null byte.
    std::ifstream in("/proc/self/cmdline");
    std::string strArg0, strArg1;
    std::getline(in, strArg0, '\0');
    std::getline(in, strArg1, '\0');
    if (strArg1 == "--core-child-set") {
        int iResult = MLIBCFileSetKeyValue(CONF, "child", "wrote", 0);
        // An exit status keeps only the low eight bits. A code such as 0xD00 would arrive as 0 and
        // look like success, while shifted it arrives as 13.
        _exit(iResult == 0 ? 0 : (MLIBCErrGet() >> 8));
    }
    // Three writes, the second one by a forked child; exit() so that a kill
    // due after the last one is met at the exit.
    if (strArg1 == "--core-child-three-writes") {
        MLIBCFileSetKeyValue(CONF, "first", "1", 0);
        const pid_t pid = fork();
        if (pid == 0) {
            // _exit skips the exit handlers, so the forked child does not go through the exit step
            // meant for its parent.
            _exit(MLIBCFileSetKeyValue(CONF, "forked", "1", 0) == 0 ? 0 : 1);
        }
        int iStatus = 0;
        // Waiting here fixes the order: the forked write is done before the last one starts.
        waitpid(pid, &iStatus, 0);
        MLIBCFileSetKeyValue(CONF, "last", "1", 0);
        exit(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 ? 0 : 1);
    }
    // An ordinary test run gets here and goes on to main. The variable exists only so that the
    // code above runs.
    return false;
}();

class ErrorFaultLogTest : public boxtest::BoxTest {};

// HUB_CHECK_ARG returns from the function it stands in, so it needs one with a return value; a
// test body returns void.
int RequiresArg(const char *szArg)
{
    HUB_CHECK_ARG(szArg != nullptr, -1);
    return 0;
}

TEST_F(ErrorFaultLogTest, LastErrorIsPerThreadAndItsFileNeverNull)
{
    // A new thread is used because the test's own thread may already hold an error from earlier
    // calls.
    std::thread([] {
        EXPECT_EQ(MLIBC_ERR_NONE, MLIBCErrGet());
        ASSERT_NE(nullptr, MLIBCErrorGetFile());
        EXPECT_STREQ("", MLIBCErrorGetFile());
        EXPECT_EQ(0, MLIBCErrorGetLine());
    }).join();

    MLIBCErrSetEx(0x123, "here.cpp", 42);
    std::thread([] {
        // A null file name is recorded as an empty string, so readers can use the result without a
        // null check.
        MLIBCErrSetEx(MLIBC_ERR_IO, nullptr, 7);
        EXPECT_STREQ("", MLIBCErrorGetFile());
    }).join();
    // The second thread recorded its own error in the meantime, and this thread's record is still
    // whole.
    EXPECT_EQ(0x123, MLIBCErrGet());
    EXPECT_STREQ("here.cpp", MLIBCErrorGetFile());
    EXPECT_EQ(42, MLIBCErrorGetLine());

    char buf[8];
    EXPECT_LT(MLIBCFileGetKeyValue("/tmp/none", "k", buf, sizeof(buf), 0), 0);
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    EXPECT_STREQ("core_kvfile", MLIBCErrorGetFile()) << "the unit that recorded it";
    EXPECT_GT(MLIBCErrorGetLine(), 0);
}

// Each call, made to fail by a fault, gives its failure value and records
// the injected error with its own name; the next use works again.
TEST_F(ErrorFaultLogTest, EveryCallFailsWhenItsFaultIsSet)
{
    // Each call is first made without a fault and must succeed, so the keys it reads have to
    // exist.
    boxtest::WriteFile(CONF, "k=\"v\"\n");
    boxtest::WriteFile("/tmp/fault_test.sections", "[s]\nk=\"v\"\n");
    char buf[64];
    struct Call {
        const char *szName;
        std::function<bool()> failed;  // makes one use; true when it failed
    };
    const std::vector<Call> calls = {
        {"MLIBCFileGetKeyValue", [&] { return MLIBCFileGetKeyValue(CONF, "k", buf, sizeof(buf), 0) < 0; }},
        {"MLIBCFileSetKeyValue", [] { return MLIBCFileSetKeyValue(CONF, "k", "v", 0) < 0; }},
        {"MLIBCFileRemoveKey", [] { return MLIBCFileRemoveKey(CONF, "x") < 0; }},
        {"MLIBCFileRemoveKeys",
         [] {
             // The push is a platform call too, but the fault names only MLIBCFileRemoveKeys, so
             // the list is still built and the removal is what fails.
             MLIBSZLIST *psl = MLIBCSzListAlloc(1);
             const bool blFailed = MLIBCSzListPush(&psl, "x") < 0 || MLIBCFileRemoveKeys(CONF, psl) < 0;
             MLIBCSzListFree(psl);
             return blFailed;
         }},
        {"MLIBCFileCheckKeyValue", [] { return MLIBCFileCheckKeyValue(CONF, "k", "v", 0) < 0; }},
        {"MLIBCFileGetPair",
         [] {
             MLIBSZHASH *pHash = nullptr;
             int iResult = MLIBCFileGetPair(CONF, &pHash);
             MLIBCSzHashFree(pHash);
             return iResult < 0;
         }},
        {"MLIBCFileGetSectionValue", [&] { return MLIBCFileGetSectionValue("/tmp/fault_test.sections", "s", "k", buf, sizeof(buf)) < 0; }},
        {"MLIBCINFOSetKeyValue", [] { return MLIBCINFOSetKeyValue("k", "v") < 0; }},
        {"MLIBCFileLockByFile",
         [] {
             int h = -1;
             // The lock is released within the same use, otherwise the next use could not take it.
             // When locking fails, the || stops before the unlock, so the handle -1 is never
             // passed on.
             return MLIBCFileLockByFile("/tmp/f.lock", 0, &h) < 0 || MLIBCFileUnlockByFile(h) < 0;
         }},
        {"MLIBCFileLockTimeByFile",
         [] {
             int h = -1;
             return MLIBCFileLockTimeByFile("/tmp/f.lock", 1, 1, &h) < 0 || MLIBCFileUnlockByFile(h) < 0;
         }},
        {"MLIBCExec", [] { return MLIBCExec("/bin/true", nullptr, nullptr, nullptr, nullptr) < 0; }},
        {"MLIBCExecv",
         [] {
             const char *const argv[] = {"/bin/true", nullptr};
             return MLIBCExecv("/bin/true", argv, 1) < 0;
         }},
        {"MLIBCPopen",
         [] {
             FILE *p = MLIBCPopen("/bin/true", "r", static_cast<const char *>(nullptr));
             // Closing also waits for the program, and a null stream from a failed open is never
             // closed.
             return p == nullptr || MLIBCPclose(p) < 0;
         }},
        {"MLIBCProcForkEx",
         [] {
             pid_t pid = MLIBCProcForkEx(MLIBC_FORK_DETACH);
             if (pid == 0) {
                 // The child has to leave at once, or a second copy of this test would carry on
                 // from here.
                 _exit(0);
             }
             return pid < 0;
         }},
        {"MLIBCProcAlive", [] { return MLIBCProcAlive(getpid()) < 0; }},
        {"MLIBCFileExist", [] { return MLIBCFileExist("/tmp") < 0; }},
        {"MLIBCSzListAlloc",
         [] {
             MLIBSZLIST *p = MLIBCSzListAlloc(4);
             MLIBCSzListFree(p);
             return p == nullptr;
         }},
        {"MLIBCSzHashAlloc",
         [] {
             MLIBSZHASH *p = MLIBCSzHashAlloc(4);
             MLIBCSzHashFree(p);
             return p == nullptr;
         }},
        {"MLIBCSzListPush",
         [] {
             // Starting from null has the push make the list itself and hand it back through the
             // pointer.
             MLIBSZLIST *p = nullptr;
             int iResult = MLIBCSzListPush(&p, "x");
             MLIBCSzListFree(p);
             return iResult < 0;
         }},
        {"MLIBCSzHashSetValue",
         [] {
             MLIBSZHASH *p = nullptr;
             int iResult = MLIBCSzHashSetValue(&p, "k", "v");
             MLIBCSzHashFree(p);
             return iResult < 0;
         }},
        {"MLIBCStrTok",
         [] {
             MLIBSZLIST *p = nullptr;
             int iResult = MLIBCStrTok("a b", " ", &p);
             MLIBCSzListFree(p);
             return iResult < 0;
         }},
        {"MLIBCStrReplace",
         [] {
             char sz[8] = "ab";
             return MLIBCStrReplace(sz, "a", "b", 0, sizeof(sz)) < 0;
         }},
        {"MLIBCStrTrim",
         [] {
             char sz[8];
             return MLIBCStrTrim(" a ", sz, " ") < 0;
         }},
        {"MLIBCStrTokIndex",
         [] {
             char sz[8] = "a,b";
             // The call takes the address of the text pointer, which an array cannot supply, so a
             // separate variable is needed.
             char *p = sz;
             return MLIBCStrTokIndex(&p, ",") == nullptr;
         }},
        {"MLIBCMResultAlloc",
         [] {
             MLIBMRESULT *p = MLIBCMResultAlloc();
             MLIBCMResultFree(p);
             return p == nullptr;
         }},
        {"MLIBGetCustomSerialNumber", [&] { return MLIBGetCustomSerialNumber(buf, 31) < 0; }},
        {"MLIBGetSerialNumber", [&] { return MLIBGetSerialNumber(buf, 36) < 0; }},
        {"MEROFSMkdirP", [] { return MEROFSMkdirP("/tmp/fs/dir", nullptr, 1, 1024, 100, 0755) < 0; }},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.szName);
        EXPECT_FALSE(call.failed()) << "fails without a fault";
        // The fault is good for one use. Going round the loop, each call is seen to work, then
        // fail, then work again.
        Fault(call.szName);
        EXPECT_TRUE(call.failed());
        // The error is read after the lambda has already freed its lists, so this also requires
        // the free calls to leave the record alone.
        EXPECT_EQ(MLIBC_ERR_INJECTED, MLIBCErrGet());
        EXPECT_STREQ(call.szName, MLIBCErrorGetFile());
        EXPECT_FALSE(call.failed()) << "only the chosen use fails";
    }
    // One injection per table row: a higher count would mean that a fault struck more than once.
    EXPECT_EQ(static_cast<int>(calls.size()), MHostFaultInjected());
}

TEST_F(ErrorFaultLogTest, ControlFileMakesAnotherProcessFail)
{
    std::string strSelf(4096, '\0');
    ssize_t cb = readlink("/proc/self/exe", &strSelf[0], strSelf.size());
    ASSERT_GT(cb, 0);
    // readlink writes no closing null byte and returns the length, so the string is cut to it.
    strSelf.resize(static_cast<size_t>(cb));

    // The number picks the use that fails, here the child's first.
    FaultForChildren("MLIBCFileSetKeyValue", 1);
    EXPECT_EQ(MLIBC_ERR_INJECTED >> 8, boxtest::RunProgram({strSelf, "--core-child-set"}));
    EXPECT_FALSE(boxtest::FileExists(CONF));

    char buf[16];
    // The control file is still in place at this point, yet the same call works here.
    EXPECT_EQ(0, MLIBCFileSetKeyValue(CONF, "mine", "1", 0)) << "this process keeps its own faults";
    unlink(MHOST_FAULT_FILE);
    // With the control file gone, the same program and argument succeed, so the earlier failure
    // came from the fault alone.
    EXPECT_EQ(0, boxtest::RunProgram({strSelf, "--core-child-set"}));
    EXPECT_GT(MLIBCFileGetKeyValue(CONF, "child", buf, sizeof(buf), 0), 0);
    EXPECT_STREQ("wrote", buf);
}

// A kill line stops the process right after the chosen call returned (at
// its next platform call, or at its exit when none follows), only in the
// program it names, never in a child it forks.
TEST_F(ErrorFaultLogTest, ControlFileKillsAnotherProcessRightAfterACall)
{
    std::string strSelf(4096, '\0');
    ssize_t cb = readlink("/proc/self/exe", &strSelf[0], strSelf.size());
    ASSERT_GT(cb, 0);
    strSelf.resize(static_cast<size_t>(cb));

    struct Case {
        const char *szLine;
        bool blKilled;
        const char *szWritten;  // the keys the writes left, in order
    };
    // A line gives the call or * for any, which use it is, the word kill and optionally a program.
    // With "MLIBCFileSetKeyValue 1 kill" the process writes "first", its forked child writes
    // "forked", and the kill strikes when "last" is about to be written. With 2 the write of
    // "last" is the process's own second one, as the child's is not counted, and the kill waits
    // for the exit. A use number of 100 is never reached.
    const Case RG_CASES[] = {
        {"MLIBCFileSetKeyValue 1 kill", true, "first forked"},
        {"* 1 kill unit_platform_core", true, "first forked"},
        {"* 1 kill another_program", false, "first forked last"},
        {"MLIBCFileSetKeyValue 2 kill", true, "first forked last"},  // met at the exit
        {"* 100 kill", false, "first forked last"},
    };
    for (const Case &c : RG_CASES) {
        SCOPED_TRACE(c.szLine);
        // Keys left by the case before would otherwise count as written in this one.
        unlink(CONF);
        boxtest::WriteFile(MHOST_FAULT_FILE, std::string(c.szLine) + "\n");
        const int iExit = boxtest::RunProgram({strSelf, "--core-child-three-writes"});
        unlink(MHOST_FAULT_FILE);
        // Death by a signal is reported as 128 plus its number, so SIGKILL gives 137.
        EXPECT_EQ(c.blKilled ? 128 + SIGKILL : 0, iExit);
        std::string strWritten;
        // The keys are looked up in a fixed order, so the text tells which writes took place and
        // not how the file is arranged.
        for (const char *szKey : {"first", "forked", "last"}) {
            char buf[8];
            if (MLIBCFileGetKeyValue(CONF, szKey, buf, sizeof(buf), 0) > 0) {
                strWritten += (strWritten.empty() ? "" : " ") + std::string(szKey);
            }
        }
        EXPECT_EQ(c.szWritten, strWritten);
    }
}

TEST_F(ErrorFaultLogTest, LogLinesArriveAsUnitLineMessage)
{
    // The log line reports the line it stands on, so this statement must stay directly above the
    // first HUB_LOG, with nothing put between them.
    const int iLine = __LINE__ + 1;
    HUB_LOG(LOG_WARNING, "Something %s happened [%d]", "odd", 3);
    HUB_LOG(LOG_ERR, "Failed to alloc MERO_CRED. " HUB_LASTERR_FMT, 0xD00, "here", 9);

    std::vector<boxtest::LogLine> lines = Log().Lines();
    // The assertion stops the test here, since the checks below index into the list.
    ASSERT_EQ(2u, lines.size()) << AllMessages();
    EXPECT_EQ(LOG_WARNING, lines[0].priority);
    EXPECT_EQ("platform_core_test:" + std::to_string(iLine) + " Something odd happened [3]", lines[0].message);
    // HasLine takes the unit and the text without the line number. The code 0xD00 is printed with
    // four digits, as 0x0D00.
    EXPECT_TRUE(HasLine(LOG_ERR, "platform_core_test", "Failed to alloc MERO_CRED. [0x0D00 here:9]"));
    EXPECT_FALSE(HasLine(LOG_ERR, "platform_core_test", "Something odd happened [3]")) << "priority is kept";

    Log().Clear();
    // The check returns the -1 it was given, records the error under this unit and logs the
    // condition's own text with its value, 0.
    EXPECT_EQ(-1, RequiresArg(nullptr));
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    EXPECT_STREQ("platform_core_test", MLIBCErrorGetFile());
    EXPECT_TRUE(HasLine(LOG_ERR, "platform_core_test", "Invaild Argument (szArg != nullptr)=[0]\n")) << AllMessages();
    EXPECT_EQ(0, RequiresArg("x"));
}

}  // namespace
