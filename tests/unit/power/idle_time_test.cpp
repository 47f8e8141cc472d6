// The disks' idle time handed on between overlapping programs, with real
// processes: askers that run on, askers that ended, the lock between them.
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/box_names.h"
#include "host/mero_disk.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "support/box_fixture.h"

extern char **environ;

namespace {

const char *const SZ_UNIT = "hub_hibernation";
typedef std::map<std::string, std::string> Records;

Records ReadRecords()
{
    Records records;
    MLIBSZHASH *pHash = MLIBCSzHashAlloc(16);
    if (pHash != nullptr && MLIBCFileGetPair(SZ_HUB_IDLE_TIME_FILE, &pHash) >= 0) {
        for (int i = 0; i < pHash->nItem; ++i) {
            if (pHash->pPairs[i].szKey != nullptr) {
                records[pHash->pPairs[i].szKey] = pHash->pPairs[i].szValue;
            }
        }
    }
    MLIBCSzHashFree(pHash);
    return records;
}

// The records, written in this order.
void WriteRecords(const std::vector<std::pair<std::string, std::string>> &records)
{
    std::string strText;
    for (const auto &record : records) {
        strText += record.first + "=\"" + record.second + "\"\n";
    }
    boxtest::WriteFile(SZ_HUB_IDLE_TIME_FILE, strText);
}

uint64_t Timer()
{
    uint64_t ull = 0;
    EXPECT_EQ(0, MERODiskAllIdleTimerGet(&ull));
    return ull;
}

std::string Pid(pid_t pid)
{
    return std::to_string(static_cast<int>(pid));
}

// A program of the box that keeps running until it is ended.
class RunningProgram {
public:
    RunningProgram()
    {
        char szSleep[] = "/bin/sleep";
        char szSeconds[] = "60";
        char *argv[] = {szSleep, szSeconds, nullptr};
        EXPECT_EQ(0, posix_spawn(&m_pid, "/bin/sleep", nullptr, nullptr, argv, environ));
    }
    ~RunningProgram()
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t Id() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// The id of a program that has ended (and been reaped).
pid_t EndedProgramId()
{
    pid_t pid = -1;
    char szTrue[] = "/bin/true";
    char *argv[] = {szTrue, nullptr};
    EXPECT_EQ(0, posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ));
    waitpid(pid, nullptr, 0);
    return pid;
}

// Another process of the box that asks for the idle time (or holds the
// record file's lock) and runs on until told what to do next.
class Asker {
public:
    enum Kind { kAsk, kHoldLock };

