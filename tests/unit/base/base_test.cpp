// The shared base: whole-file read, atomic write, file identity, JSON presets,
// the process spawner and the failure reporter, each on the cases where a
// hand-written copy used to go wrong.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_write.h"
#include "base/failure.h"
#include "base/file_identity.h"
#include "base/file_lock.h"
#include "base/file_read.h"
#include "base/json_preset.h"
#include "base/spawn.h"
#include "host/mlibc.h"
#include "support/box_fixture.h"
#include "support/test_time.h"

BASE_LOG_UNIT("base_test");

namespace {

class BaseTest : public boxtest::BoxTest {};

// Names in the folder that begin with strPrefix.
std::vector<std::string> Entries(const std::string &strDir, const std::string &strPrefix)
{
    std::vector<std::string> names;
    DIR *pDir = opendir(strDir.c_str());
    if (pDir == nullptr) {
        return names;
    }
    while (struct dirent *pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName.compare(0, strPrefix.size(), strPrefix) == 0) {
            names.push_back(strName);
        }
    }
    closedir(pDir);
    return names;
}

TEST_F(BaseTest, WholeFileReadTakesOnlyRegularFilesWithinTheCap)
{
    mkdir("/tmp/base_dir", 0755);
    ASSERT_EQ(0, mkfifo("/tmp/base_fifo", 0644));  // nobody writes: a blocking open would hang
    boxtest::WriteFile("/tmp/base_ten", "0123456789");
    struct Case {
        const char *szCase;
        const char *szPath;
        size_t cbMax;
        merobase::ReadResult expected;
        const char *szText;
    } const cases[] = {
        {"regular file", "/tmp/base_ten", 100, merobase::ReadResult::kOk, "0123456789"},
        {"exactly the cap", "/tmp/base_ten", 10, merobase::ReadResult::kOk, "0123456789"},
        {"one byte over the cap", "/tmp/base_ten", 9, merobase::ReadResult::kTooLarge, ""},
        {"missing", "/tmp/base_none", 100, merobase::ReadResult::kMissing, ""},
        {"missing folder on the way", "/tmp/base_none/x", 100, merobase::ReadResult::kMissing, ""},
        {"folder", "/tmp/base_dir", 100, merobase::ReadResult::kNotRegular, ""},
        {"FIFO", "/tmp/base_fifo", 100, merobase::ReadResult::kNotRegular, ""},
    };
    for (const Case &c : cases) {
        std::string strText = "left over";
        EXPECT_EQ(c.expected, merobase::ReadWholeFile(c.szPath, c.cbMax, strText)) << c.szCase;
        EXPECT_EQ(c.szText, strText) << c.szCase;
    }

    // A link is followed, unless the reader refuses links: then it is no file
    // to read, whatever it points to; folders on the way are still followed.
    ASSERT_EQ(0, symlink("/tmp/base_ten", "/tmp/base_link"));
    ASSERT_EQ(0, symlink("/tmp", "/tmp/base_dir_link"));
    std::string strText;
    EXPECT_EQ(merobase::ReadResult::kOk, merobase::ReadWholeFile("/tmp/base_link", 100, strText));
    EXPECT_EQ("0123456789", strText);
    EXPECT_EQ(merobase::ReadResult::kNotRegular,
              merobase::ReadWholeFile("/tmp/base_link", 100, strText, merobase::Links::kRefuse));
    EXPECT_EQ("", strText);
    EXPECT_EQ(merobase::ReadResult::kOk,
              merobase::ReadWholeFile("/tmp/base_dir_link/base_ten", 100, strText, merobase::Links::kRefuse));
    EXPECT_EQ("0123456789", strText);
    EXPECT_STREQ("a link or not a regular file", merobase::ReadResultText(merobase::ReadResult::kNotRegular));
}

