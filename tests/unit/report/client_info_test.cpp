// The client info store: reads, writes, the lock between writers and many
// writers at once.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/box_fixture.h"
#include "host/mlibc.h"
#include "merohost_fault.h"
#include "merohubclient.h"

namespace {

// The tests drive MEROHUBClientSetInfo and MEROHUBClientGetInfo against a key/value file under
// /tmp and check both the returned bool and what is left on disk. Failures come from a fault armed
// on a named platform call or from an unsuitable object placed at the path. Where a call is
// expected to fail, a known value is in place first, so that a lost or half-changed one shows. The
// locking tests use real processes, a LockHolder child or forked writers, because the store is
// shared between programs and not just between threads.
const char *const SZ_INFO_FILE = "/tmp/hub_client.info";
// The lock is a file of its own beside the store. LockHolder locks this path directly, so it has
// to be the path the writers lock, or the waiting test would see its writer finish at once.
const char *const SZ_INFO_LOCK = "/tmp/hub_client.info.lock";

using ClientInfoTest = boxtest::BoxTest;

TEST_F(ClientInfoTest, ReadBeforeTheFileExistsFailsAndKeepsTheValue)
{
    ASSERT_FALSE(boxtest::FileExists(SZ_INFO_FILE));
    // Preset so that a failing read which clears or overwrites the out-parameter is noticed.
    std::string strValue = "before";
    EXPECT_FALSE(MEROHUBClientGetInfo("status", strValue));
    EXPECT_EQ("before", strValue);
}

TEST_F(ClientInfoTest, AKeyNeverWrittenReadsEmptyOnceTheFileExists)
{
    // Writing a different key is enough to bring the file into being. From then on a missing key
    // is a successful read of an empty string, while a missing file is a failed read.
    ASSERT_TRUE(MEROHUBClientSetInfo("status", "success"));
    std::string strValue = "before";
    EXPECT_TRUE(MEROHUBClientGetInfo("other", strValue));
    EXPECT_EQ("", strValue);
}

TEST_F(ClientInfoTest, WritingTwiceKeepsTheSecondValue)
{
    ASSERT_TRUE(MEROHUBClientSetInfo("status", "no_connection"));
    // A second key written between the two values of "status" shows that rewriting one key leaves
    // its neighbour alone.
    ASSERT_TRUE(MEROHUBClientSetInfo("peer", "kept"));
    ASSERT_TRUE(MEROHUBClientSetInfo("status", "success"));
    std::string strValue;
    ASSERT_TRUE(MEROHUBClientGetInfo("status", strValue));
    EXPECT_EQ("success", strValue);
    ASSERT_TRUE(MEROHUBClientGetInfo("peer", strValue));
    EXPECT_EQ("kept", strValue);
    // A read alone would not notice an old line left behind in the file, so the raw text is
    // searched as well.
    EXPECT_EQ(std::string::npos, boxtest::ReadFile(SZ_INFO_FILE).find("no_connection"));
    EXPECT_EQ("", AllMessages());  // neither operation logs
}

TEST_F(ClientInfoTest, ALongValueReadsBackCutTo1023Characters)
{
    std::string strLong;
    // Cycling through 26 letters makes a shifted or wrongly joined value differ from the expected
    // prefix, which one repeated letter would not. The last character kept is at index 1022, and
    // 1022 % 26 = 8 gives 'i'.
    for (int i = 0; i < 2000; ++i) {
        strLong += static_cast<char>('a' + i % 26);
    }
    // The write reports success although 1023 of the 2000 characters come back. The test does not
    // tell whether the writing or the reading side cuts.
    ASSERT_TRUE(MEROHUBClientSetInfo("long", strLong));
    std::string strValue;
    ASSERT_TRUE(MEROHUBClientGetInfo("long", strValue));
    EXPECT_EQ(strLong.substr(0, 1023), strValue);
}

// A value the store already holds, in a file unchanged since it was read, is
// not written again: no lock, no read.  A change of the file by someone else
// is noticed, and the value written again.
TEST_F(ClientInfoTest, AValueAlreadyHeldIsNotWrittenAgainUntilTheFileChanges)
{
    ASSERT_TRUE(MEROHUBClientSetInfo("status", "success"));
    ASSERT_TRUE(MEROHUBClientSetInfo("status", "success"));  // read once, learnt
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the settle window
    ASSERT_TRUE(MEROHUBClientSetInfo("status", "success"));
    const std::string strBefore = boxtest::ReadFile(SZ_INFO_FILE);

    // With both calls armed to fail, a write that went for the lock or the file could not return
    // true, so the true below means that the held value answered.
    Fault("MLIBCFileLockByFile", 1, true);
    Fault("MLIBCFileGetKeyValue", 1, true);
    EXPECT_TRUE(MEROHUBClientSetInfo("status", "success"));
    EXPECT_EQ(strBefore, boxtest::ReadFile(SZ_INFO_FILE));
    // This also proves that the lock fault was live; otherwise the success above would show
    // nothing.
    EXPECT_FALSE(MEROHUBClientSetInfo("status", "error"));  // another value takes the lock
    MHostFaultClear();

    // Another writer changes the file: the value is written again.
    ASSERT_EQ(0, MLIBCFileSetKeyValue(SZ_INFO_FILE, "status", "no_connection", 0));
    // A write wrongly skipped as already held would return true here too; the read that follows
    // tells the two apart.
    EXPECT_TRUE(MEROHUBClientSetInfo("status", "success"));
    std::string strValue;
    ASSERT_TRUE(MEROHUBClientGetInfo("status", strValue));
    EXPECT_EQ("success", strValue);
}

// A failing host call: false, and the file as it was.
struct InfoFaultCase {
    // Used both to arm the fault and as the suffix of the test's name, so it must be unique and
    // made of letters, digits and underscores.
    const char *szCall;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InfoFaultCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const InfoFaultCase &c, std::ostream *pOut) { *pOut << c.szCall; }

class ClientInfoFaultTest : public boxtest::BoxTest, public ::testing::WithParamInterface<InfoFaultCase> {};

// The two cases fail at different stages: one while taking the lock, the other while writing with
// the lock held. The new value differs from the stored one, so the write cannot be answered from
// the held value before it reaches the armed call.
TEST_P(ClientInfoFaultTest, TheWriteFailsAndTheFileStays)
{
    ASSERT_TRUE(MEROHUBClientSetInfo("status", "success"));
    const std::string strBefore = boxtest::ReadFile(SZ_INFO_FILE);
    Fault(GetParam().szCall);
    EXPECT_FALSE(MEROHUBClientSetInfo("status", "error"));
    MHostFaultClear();
    EXPECT_EQ(strBefore, boxtest::ReadFile(SZ_INFO_FILE));
    // A lock that was taken is released again.
    EXPECT_TRUE(MEROHUBClientSetInfo("status", "error"));
}

INSTANTIATE_TEST_SUITE_P(HostCalls, ClientInfoFaultTest,
                         ::testing::Values(InfoFaultCase{"MLIBCFileLockByFile"}, InfoFaultCase{"MLIBCFileSetKeyValue"}),
                         [](const ::testing::TestParamInfo<InfoFaultCase> &info) {
                             return std::string(info.param.szCall);
                         });

TEST_F(ClientInfoTest, AFailingReadKeepsTheValue)
{
    ASSERT_TRUE(MEROHUBClientSetInfo("status", "success"));
    std::string strValue = "before";
    Fault("MLIBCFileGetKeyValue");
    EXPECT_FALSE(MEROHUBClientGetInfo("status", strValue));
    EXPECT_EQ("before", strValue);
}

// A store that the reads refuse (a link to a device, a folder, a file larger
// than they take) is neither read nor replaced: both calls fail, and the
// platform says why.  Lines that are no pairs are kept as they are.
TEST_F(ClientInfoTest, StoreThatIsNoReadableFileIsLeftAsItIs)
{
    struct Row {
        const char *szName;
        // A plain function pointer, so the lambdas in the rows can capture nothing. They return
        // void, which the ASSERT macros need.
        void (*fnPlace)();
        const char *szWhy;  // why the platform refuses it; null: it is written
    };
    const Row rows[] = {
        {"a link to a device", [] { ASSERT_EQ(0, symlink("/dev/zero", SZ_INFO_FILE)); },
         "a link or not a regular file"},
        {"a folder", [] { ASSERT_EQ(0, mkdir(SZ_INFO_FILE, 0755)); }, "Is a directory"},
        {"a FIFO no one writes", [] { ASSERT_EQ(0, mkfifo(SZ_INFO_FILE, 0644)); }, "a link or not a regular file"},
        {"larger than the reads take",
         [] { boxtest::WriteFile(SZ_INFO_FILE, "pad=\"" + std::string(17 * 1024 * 1024, 'p') + "\"\n"); },
         "larger than allowed"},
        {"lines that are no pairs", [] { boxtest::WriteFile(SZ_INFO_FILE, std::string("\x01\xff garbage\n[x]\n", 15)); },
         nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        // Clears what the row before placed, since symlink, mkdir and mkfifo fail on an existing
        // path. For the link row, rm removes the link and not the device behind it.
        boxtest::RunProgram({"/bin/rm", "-rf", SZ_INFO_FILE}, nullptr);
        row.fnPlace();
        struct stat stBefore;
        // lstat describes the link itself, so the comparison below is about the object at the path
        // and not about its target.
        ASSERT_EQ(0, lstat(SZ_INFO_FILE, &stBefore));
        Log().Clear();

        const bool blWritable = row.szWhy == nullptr;
        // A store opened without a check of its type would hang here instead of failing: a FIFO
        // without a writer blocks a reader, and /dev/zero never ends.
        EXPECT_EQ(blWritable, MEROHUBClientSetInfo("status", "success"));
        std::string strValue = "before";
        EXPECT_EQ(blWritable, MEROHUBClientGetInfo("status", strValue));
        EXPECT_EQ(blWritable ? "success" : "before", strValue);
        struct stat stAfter;
        ASSERT_EQ(0, lstat(SZ_INFO_FILE, &stAfter));
        if (blWritable) {
            // Position 0 means that the odd lines still open the file unchanged, with the new pair
            // somewhere after them.
            EXPECT_EQ(0u, boxtest::ReadFile(SZ_INFO_FILE).find(std::string("\x01\xff garbage\n[x]\n", 15)));
        } else {
            // A write that goes through a temporary file and a rename would leave a new inode at
            // the path.
            EXPECT_EQ(stBefore.st_ino, stAfter.st_ino) << "replaced";
            EXPECT_EQ(stBefore.st_size, stAfter.st_size);
            EXPECT_TRUE(HasLine(LOG_ERR, "core_kvfile", std::string("Cannot change ") + SZ_INFO_FILE + ": " + row.szWhy))
                << AllMessages();
        }
    }
}

// A process that holds the store's lock until told to let go.
class LockHolder {
public:
    // The child reports 'L' or 'F' after trying for the lock, then keeps it by blocking on the
    // other pipe. The parent waits for that byte, so by the time the constructor returns the
    // outcome is known and Held can be asked.
    LockHolder()
    {
        if (pipe(m_toChild) != 0 || pipe(m_fromChild) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            int iHandle = -1;
            char c = MLIBCFileLockByFile(SZ_INFO_LOCK, 0, &iHandle) == 0 ? 'L' : 'F';
            if (write(m_fromChild[1], &c, 1) != 1 || read(m_toChild[0], &c, 1) < 0) {
                _exit(2);
            }
            MLIBCFileUnlockByFile(iHandle);
            // _exit keeps the child from running the parent's exit handlers and flushing copied
            // output buffers.
            _exit(0);
        }
        char c = 0;
        // The test of m_pid comes first: after a failed fork no one would write the byte, and the
        // read would block for good.
        m_blHeld = m_pid > 0 && read(m_fromChild[0], &c, 1) == 1 && c == 'L';
    }
    // Runs Release first because that still needs the pipes. This also lets the child go when a
    // failed ASSERT leaves the test early.
    ~LockHolder()
    {
        Release();
        for (int fd : {m_toChild[0], m_toChild[1], m_fromChild[0], m_fromChild[1]}) {
            close(fd);
        }
    }
    bool Held() const { return m_blHeld; }
    // Returns once the child has been reaped. Setting m_pid to -1 makes a second call do nothing,
    // as happens when the test releases and the destructor follows.
    void Release()
    {
        if (m_pid > 0) {
            char c = 'x';
            if (write(m_toChild[1], &c, 1) != 1) {
                // A child that cannot be told to go would leave the waitpid below waiting for
                // ever.
                kill(m_pid, SIGKILL);
            }
            int iStatus = 0;
            waitpid(m_pid, &iStatus, 0);
            m_pid = -1;
        }
    }

private:
    int m_toChild[2] = {-1, -1};
    int m_fromChild[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_blHeld = false;
};

TEST_F(ClientInfoTest, AWriterWaitsWhileAnotherProcessHoldsTheLock)
{
    ASSERT_TRUE(MEROHUBClientSetInfo("status", "success"));
    LockHolder holder;
    ASSERT_TRUE(holder.Held());

    // Atomic because it is read while the writer runs; blResult is read after the join and needs
    // no such care.
    std::atomic<bool> blDone(false);
    bool blResult = false;
    std::thread writer([&] {
        blResult = MEROHUBClientSetInfo("status", "error");
        blDone = true;
    });
    // Gives a writer that ignores the lock time to finish. A slow machine could hide such a
    // writer, but cannot make a waiting one fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(blDone.load()) << "the write did not wait for the lock";
    std::string strValue;
    ASSERT_TRUE(MEROHUBClientGetInfo("status", strValue));  // readers take no lock
    EXPECT_EQ("success", strValue);

    // Has to come before the join, as the writer cannot end while the lock is held.
    holder.Release();
    writer.join();
    EXPECT_TRUE(blResult);
    ASSERT_TRUE(MEROHUBClientGetInfo("status", strValue));
    EXPECT_EQ("error", strValue);
}

TEST_F(ClientInfoTest, ThirtyTwoProcessesWritingAtOnceLoseNoKey)
{
    const int nWriters = 32;
    // A pipe used as a starting gate: nothing is written to it, and each child blocks in read
    // until the last write end is closed.
    int gate[2];
    ASSERT_EQ(0, pipe(gate));
    std::vector<pid_t> pids;
    for (int i = 0; i < nWriters; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Needed in each child: its own inherited write end would keep its read from ever
            // seeing the end of the pipe.
            close(gate[1]);
            char c;
            // End of file returns 0 and counts as the start signal; a negative result is an error.
            if (read(gate[0], &c, 1) < 0) {  // all start when the gate closes
                _exit(3);
            }
            const std::string strKey = "key" + std::to_string(i);
            _exit(MEROHUBClientSetInfo(strKey, "value-" + std::to_string(i)) ? 0 : 1);
        }
        pids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : pids) {
        int iStatus = -1;
        ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus;
    }

    MLIBSZHASH *pHash = MLIBCSzHashAlloc(512);
    ASSERT_NE(nullptr, pHash);
    // The count catches lost keys and unexpected extra ones; the loop after it catches values
    // stored under the wrong key.
    EXPECT_EQ(nWriters, MLIBCFileGetPair(SZ_INFO_FILE, &pHash)) << boxtest::ReadFile(SZ_INFO_FILE);
    for (int i = 0; i < nWriters; ++i) {
        const char *szValue = MLIBCSzHashGetValue(pHash, ("key" + std::to_string(i)).c_str());
        EXPECT_STREQ(("value-" + std::to_string(i)).c_str(), szValue) << i;
    }
    MLIBCSzHashFree(pHash);
}

}  // namespace