    explicit Asker(Kind kind)
    {
        int toChild[2];
        int fromChild[2];
        EXPECT_EQ(0, pipe(toChild));
        EXPECT_EQ(0, pipe(fromChild));
        m_pid = fork();
        if (m_pid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            Serve(kind, toChild[0], fromChild[1]);
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_fdTo = toChild[1];
        m_fdFrom = fromChild[0];
        Read(&m_iFirstResult, &m_ullFirstValue);
    }
    ~Asker() { End(); }

    pid_t Id() const { return m_pid; }
    int FirstResult() const { return m_iFirstResult; }
    uint64_t FirstValue() const { return m_ullFirstValue; }
    // MEROHUBIdleTimeSet in the asker; its result.
    int Set(uint64_t ull)
    {
        char cCommand = 'S';
        EXPECT_EQ(1, write(m_fdTo, &cCommand, 1));
        EXPECT_EQ(static_cast<ssize_t>(sizeof(ull)), write(m_fdTo, &ull, sizeof(ull)));
        int iResult = -99;
        uint64_t ullUnused = 0;
        Read(&iResult, &ullUnused);
        return iResult;
    }
    void End()
    {
        if (m_pid <= 0) {
            return;
        }
        char cCommand = 'X';
        (void)!write(m_fdTo, &cCommand, 1);
        waitpid(m_pid, nullptr, 0);
        close(m_fdTo);
        close(m_fdFrom);
        m_pid = -1;
    }

private:
    static void Serve(Kind kind, int fdIn, int fdOut)
    {
        int iResult = -1;
        uint64_t ull = 0;
        int iHandle = -1;
        if (kind == kAsk) {
            iResult = MEROHUBIdleTimeGet(ull);
        } else {
            iResult = MLIBCFileLockByFile(SZ_HUB_IDLE_TIME_LOCK, 1, &iHandle);
        }
        Reply(fdOut, iResult, ull);
        char cCommand = 0;
        while (read(fdIn, &cCommand, 1) == 1 && cCommand == 'S') {
            uint64_t ullSet = 0;
            if (read(fdIn, &ullSet, sizeof(ullSet)) != static_cast<ssize_t>(sizeof(ullSet))) {
                break;
            }
            Reply(fdOut, MEROHUBIdleTimeSet(ullSet), 0);
        }
        if (iHandle >= 0) {
            MLIBCFileUnlockByFile(iHandle);
        }
    }
    static void Reply(int fd, int iResult, uint64_t ull)
    {
        (void)!write(fd, &iResult, sizeof(iResult));
        (void)!write(fd, &ull, sizeof(ull));
    }
    void Read(int *piResult, uint64_t *pull)
    {
        EXPECT_EQ(static_cast<ssize_t>(sizeof(*piResult)), read(m_fdFrom, piResult, sizeof(*piResult)));
        EXPECT_EQ(static_cast<ssize_t>(sizeof(*pull)), read(m_fdFrom, pull, sizeof(*pull)));
    }

    pid_t m_pid = -1;
    int m_fdTo = -1;
    int m_fdFrom = -1;
    int m_iFirstResult = -99;
    uint64_t m_ullFirstValue = 0;
};

class IdleTimeTest : public boxtest::BoxTest {
protected:
    void SetUp() override
    {
        boxtest::BoxTest::SetUp();
        ASSERT_EQ(0, MERODiskAllIdleTimerSet(15));
    }
    // Lines of the unit at error priority whose text begins with strPrefix.
    int CountLinesStartingWith(int iPriority, const std::string &strPrefix)
    {
        int n = 0;
        for (const boxtest::LogLine &line : Log().Lines()) {
            const size_t iText = line.message.find(' ') + 1;
            n += line.priority == iPriority && line.message.rfind(std::string(SZ_UNIT) + ":", 0) == 0 &&
                         line.message.compare(iText, strPrefix.size(), strPrefix) == 0
                     ? 1
                     : 0;
        }
        return n;
    }
    const std::string m_strOwn = Pid(getpid());
};

TEST_F(IdleTimeTest, FirstGetAfterBootRecordsTheTimer)
{
    uint64_t ull = 0;
    EXPECT_EQ(0, MEROHUBIdleTimeGet(ull));
    EXPECT_EQ(15u, ull);
    EXPECT_EQ((Records{{m_strOwn, "15"}}), ReadRecords());
}

// A later asker gets the value of the earlier one while it runs, even after the
// timer changed; both restore it.
TEST_F(IdleTimeTest, RunningAskersValueIsHandedOn)
{
    Asker first(Asker::kAsk);
    ASSERT_EQ(0, first.FirstResult());
    ASSERT_EQ(15u, first.FirstValue());
    ASSERT_EQ(0, MERODiskAllIdleTimerSet(3));  // what the first one does with the disks

    uint64_t ull = 0;
    EXPECT_EQ(0, MEROHUBIdleTimeGet(ull));
    EXPECT_EQ(15u, ull);
    EXPECT_EQ((Records{{Pid(first.Id()), "15"}, {m_strOwn, "15"}}), ReadRecords());

    EXPECT_EQ(0, first.Set(15));
    EXPECT_EQ((Records{{m_strOwn, "15"}}), ReadRecords());
    EXPECT_EQ(15u, Timer());
    EXPECT_EQ(0, MEROHUBIdleTimeSet(ull));
    EXPECT_EQ(Records{}, ReadRecords());
}

// Records are walked in order: those of ended processes met before the first
// running one go, the rest stay; the timer is read only when none runs.
TEST_F(IdleTimeTest, RecordsOfEndedProcessesAreRemovedOnTheWay)
{
    RunningProgram running;
    const std::string strRunning = Pid(running.Id());
    const std::string strEnded = Pid(EndedProgramId());
    struct Row {
        const char *szWhat;
        std::vector<std::pair<std::string, std::string>> records;
        uint64_t ullExpected;
        Records left;  // besides the own record
    };
    const Row rows[] = {
        {"only an ended one", {{strEnded, "7"}}, 15, {}},
        {"ended before running", {{strEnded, "7"}, {strRunning, "9"}}, 9, {{strRunning, "9"}}},
        {"running before ended", {{strRunning, "9"}, {strEnded, "7"}}, 9, {{strRunning, "9"}, {strEnded, "7"}}},
        {"value that is no number", {{strRunning, "abc"}}, 0, {{strRunning, "abc"}}},
        {"own record after a running one", {{strRunning, "9"}, {m_strOwn, "4"}}, 9, {{strRunning, "9"}}},
        {"own record first", {{m_strOwn, "4"}, {strRunning, "9"}}, 4, {{strRunning, "9"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szWhat);
        WriteRecords(row.records);
        uint64_t ull = 12345;
        EXPECT_EQ(0, MEROHUBIdleTimeGet(ull));
        EXPECT_EQ(row.ullExpected, ull);
        Records expected = row.left;
        expected[m_strOwn] = std::to_string(row.ullExpected);
        EXPECT_EQ(expected, ReadRecords());
    }
}

// Records of ended processes met before the first running one go in one
// rewrite of the record file, not one rewrite each (a walk over many such
// records grew with their square).
TEST_F(IdleTimeTest, RecordsOfEndedProcessesGoInOneRewrite)
{
    RunningProgram running;
    // Ids above the kernel's largest: processes that cannot be running.
    const int iNeverRunning = 4194304 + 1;
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 0; i < 200; ++i) records.push_back({std::to_string(iNeverRunning + i), "7"});
    records.push_back({Pid(running.Id()), "9"});
    records.push_back({std::to_string(iNeverRunning + 500), "8"});  // after the running one: not looked at
    WriteRecords(records);

    const int fdWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fdWatch, 0);
    // A replacement moves a temporary file of a name of its own over the record
    // file (the moves to the record file's own name would be told as one).
    ASSERT_GE(inotify_add_watch(fdWatch, "/tmp", IN_MOVED_FROM), 0);
    uint64_t ull = 0;
    EXPECT_EQ(0, MEROHUBIdleTimeGet(ull));
    EXPECT_EQ(9u, ull);
    int nReplacements = 0;
    alignas(struct inotify_event) char buf[64 * 1024];
    for (ssize_t cb; (cb = read(fdWatch, buf, sizeof(buf))) > 0;) {
        for (char *p = buf; p < buf + cb;) {
            const struct inotify_event *pEvent = reinterpret_cast<const struct inotify_event *>(p);
            nReplacements += pEvent->len > 0 && std::string(pEvent->name).rfind("hub_idle_time.tmp", 0) == 0 ? 1 : 0;
            p += sizeof(struct inotify_event) + pEvent->len;
        }
    }
    close(fdWatch);
    EXPECT_EQ(2, nReplacements) << "the removals, then the caller's own record";
    EXPECT_EQ((Records{{Pid(running.Id()), "9"}, {std::to_string(iNeverRunning + 500), "8"}, {m_strOwn, "9"}}),
              ReadRecords());
}

TEST_F(IdleTimeTest, FailedRemovalFailsWithoutReadingTheTimer)
{
    WriteRecords({{Pid(EndedProgramId()), "7"}});
    Fault("MLIBCFileRemoveKeys");
    uint64_t ull = 12345;
    EXPECT_EQ(-1, MEROHUBIdleTimeGet(ull));
    EXPECT_EQ(12345u, ull);
    EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, "fail to MLIBCFileRemoveKey /tmp/hub_idle_time")) << AllMessages();
    EXPECT_EQ(std::string::npos, AllMessages().find("MERODiskAllIdleTimerGet"));
}