TEST_F(BaseTest, AtomicWriteReplacesWholeKeepsModeAndLeavesNoTemporaryFile)
{
    boxtest::WriteFile("/tmp/base_target", "old", 0600);
    struct stat stOld;
    ASSERT_EQ(0, stat("/tmp/base_target", &stOld));
    merobase::AtomicWriteOptions keep;
    keep.pKeep = &stOld;
    ASSERT_EQ(0, merobase::WriteFileAtomically("/tmp/base_target", "new text", keep));
    EXPECT_EQ("new text", boxtest::ReadFile("/tmp/base_target"));
    struct stat stNew;
    ASSERT_EQ(0, stat("/tmp/base_target", &stNew));
    EXPECT_EQ(0600u, stNew.st_mode & 07777);

    ASSERT_EQ(0, merobase::WriteFileAtomically("/tmp/base_fresh", "x"));
    ASSERT_EQ(0, stat("/tmp/base_fresh", &stNew));
    EXPECT_EQ(0644u, stNew.st_mode & 07777) << "a new file's mode does not depend on the umask";

    EXPECT_EQ(ENOENT, merobase::WriteFileAtomically("/tmp/base_none/target", "x"));
    EXPECT_EQ(std::vector<std::string>{"base_target"}, Entries("/tmp", "base_target"));
}

// A file written piece by piece takes the target's place only when it is
// committed; one given up leaves the target and no temporary file.
TEST_F(BaseTest, ReplacementFileTakesThePlaceOnlyWhenCommitted)
{
    boxtest::WriteFile("/tmp/base_piece", "old");
    {
        merobase::ReplacementFile file;
        ASSERT_EQ(0, file.Open("/tmp/base_piece"));
        ASSERT_TRUE(merobase::WriteAll(file.Fd(), "half"));
    }
    EXPECT_EQ("old", boxtest::ReadFile("/tmp/base_piece"));
    EXPECT_EQ(std::vector<std::string>{"base_piece"}, Entries("/tmp", "base_piece"));

    merobase::ReplacementFile file;
    ASSERT_EQ(0, file.Open("/tmp/base_piece"));
    ASSERT_TRUE(merobase::WriteAll(file.Fd(), "first "));
    ASSERT_TRUE(merobase::WriteAll(file.Fd(), "second"));
    EXPECT_EQ("old", boxtest::ReadFile("/tmp/base_piece"));
    ASSERT_EQ(0, file.Commit());
    EXPECT_EQ(-1, file.Fd());
    EXPECT_EQ("first second", boxtest::ReadFile("/tmp/base_piece"));
    EXPECT_EQ(std::vector<std::string>{"base_piece"}, Entries("/tmp", "base_piece"));
    merobase::ReplacementFile unopened;
    EXPECT_EQ(ENOENT, unopened.Open("/tmp/base_none/target"));
    EXPECT_EQ("/tmp/base_none/target.tmpXXXXXX", unopened.TempPath());  // where it was to be
    EXPECT_EQ(EBADF, unopened.Commit());

    // Flushed apart from the commit: a writer tells a file that could not be
    // written from one that could not be put in place, and names the file.
    merobase::ReplacementFile flushed;
    ASSERT_EQ(0, flushed.Open("/tmp/base_piece"));
    const std::string strTemp = flushed.TempPath();
    EXPECT_EQ("/tmp/base_piece.tmp", strTemp.substr(0, 19));
    EXPECT_NE("/tmp/base_piece.tmpXXXXXX", strTemp);
    ASSERT_TRUE(merobase::WriteAll(flushed.Fd(), "third"));
    ASSERT_EQ(0, flushed.Flush());
    EXPECT_EQ(-1, flushed.Fd());
    EXPECT_EQ("third", boxtest::ReadFile(strTemp));
    EXPECT_EQ("first second", boxtest::ReadFile("/tmp/base_piece"));
    ASSERT_EQ(0, flushed.Commit());
    EXPECT_EQ("third", boxtest::ReadFile("/tmp/base_piece"));
    EXPECT_EQ(std::vector<std::string>{"base_piece"}, Entries("/tmp", "base_piece"));
}

