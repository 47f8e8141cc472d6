// The section cache's watches: a kept parse is dropped when a folder on the
// file's path changes, its watcher thread takes a change without being
// asked, and a forked child never takes the events its parent relies on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/mlibc.h"
#include "merohost_fault.h"
#include "support/box_fixture.h"

namespace {

const char *const SZ_DIR = "/tmp/texts";
const char *const SZ_TABLE = "/tmp/texts/enu/strings";

class SectionWatchTest : public boxtest::BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        mkdir(SZ_DIR, 0755);
        mkdir("/tmp/texts/enu", 0755);
        boxtest::WriteFile(SZ_TABLE, "[s]\nk=\"v1\"\n");
    }
};

std::string Value(const char *szPath = SZ_TABLE)
{
    char szBuf[64] = "";
    return MLIBCFileGetSectionValue(szPath, "s", "k", szBuf, sizeof(szBuf)) < 0 ? "<none>" : szBuf;
}

// The value right after the file changed: the cache takes the change at once.
std::string ValueAfterChange(const char *szPath = SZ_TABLE)
{
    MHostSectionFilesChanged();
    return Value(szPath);
}

void RewriteInPlace(const char *szText)
{
    const int fd = open(SZ_TABLE, O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(strlen(szText)), pwrite(fd, szText, strlen(szText), 0));
    close(fd);
}

TEST_F(SectionWatchTest, FolderOnThePathReplaced)
{
    ASSERT_EQ("v1", Value());
    ASSERT_EQ(0, rename(SZ_DIR, "/tmp/texts.old"));
    EXPECT_EQ("<none>", ValueAfterChange());
    mkdir(SZ_DIR, 0755);
    mkdir("/tmp/texts/enu", 0755);
    boxtest::WriteFile(SZ_TABLE, "[s]\nk=\"v2\"\n");
    EXPECT_EQ("v2", ValueAfterChange());
    // The old file changing does not matter any more; the new one does.
    ASSERT_EQ(0, rename("/tmp/texts/enu", "/tmp/texts/gone"));
    ASSERT_EQ(0, rename("/tmp/texts.old/enu", "/tmp/texts/enu"));
    EXPECT_EQ("v1", ValueAfterChange());
}

TEST_F(SectionWatchTest, ForkedChildLeavesTheParentItsEvents)
{
    ASSERT_EQ("v1", Value());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reads (with an instance of its own), changes the file and reads again.
        const bool blOk = Value() == "v1";
        RewriteInPlace("[s]\nk=\"v3\"\n");
        _exit(blOk && ValueAfterChange() == "v3" ? 0 : 1);
    }
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(0, WEXITSTATUS(iStatus));
    EXPECT_EQ("v3", ValueAfterChange());
}

// Nobody tells the cache: its watcher takes the change, and a lookup soon
// after gives the new value (in a forked child too, which starts no watcher
// and asks at each lookup).
TEST_F(SectionWatchTest, TheWatcherTakesAChangeUnasked)
{
    auto fnSeenWithin = [](const char *szValue) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Value() != szValue) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    ASSERT_EQ("v1", Value());
    RewriteInPlace("[s]\nk=\"v6\"\n");
    EXPECT_TRUE(fnSeenWithin("v6"));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool blOk = Value() == "v6";
        RewriteInPlace("[s]\nk=\"v7\"\n");
        _exit(blOk && fnSeenWithin("v7") ? 0 : 1);
    }
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(0, WEXITSTATUS(iStatus));
    EXPECT_TRUE(fnSeenWithin("v7"));
}

TEST_F(SectionWatchTest, PathThroughALinkIsCheckedByIdentity)
{
    ASSERT_EQ(0, symlink("/tmp/texts/enu", "/tmp/texts/link"));
    ASSERT_EQ("v1", Value("/tmp/texts/link/strings"));
    RewriteInPlace("[s]\nk=\"v4\"\n");
    EXPECT_EQ("v4", Value("/tmp/texts/link/strings"));
}

// Threads looking values up while the table is rewritten over and over:
// once the writes stop and their events are taken, every thread reads the
// last value (no thread keeps a parse whose change came while it read it).
TEST_F(SectionWatchTest, ThreadsSeeTheLastRewrite)
{
    std::atomic<bool> blWriting(true);
    std::vector<std::thread> readers;
    std::vector<std::string> last(4);
    for (size_t i = 0; i < last.size(); ++i) {
        readers.emplace_back([&, i] {
            while (blWriting.load()) {
                Value();
            }
            last[i] = Value();
        });
    }
    for (int i = 0; i < 200; ++i) {
        const std::string strText = "[s]\nk=\"w" + std::to_string(i % 10) + "\"\n";
        RewriteInPlace(strText.c_str());
    }
    RewriteInPlace("[s]\nk=\"end\"\n");
    MHostSectionFilesChanged();
    blWriting = false;
    for (std::thread &reader : readers) {
        reader.join();
    }
    for (const std::string &strValue : last) {
        EXPECT_EQ("end", strValue);
    }
}

}  // namespace
