// Writers of the client info store, the credential store and the connection
// settings file, several processes at once, killed with SIGKILL at random
// moments of their work: every file still parses and holds one whole
// generation, and no lock is left held.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <thread>

#include "base/box_names.h"
#include "host/mero_cred.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "programs/crash_content.h"
#include "support/box_fixture.h"
#include "support/box_probes.h"
#include "support/hubsim_fixture.h"
#include "util/json_text.h"

namespace {

// The order sets the rotation in the test, whose i % 3 relies on exactly three entries.
// ExpectWhole treats a kind other than the first two as settings.
const char *const RGSZ_KINDS[] = {"info", "cred", "settings"};
constexpr int N_KILLS = 1000;
// Six writers over three kinds keep two processes competing for each store.
constexpr int N_WRITERS_AT_ONCE = 6;

// Nothing here is released on destruction: each started writer has to pass through KillWriter,
// which reaps the process and closes the pipe.
struct Writer {
    pid_t pid = -1;
    int fdOut = -1;
    std::string strKind;
};

// Starts a writer and waits until it has written once; pid -1 on failure.
Writer StartWriter(const std::string &strKind)
{
    Writer writer;
    writer.strKind = strKind;
    int fds[2];
    // Close-on-exec keeps later writers from inheriting this pipe; the child's dup2 copy on stdout
    // does not carry the flag and survives execl.
    if (pipe2(fds, O_CLOEXEC) != 0) return writer;
    const std::string strBin = std::string(BUILD_DIR) + "/tests/crash_writer";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execl(strBin.c_str(), strBin.c_str(), strKind.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    // With the parent's write end gone, a writer that dies before its first byte gives end of
    // file, so read returns 0 and the start counts as failed.
    close(fds[1]);
    writer.pid = pid;
    writer.fdOut = fds[0];
    pollfd pfd = {fds[0], POLLIN, 0};
    char c = 0;
    // The poll comes first so that read cannot block beyond the ten seconds.
    if (pid < 0 || poll(&pfd, 1, 10000) != 1 || read(fds[0], &c, 1) != 1) {
        ADD_FAILURE() << "writer " << strKind << " did not start";
    }
    return writer;
}

void KillWriter(Writer &writer)
{
    // A writer that already exited stays a zombie until waitpid, so its own exit status is still
    // there for the WIFSIGNALED check. Waiting also ensures the process is gone before its file is
    // examined.
    kill(writer.pid, SIGKILL);
    int iStatus = 0;
    waitpid(writer.pid, &iStatus, 0);
    close(writer.fdOut);
    EXPECT_TRUE(WIFSIGNALED(iStatus)) << writer.strKind << " ended by itself: " << iStatus;
}

int HubRecords()
{
    MERO_CRED *pList = nullptr;
    const int n = MEROCredListGet(&pList, MEROCredKeepByApplication, "MERO.HUB");
    if (pList != nullptr) MEROCredListFree(&pList);
    return n;
}

// The kind's file holds one whole generation.
void ExpectWhole(const std::string &strKind)
{
    // During the kill loop the other writer of this kind is still running, so these reads also
    // compete with live writes. A failed ASSERT leaves only this function; the loop stops through
    // HasFailure.
    SCOPED_TRACE(strKind);
    if (strKind == "info") {
        MLIBSZHASH *pHash = nullptr;
        EXPECT_GE(MLIBCFileGetPair(SZ_CLIENT_INFO_FILE, &pHash), 0);
        if (pHash != nullptr) MLIBCSzHashFree(pHash);
        std::string strValue;
        ASSERT_TRUE(MEROHUBClientGetInfo(crashtest::SZ_INFO_KEY, strValue));
        EXPECT_TRUE(crashtest::IsInfoValue(strValue)) << strValue;
        ASSERT_TRUE(MEROHUBClientGetInfo("status", strValue)) << "a key no writer touches stays";
        EXPECT_EQ("kept", strValue);
    } else if (strKind == "cred") {
        Json::Value jsCred;
        ASSERT_TRUE(MEROHUBClientGetServerCredentialWithToken(jsCred));
        EXPECT_TRUE(crashtest::IsCredHost(jsCred["host"].asString())) << jsCred;
        EXPECT_TRUE(crashtest::IsCredToken(jsCred["access_token"].asString())) << jsCred;
        // A second record would mean that an update added one instead of replacing it.
        EXPECT_EQ(1, HubRecords());
    } else {
        Json::Value jsList;
        ASSERT_TRUE(hubjson::FromFile(crashtest::SZ_SETTINGS_PATH, jsList));
        EXPECT_TRUE(crashtest::IsSettingsList(jsList));
    }
}

class CrashSafetyTest : public boxtest::BoxTest {};

TEST_F(CrashSafetyTest, KilledWritersLeaveWholeFilesAndNoLock)
{
    // Generation 0 of every store is written before a writer starts, along with the "status" key
    // that ExpectWhole looks for.
    boxtest::StoreHubCredential("https", crashtest::CredHost(0), 443, crashtest::CredToken(0));
    ASSERT_TRUE(MEROHUBClientSetInfo("status", "kept"));
    ASSERT_TRUE(MEROHUBClientSetInfo(crashtest::SZ_INFO_KEY, crashtest::InfoValue(0)));
    ASSERT_TRUE(hubjson::ToFile(crashtest::SettingsList(0), crashtest::SZ_SETTINGS_PATH));

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 4000);
    std::deque<Writer> writers;
    for (int i = 0; i < N_WRITERS_AT_ONCE; ++i) {
        writers.push_back(StartWriter(RGSZ_KINDS[i % 3]));
        ASSERT_GT(writers.back().pid, 0);
    }
    for (int iKill = 0; iKill < N_KILLS && !HasFailure(); ++iKill) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        // The oldest writer dies and one of its kind joins at the back, so the kinds keep
        // rotating: kills 0, 1, 2, 3 hit info, cred, settings, info.
        Writer writer = writers.front();
        writers.pop_front();
        KillWriter(writer);
        ExpectWhole(writer.strKind);
        writers.push_back(StartWriter(writer.strKind));
    }
    // All writers must be dead before the lock check, since a live one could rightly hold a lock.
    for (Writer &writer : writers) KillWriter(writer);
    for (const char *szKind : RGSZ_KINDS) ExpectWhole(szKind);

    // No lock is left held (another process takes each one at once), and each store takes a write.
    EXPECT_EQ(std::vector<std::string>(), sweeptest::HeldLocks(sweeptest::KnownLockFiles()));
    // Writing generation 1 shows that each store still accepts changes after the last kill.
    EXPECT_TRUE(MEROHUBClientSetInfo(crashtest::SZ_INFO_KEY, crashtest::InfoValue(1)));
    Json::Value jsReq;
    jsReq["application"] = "MERO.HUB";
    jsReq["host"] = crashtest::CredHost(1);
    EXPECT_TRUE(MEROHUBClientUpdateServerCredential(jsReq));
    EXPECT_TRUE(hubjson::ToFile(crashtest::SettingsList(1), crashtest::SZ_SETTINGS_PATH));
}

}  // namespace