TEST_F(IdleTimeTest, SetRemovesOnlyTheCallersRecord)
{
    RunningProgram running;
    WriteRecords({{Pid(running.Id()), "15"}, {m_strOwn, "15"}});
    EXPECT_EQ(0, MEROHUBIdleTimeSet(30));
    EXPECT_EQ((Records{{Pid(running.Id()), "15"}}), ReadRecords());
    EXPECT_EQ(30u, Timer());
    // Without a record of its own (or a record file) a Set only sets the timer.
    unlink(SZ_HUB_IDLE_TIME_FILE);
    EXPECT_EQ(0, MEROHUBIdleTimeSet(25));
    EXPECT_EQ(25u, Timer());
    EXPECT_FALSE(boxtest::FileExists(SZ_HUB_IDLE_TIME_FILE));
}

// Another user of the box may plant the record file or its lock in /tmp:
// such a file (not the caller's or root's, writable by others, a link) is
// logged, removed and made anew, and the call goes on as if there had been
// no record.
TEST_F(IdleTimeTest, RecordOrLockFileOthersCouldWriteIsNotTrusted)
{
    const uid_t uidNobody = 65534;
    boxtest::WriteFile("/tmp/elsewhere", "kept=\"1\"\n");
    struct Row {
        const char *szWhat;
        const char *szPath;      // the file planted
        bool blLink;             // a link to /tmp/elsewhere instead of a file
        uid_t uid;
        mode_t mode;
    };
    const Row rows[] = {
        {"record of another user", SZ_HUB_IDLE_TIME_FILE, false, uidNobody, 0644},
        {"record anyone may write", SZ_HUB_IDLE_TIME_FILE, false, 0, 0666},
        {"record the group may write", SZ_HUB_IDLE_TIME_FILE, false, 0, 0664},
        {"record that is a link", SZ_HUB_IDLE_TIME_FILE, true, 0, 0644},
        {"lock of another user", SZ_HUB_IDLE_TIME_LOCK, false, uidNobody, 0644},
        {"lock anyone may write", SZ_HUB_IDLE_TIME_LOCK, false, 0, 0666},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szWhat);
        unlink(SZ_HUB_IDLE_TIME_FILE);
        unlink(SZ_HUB_IDLE_TIME_LOCK);
        // Process 1 always runs: a planted record of it would hand on its value.
        WriteRecords({{"1", "0"}});
        if (row.blLink) {
            unlink(row.szPath);
            ASSERT_EQ(0, symlink("/tmp/elsewhere", row.szPath));
        } else {
            boxtest::WriteFile(row.szPath, std::string(row.szPath) == SZ_HUB_IDLE_TIME_FILE ? "1=\"0\"\n" : "");
            ASSERT_EQ(0, chmod(row.szPath, row.mode));
            if (row.uid != getuid() && chown(row.szPath, row.uid, row.uid) != 0) {
                // Only this row needs another user's file; the other rows still run.
                std::printf("[  SKIPPED ROW ] %s: cannot give a file to another user here\n", row.szWhat);
                continue;
            }
        }
        Log().Clear();
        uint64_t ull = 12345;
        ASSERT_EQ(0, MEROHUBIdleTimeGet(ull)) << AllMessages();
        const bool blRecordPlanted = std::string(row.szPath) == SZ_HUB_IDLE_TIME_FILE;
        // A planted lock guards the genuine record of process 1, which is then handed on.
        EXPECT_EQ(blRecordPlanted ? 15u : 0u, ull);
        EXPECT_EQ(1, CountLinesStartingWith(LOG_ERR, std::string("Refusing ") + row.szPath + " ")) << AllMessages();
        struct stat st;
        ASSERT_EQ(0, lstat(row.szPath, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(getuid(), st.st_uid);
        EXPECT_EQ(0u, st.st_mode & 022);
        if (blRecordPlanted) {
            EXPECT_EQ((Records{{m_strOwn, "15"}}), ReadRecords());
        }
        EXPECT_EQ("kept=\"1\"\n", boxtest::ReadFile("/tmp/elsewhere"));
    }
    // Setting back refuses a planted record in the same way and still sets the timer.
    boxtest::WriteFile(SZ_HUB_IDLE_TIME_FILE, m_strOwn + "=\"3\"\n", 0666);
    EXPECT_EQ(0, MEROHUBIdleTimeSet(33));
    EXPECT_EQ(33u, Timer());
    EXPECT_FALSE(boxtest::FileExists(SZ_HUB_IDLE_TIME_FILE));
}

// A caller that cannot take the lock in time fails and changes nothing.
TEST_F(IdleTimeTest, LockHeldPastTheTimeOutFailsCleanly)
{
    boxtest::WriteFile(MHOST_LOCK_CONF, "max_wait_seconds=\"0.3\"\n");
    {
        Asker holder(Asker::kHoldLock);
        ASSERT_EQ(0, holder.FirstResult());
        uint64_t ull = 12345;
        EXPECT_EQ(-1, MEROHUBIdleTimeGet(ull));
        EXPECT_EQ(12345u, ull);
        EXPECT_EQ(-1, MEROHUBIdleTimeSet(40));
        EXPECT_EQ(2, CountLines(LOG_ERR, SZ_UNIT, "fail to MLIBCFileLockTimeByFile /tmp/hub_idle_time.lock"))
            << AllMessages();
        EXPECT_FALSE(boxtest::FileExists(SZ_HUB_IDLE_TIME_FILE));
        EXPECT_EQ(15u, Timer());
    }
    uint64_t ull = 0;
    EXPECT_EQ(0, MEROHUBIdleTimeGet(ull));
    EXPECT_EQ(15u, ull);
}

// Each failing step logs its line and gives -1; a failed release of the lock
// is logged and does not change the result.  The value is handed on once it
// was found: a record that cannot be written still leaves it with the caller.
TEST_F(IdleTimeTest, FailingStepsAreLogged)
{
    struct Row {
        const char *szWhat;
        bool blSet;
        bool blRecordFile;
        const char *szFault;
        int iResult;
        const char *szLine;
        uint64_t ullValue;  // what Get leaves in the caller's value (12345: untouched)
    };
    const Row rows[] = {
        {"get: timer, first ask", false, false, "MERODiskAllIdleTimerGet", -1, "fail to MERODiskAllIdleTimerGet",
         12345},
        {"get: record, first ask", false, false, "MLIBCFileSetKeyValue", -1,
         "fail to MLIBCFileSetKeyValue /tmp/hub_idle_time", 15},
        {"get: hash", false, true, "MLIBCSzHashAlloc", -1, "Failed to MLIBCSzHashAlloc", 12345},
        {"get: parse", false, true, "MLIBCFileGetPair", -1, "Failed to parse /tmp/hub_idle_time", 12345},
        {"get: timer, none running", false, true, "MERODiskAllIdleTimerGet", -1, "fail to MERODiskAllIdleTimerGet",
         12345},
        {"get: record", false, true, "MLIBCFileSetKeyValue", -1, "fail to MLIBCFileSetKeyValue /tmp/hub_idle_time",
         15},
        {"get: record, running asker's value", false, true, "MLIBCFileSetKeyValue", -1,
         "fail to MLIBCFileSetKeyValue /tmp/hub_idle_time", 7},
        {"get: lock release", false, true, "MLIBCFileUnlockByFile", 0,
         "fail to MLIBCFileUnlockByFile /tmp/hub_idle_time.lock", 15},
        {"get: list of ended ones", false, true, "MLIBCSzListAlloc", -1, "Failed to MLIBCSzListAlloc", 12345},
        {"get: ended one listed", false, true, "MLIBCSzListPush", -1, "Failed to MLIBCSzListPush", 12345},
        {"get: removal", false, true, "MLIBCFileRemoveKeys", -1, "fail to MLIBCFileRemoveKey /tmp/hub_idle_time",
         12345},
        {"set: removal", true, true, "MLIBCFileRemoveKey", -1, "fail to MLIBCFileRemoveKey /tmp/hub_idle_time", 0},
        {"set: timer", true, true, "MERODiskAllIdleTimerSet", -1, "fail to MERODiskAllIdleTimerSet", 0},
        {"set: lock release", true, true, "MLIBCFileUnlockByFile", 0,
         "fail to MLIBCFileUnlockByFile /tmp/hub_idle_time.lock", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szWhat);
        unlink(SZ_HUB_IDLE_TIME_FILE);
        if (row.blRecordFile) {
            // An ended asker's record; in the one row that hands on a
            // recorded value, this process's own (it is running).
            WriteRecords({{Pid(row.ullValue == 7 ? getpid() : EndedProgramId()), "7"}});
        }
        Log().Clear();
        Fault(row.szFault);
        uint64_t ull = 12345;
        EXPECT_EQ(row.iResult, row.blSet ? MEROHUBIdleTimeSet(50) : MEROHUBIdleTimeGet(ull));
        EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, row.szLine)) << AllMessages();
        if (!row.blSet) {
            EXPECT_EQ(row.ullValue, ull);
        }
        EXPECT_EQ(row.blSet && row.iResult == 0 ? 50u : 15u, Timer());
        ASSERT_EQ(0, MERODiskAllIdleTimerSet(15));
    }
}

// The stand-in's timer: the box's default until set, and a file that holds no
// number is a failure rather than a made-up value.
TEST_F(IdleTimeTest, PlatformTimerDefaultsAndRefusesGarbage)
{
    unlink(MHOST_DISK_IDLE_TIMER);
    EXPECT_EQ(20u, Timer());
    boxtest::WriteFile(MHOST_DISK_IDLE_TIMER, "soon\n");
    uint64_t ull = 12345;
    EXPECT_EQ(-1, MERODiskAllIdleTimerGet(&ull));
    EXPECT_EQ(12345u, ull);
    uint64_t ullIdle = 12345;
    EXPECT_EQ(-1, MEROHUBIdleTimeGet(ullIdle));
    EXPECT_EQ(12345u, ullIdle);
}

}  // namespace