// Threads of one process replacing one file: every text read back is one
// writer's whole text, and no temporary file is left (a per-process
// temporary name let two threads write into the same temporary file).
TEST_F(BaseTest, AtomicWritersInOneProcessNeverMixTheirTexts)
{
    const std::string strPath = "/tmp/base_shared";
    std::vector<std::thread> writers;
    std::atomic<int> nFailed{0};
    for (int iWriter = 0; iWriter < 4; ++iWriter) {
        writers.emplace_back([&, iWriter] {
            const std::string strText(4096 * (iWriter + 1), static_cast<char>('a' + iWriter));
            for (int i = 0; i < 50; ++i) {
                if (merobase::WriteFileAtomically(strPath, strText) != 0) {
                    ++nFailed;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        std::string strText;
        if (merobase::ReadWholeFile(strPath, 1 << 20, strText) == merobase::ReadResult::kOk && !strText.empty()) {
            ASSERT_EQ(std::string(strText.size(), strText[0]), strText);
            ASSERT_EQ(4096u * static_cast<size_t>(strText[0] - 'a' + 1), strText.size());
        }
    }
    for (std::thread &writer : writers) {
        writer.join();
    }
    EXPECT_EQ(0, nFailed.load());
    EXPECT_EQ(std::vector<std::string>{"base_shared"}, Entries("/tmp", "base_shared"));
}

// A rewrite with the same size within the same second must not look like the
// file that was read: the identity differs or the read is marked unsettled.
TEST_F(BaseTest, FileChangedWithinTheSecondIsReadAgain)
{
    boxtest::WriteFile("/tmp/base_id", "aaaa");
    bool blSettled = true;
    const merobase::FileIdentity idFirst = merobase::IdentityOf("/tmp/base_id", false, blSettled);
    ASSERT_TRUE(idFirst.blPresent);
    EXPECT_FALSE(blSettled) << "just written";
    boxtest::WriteFile("/tmp/base_id", "bbbb");
    bool blSettledAgain = true;
    const merobase::FileIdentity idSecond = merobase::IdentityOf("/tmp/base_id", false, blSettledAgain);
    EXPECT_TRUE(idFirst != idSecond || !blSettled);

    const merobase::FileIdentity idNone = merobase::IdentityOf("/tmp/base_none", false, blSettled);
    EXPECT_FALSE(idNone.blPresent);
    EXPECT_TRUE(blSettled);
    EXPECT_EQ(idNone, merobase::IdentityOf("/tmp/base_none2", false, blSettled)) << "absent equals absent";
}

// A file counts as settled only once a further change must get other stamps:
// a second after its last change where the stamps are whole seconds, 50 ms
// where they show fractions.  A change stamped in the future (the clock was
// set back) never counts as settled.
TEST_F(BaseTest, SettleRuleFollowsTheTimestampGranularity)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const long long llNow = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    auto fnAt = [](long long llNs) {
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(llNs / 1000000000LL);
        ts.tv_nsec = static_cast<long>(llNs % 1000000000LL);
        return ts;
    };
    const long long llMs = 1000000LL;
    // Whole-second stamps: the start of the current second, and two seconds back.
    const long long llThisSecond = static_cast<long long>(now.tv_sec) * 1000000000LL;
    struct Case {
        const char *szWhat;
        struct timespec mtim;
        struct timespec ctim;
        bool blSettled;
    } const cases[] = {
        {"fine stamps, 10 ms ago", fnAt(llNow - 10 * llMs), fnAt(llNow - 10 * llMs), false},
        {"fine stamps, 200 ms ago", fnAt(llNow - 200 * llMs + 7), fnAt(llNow - 200 * llMs + 7), true},
        {"fine change time 10 ms ago", fnAt(llNow - 2000 * llMs + 7), fnAt(llNow - 10 * llMs), false},
        {"whole seconds, this second", fnAt(llThisSecond), fnAt(llThisSecond), false},
        {"whole seconds, two seconds back", fnAt(llThisSecond - 2000 * llMs), fnAt(llThisSecond - 2000 * llMs), true},
        {"stamped in the future", fnAt(llNow + 5000 * llMs + 7), fnAt(llNow + 5000 * llMs + 7), false},
    };
    for (const Case &c : cases) {
        struct stat st = {};
        st.st_mtim = c.mtim;
        st.st_ctim = c.ctim;
        bool blSettled = !c.blSettled;
        const merobase::FileIdentity id = merobase::IdentityOfStat(st, blSettled);
        EXPECT_TRUE(id.blPresent) << c.szWhat;
        EXPECT_EQ(c.blSettled, blSettled) << c.szWhat;
    }
}

TEST_F(BaseTest, JsonPresetsDifferOnlyWhereDocumented)
{
    struct Case {
        const char *szText;
        bool blLenient;
        bool blStrict;
    } const cases[] = {
        {"{\"a\":1}", true, true},
        {"{\"a\":1} trailing", true, false},
        {"/* note */ {\"a\":1}", true, true},
        {"{\"a\":", false, false},
        {"", false, false},
        // Nested deeper than the reader goes: it gives up by throwing, and
        // the parse fails like any text that is no JSON.
        {nullptr, false, false},
    };
    const std::string strDeep = std::string(100000, '[') + std::string(100000, ']');
    for (const Case &c : cases) {
        const std::string strText = c.szText != nullptr ? c.szText : strDeep;
        SCOPED_TRACE(strText.substr(0, 20));
        Json::Value js("untouched");
        bool blParsed = !c.blLenient;
        EXPECT_NO_THROW(blParsed = merobase::ParseJson(strText, js, merobase::JsonRead::kLenient));
        EXPECT_EQ(c.blLenient, blParsed);
        if (!c.blLenient) {
            EXPECT_EQ(Json::Value("untouched"), js);
        }
        std::string strErrors;
        blParsed = !c.blStrict;
        EXPECT_NO_THROW(blParsed = merobase::ParseJson(strText, js, merobase::JsonRead::kStrict, &strErrors));
        EXPECT_EQ(c.blStrict, blParsed);
        EXPECT_EQ(c.blStrict, strErrors.empty());
    }

    Json::Value js(Json::objectValue);
    js["b"] = "\xc3\xa9";
    js["a"] = 1;
    EXPECT_EQ("{\"a\":1,\"b\":\"\xc3\xa9\"}", merobase::WriteJson(js, merobase::JsonWrite::kCompact));
    EXPECT_EQ("{\n\t\"a\" : 1,\n\t\"b\" : \"\xc3\xa9\"\n}", merobase::WriteJson(js, merobase::JsonWrite::kStyled));
    EXPECT_EQ("{\n  \"a\" : 1,\n  \"b\" : \"\xc3\xa9\"\n}",
              merobase::WriteJson(js, merobase::JsonWrite::kStyledForPeople));
    // A compact scalar is written without a stream: the same text as jsoncpp's writer.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    for (const Json::Value &jsScalar :
         {Json::Value(), Json::Value(true), Json::Value(false), Json::Value(0), Json::Value(-7),
          Json::Value(Json::Int64(-9223372036854775807LL - 1)), Json::Value(Json::UInt64(18446744073709551615ULL)),
          Json::Value(1.5), Json::Value("x\"y")}) {
        EXPECT_EQ(Json::writeString(builder, jsScalar), merobase::WriteJson(jsScalar, merobase::JsonWrite::kCompact));
    }
}

// Reading a member, a flag or a number of a value from outside never throws,
// whatever the value's kind; jsoncpp's own accessors would.
TEST_F(BaseTest, JsonReadsOfOutsideValuesNeverThrow)
{
    Json::Value jsObject(Json::objectValue);
    jsObject["success"] = true;
    const struct {
        const char *szName;
        Json::Value js;
        bool blMember;  // JsonMember(js, "success") is found
        bool blTrue;
        int iInt;       // JsonInt(js, -7)
    } kCases[] = {
        {"object", jsObject, true, false, -7},
        {"null", Json::Value(), false, false, 0},
        {"true", Json::Value(true), false, true, 1},
        {"zero", Json::Value(0), false, false, 0},
        {"number", Json::Value(105), false, true, 105},
        {"fraction", Json::Value(106.9), false, true, 106},
        {"beyond int", Json::Value(1e30), false, true, -7},
        {"large unsigned", Json::Value(Json::UInt64(1) << 40), false, true, -7},
        {"text", Json::Value("yes"), false, false, -7},
        {"array", Json::Value(Json::arrayValue), false, false, -7},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.szName);
        EXPECT_NO_THROW({
            EXPECT_EQ(c.blMember, merobase::JsonMember(c.js, "success").isBool());
            EXPECT_TRUE(merobase::JsonMember(c.js, "missing").isNull());
            EXPECT_EQ(c.blTrue, merobase::JsonTrue(c.js));
            EXPECT_EQ(c.iInt, merobase::JsonInt(c.js, -7));
        });
    }
}

TEST_F(BaseTest, SpawnReportsExecFailureAndSetsUpTheStreams)
{
    int iErr = 0;
    EXPECT_EQ(-1, merobase::Spawn("/no/such/program", {"x"}, merobase::SpawnStreams(), false, iErr));
    EXPECT_EQ(ENOENT, iErr);
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "the failed child is reaped";

    // Standard input and output from descriptors; with blCloseOthers the
    // program sees no other descriptor of the caller.
    int in[2], out[2];
    ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    const int fdLeak = open("/tmp", O_RDONLY | O_DIRECTORY);  // inherited unless closed
    ASSERT_GE(fdLeak, 3);
    ASSERT_EQ(4, write(in[1], "ping", 4));
    close(in[1]);
    merobase::SpawnStreams streams;
    streams.fdStdin = in[0];
    streams.fdStdout = out[1];
    streams.blCloseOthers = true;
    const std::string strScript = "cat; ls /proc/self/fd | wc -l";
    const pid_t pid = merobase::Spawn("/bin/sh", {"sh", "-c", strScript}, streams, false, iErr);
    ASSERT_GT(pid, 0);
    close(in[0]);
    close(out[1]);
    close(fdLeak);
    std::string strOut;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0) {
        strOut.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int iStatus = 0;
    ASSERT_EQ(0, merobase::WaitChild(pid, &iStatus));
    EXPECT_EQ(0, merobase::ExitStatusOf(iStatus));
    // "ping", then the count of ls's descriptors: 0, 1, 2 and the one ls opens.
    EXPECT_EQ("ping4\n", strOut);

    // A detached program is nobody's child here.
    EXPECT_EQ(0, merobase::Spawn("/bin/true", {"true"}, merobase::SpawnStreams(), true, iErr));
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(-1, merobase::Spawn("/no/such/program", {"x"}, merobase::SpawnStreams(), true, iErr));
    EXPECT_EQ(ENOENT, iErr);
}

// Shared locks go together, an exclusive one waits only as long as it may and
// then fails with a line naming the lock file; a link is never followed.
TEST_F(BaseTest, FileLockSharesReadersBoundsTheWaitAndRefusesLinks)
{
    const std::string strPath = "/tmp/base.lock";
    merobase::LockOptions shared;
    shared.blExclusive = false;
    merobase::FileLock reader1, reader2, writer;
    ASSERT_EQ(merobase::LockResult::kLocked, reader1.Lock(strPath, shared));
    ASSERT_EQ(merobase::LockResult::kLocked, reader2.Lock(strPath, shared));
    merobase::LockOptions exclusive;
    exclusive.dlWaitSeconds = 0.2;
    EXPECT_EQ(merobase::LockResult::kTimedOut, writer.Lock(strPath, exclusive));
    EXPECT_FALSE(writer.Held());
    EXPECT_TRUE(
        HasLine(LOG_ERR, "file_lock", "Cannot take the lock " + strPath + ": another process holds it (waited 0.2 s)"))
        << AllMessages();
    // The caller's settings may shorten the wait: asked only once it is busy.
    exclusive.fnAllowedWait = [](double) { return 0.0; };
    EXPECT_EQ(merobase::LockResult::kTimedOut, writer.Lock(strPath, exclusive));
    EXPECT_TRUE(
        HasLine(LOG_ERR, "file_lock", "Cannot take the lock " + strPath + ": another process holds it (waited 0 s)"))
        << AllMessages();
    EXPECT_EQ(0, reader1.Unlock());
    EXPECT_EQ(-1, reader1.Fd());
    reader2.Unlock();
    EXPECT_EQ(merobase::LockResult::kLocked, writer.Lock(strPath, exclusive));
    struct stat st;
    ASSERT_EQ(0, fstat(writer.Fd(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    writer.Unlock();

    ASSERT_EQ(0, symlink(strPath.c_str(), "/tmp/base_link.lock"));
    EXPECT_EQ(merobase::LockResult::kOpenFailed, writer.Lock("/tmp/base_link.lock"));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ(merobase::LockResult::kOpenFailed, writer.Lock("/tmp/no/such/folder/x.lock"));
    EXPECT_EQ(ENOENT, errno);
}

std::atomic<bool> g_blWaiting{false};

// A file replaced while a writer waits for its lock: with the same-file check
// the writer ends up holding the file now at the path, not the one it opened.
TEST_F(BaseTest, FileLockWithTheSameFileCheckLocksTheFileNowAtThePath)
{
    g_blWaiting = false;
    const std::string strPath = "/tmp/base_kv";
    boxtest::WriteFile(strPath, "old\n");
    merobase::FileLock holder;
    ASSERT_EQ(merobase::LockResult::kLocked, holder.Lock(strPath));
    merobase::LockOptions options;
    options.blSameFile = true;
    options.fnAllowedWait = [](double dlWait) {
        g_blWaiting = true;
        return dlWait;
    };
    merobase::FileLock writer;
    merobase::LockResult result = merobase::LockResult::kFailed;
    std::thread waiter([&] { result = writer.Lock(strPath, options); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boxtest::ScaledMs(10000));
    while (!g_blWaiting && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    const bool blWaited = g_blWaiting;
    if (!blWaited) {
        // Let the writer have the lock, so that its thread ends before the test does.
        holder.Unlock();
        waiter.join();
    }
    ASSERT_TRUE(blWaited) << "the writer never waited for the held lock";
    ASSERT_EQ(0, merobase::WriteFileAtomically(strPath, "new\n"));
    holder.Unlock();
    waiter.join();
    ASSERT_EQ(merobase::LockResult::kLocked, result);
    std::string strText;
    EXPECT_EQ(merobase::ReadResult::kOk, merobase::ReadWholeFd(writer.Fd(), 100, strText));
    EXPECT_EQ("new\n", strText);
    EXPECT_EQ(merobase::ReadResult::kTooLarge, merobase::ReadWholeFile(strPath, 3, strText));
}

int CheckedCall(const char *szArg)
{
    BASE_CHECK_ARG(szArg != nullptr, -1);
    return 0;
}

TEST_F(BaseTest, FailureReporterRecordsTheUnitAndLogsUnitLine)
{
    const int iLine = __LINE__ + 1;
    EXPECT_EQ(-1, BASE_ERR_LOG(MLIBC_ERR_IO, LOG_WARNING, "Cannot read %s", "x"));
    EXPECT_EQ(MLIBC_ERR_IO, MLIBCErrGet());
    EXPECT_STREQ("base_test", MLIBCErrorGetFile());
    EXPECT_EQ(iLine, MLIBCErrorGetLine());
    EXPECT_EQ(-1, CheckedCall(nullptr));
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());

    std::vector<boxtest::LogLine> lines = Log().Lines();
    ASSERT_EQ(2u, lines.size()) << AllMessages();
    EXPECT_EQ(LOG_WARNING, lines[0].priority);
    EXPECT_EQ("base_test:" + std::to_string(iLine) + " Cannot read x", lines[0].message);
    EXPECT_TRUE(HasLine(LOG_ERR, "base_test", "Invalid argument (szArg != nullptr)")) << AllMessages();
}

}  // namespace
