// Key-value files: reading, changing and removing pairs, values that hold the
// format's own characters, and files that survive a writer killed mid-write.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/host_ptr.h"
#include "support/box_fixture.h"
#include "host/mlibc.h"

namespace {

// Exercises the key-value file calls on real files: reads, sets, removals, whole-file listing, and
// refusal of bad keys and null arguments. Most tests write CONF or build it with sets, then
// compare calls' results with the file's exact text. Get and Pairs wrap the two ways of reading,
// so a value can be checked both alone and among all pairs. The last tests fork writers that share
// CONF, to show that no update is lost and no partial version is seen.
const char *const CONF = "/tmp/kv_test.conf";

class KvFileTest : public boxtest::BoxTest {};

// The value of key, or "<n>" with the result when the read gave no value.
std::string Get(const char *szPath, const char *szKey, int cbBuf = 4096)
{
    // The filler keeps the buffer from looking like an empty string before the call has written to
    // it.
    std::vector<char> buf(static_cast<size_t>(cbBuf), 'x');
    int iResult = MLIBCFileGetKeyValue(szPath, szKey, buf.data(), cbBuf, 0);
    // A result of 0 means that the key is absent. A key holding an empty value must therefore give
    // a result above 0, or the test that stores "" would get "<0>" back.
    if (iResult <= 0) {
        return "<" + std::to_string(iResult < 0 ? -1 : 0) + ">";
    }
    return buf.data();
}

// Every pair of the file, or an empty hash and a count below 0.
int Pairs(const char *szPath, MLIBSZHASH **ppHash)
{
    *ppHash = MLIBCSzHashAlloc(16);
    // The hash goes in by address and belongs to the caller, who frees it with MLIBCSzHashFree
    // even when the count is below 0.
    return MLIBCFileGetPair(szPath, ppHash);
}

TEST_F(KvFileTest, SetReplaceRemoveRoundTrip)
{
    ASSERT_EQ(0, MLIBCFileSetKeyValue(CONF, "alpha", "1", 0));
    ASSERT_EQ(0, MLIBCFileSetKeyValue(CONF, "beta", "two", 0));
    EXPECT_EQ("alpha=\"1\"\nbeta=\"two\"\n", boxtest::ReadFile(CONF));
    EXPECT_EQ("1", Get(CONF, "alpha"));

    ASSERT_EQ(0, MLIBCFileSetKeyValue(CONF, "alpha", "one", 0));
    EXPECT_EQ("alpha=\"one\"\nbeta=\"two\"\n", boxtest::ReadFile(CONF)) << "replaced in place, no second pair";
    EXPECT_EQ(1, MLIBCFileCheckKeyValue(CONF, "alpha", "one", 0));
    // "on" is only the start of the stored "one": the check compares whole values.
    EXPECT_EQ(0, MLIBCFileCheckKeyValue(CONF, "alpha", "on", 0));

    ASSERT_EQ(0, MLIBCFileRemoveKey(CONF, "alpha"));
    EXPECT_EQ("<0>", Get(CONF, "alpha"));
    EXPECT_EQ("two", Get(CONF, "beta"));
    EXPECT_EQ(0, MLIBCFileRemoveKey(CONF, "alpha")) << "removing an absent key succeeds";
    EXPECT_EQ("beta=\"two\"\n", boxtest::ReadFile(CONF));
}

// Many keys go in one replacement of the file; the others stay in order.
TEST_F(KvFileTest, RemoveKeysTakesThemAllAtOnce)
{
    // The key b stands here twice and both lines must go, while the note between the pairs stays
    // where it is.
    boxtest::WriteFile(CONF, "a=\"1\"\nb=\"2\"\n# note\nc=\"3\"\nb=\"again\"\nd=\"4\"\n");
    merobase::SzListPtr pslKeys(MLIBCSzListAlloc(8));
    for (const char *szKey : {"b", "d", "absent"}) {
        // The push takes the address of the list pointer and so can change it. The smart pointer
        // gives up the list first and takes back whatever pointer the push leaves; otherwise it
        // could later free an outdated one.
        MLIBSZLIST *psl = pslKeys.release();
        ASSERT_EQ(0, MLIBCSzListPush(&psl, szKey));
        pslKeys.reset(psl);
    }
    ASSERT_EQ(0, MLIBCFileRemoveKeys(CONF, pslKeys.get()));
    EXPECT_EQ("a=\"1\"\n# note\nc=\"3\"\n", boxtest::ReadFile(CONF));
    EXPECT_EQ(0, MLIBCFileRemoveKeys("/tmp/none.conf", pslKeys.get())) << "removing from a missing file succeeds";
    EXPECT_FALSE(boxtest::FileExists("/tmp/none.conf"));

    // The list still holds b, d and absent, so one malformed key is enough to fail the call for
    // the whole list.
    MLIBSZLIST *psl = pslKeys.release();
    ASSERT_EQ(0, MLIBCSzListPush(&psl, "a b"));
    pslKeys.reset(psl);
    EXPECT_LT(MLIBCFileRemoveKeys(CONF, pslKeys.get()), 0) << "a key that is no key";
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    EXPECT_LT(MLIBCFileRemoveKeys(CONF, nullptr), 0);
    EXPECT_EQ("a=\"1\"\n# note\nc=\"3\"\n", boxtest::ReadFile(CONF));
}

TEST_F(KvFileTest, MissingFileAndMissingKey)
{
    // A failed read must empty the buffer, so that a caller who ignores the result does not go on
    // with old text.
    char buf[16] = "unchanged";
    EXPECT_LT(MLIBCFileGetKeyValue("/tmp/none.conf", "k", buf, sizeof(buf), 0), 0);
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    EXPECT_STREQ("", buf);
    // A missing file is an error, below 0, whereas a file without the key gives 0, as the end of
    // this test shows.
    EXPECT_LT(MLIBCFileCheckKeyValue("/tmp/none.conf", "k", "v", 0), 0);
    MLIBSZHASH *pHash = nullptr;
    EXPECT_LT(Pairs("/tmp/none.conf", &pHash), 0);
    MLIBCSzHashFree(pHash);

    EXPECT_EQ(0, MLIBCFileRemoveKey("/tmp/none.conf", "k")) << "removing from a missing file succeeds";
    EXPECT_FALSE(boxtest::FileExists("/tmp/none.conf")) << "and creates nothing";
    EXPECT_LT(MLIBCFileSetKeyValue("/tmp/no/such/dir.conf", "k", "v", 0), 0);
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());

    boxtest::WriteFile(CONF, "other=\"1\"\n");
    EXPECT_EQ(0, MLIBCFileGetKeyValue(CONF, "k", buf, sizeof(buf), 0));
    EXPECT_EQ(0, MLIBCFileCheckKeyValue(CONF, "k", "v", 0));
}

// A regular file whose read fails is neither changed nor taken as empty,
// for a set as for a removal, and the platform says why.
TEST_F(KvFileTest, FileWhoseReadFailsIsNotChanged)
{
    const char *const szUnreadable = "/proc/self/mem";  // regular, and reading its start fails
    for (const bool blSet : {true, false}) {
        SCOPED_TRACE(blSet ? "set" : "remove");
        // Both rounds expect the same message, so a line left from the set would let the removal
        // pass without logging.
        Log().Clear();
        EXPECT_LT(blSet ? MLIBCFileSetKeyValue(szUnreadable, "k", "v", 0) : MLIBCFileRemoveKey(szUnreadable, "k"), 0);
        EXPECT_EQ(MLIBC_ERR_IO, MLIBCErrGet());
        EXPECT_TRUE(HasLine(LOG_ERR, "core_kvfile", std::string("Cannot change ") + szUnreadable + ": cannot be read"))
            << AllMessages();
    }
}

TEST_F(KvFileTest, ValuesWithTheFormatsCharactersComeBackUnchanged)
{
    // Written raw, the first value would add a pair named evil and the last would give other a
    // second value. The fourth is a backslash followed by the letter n, which must not come back
    // as a newline.
    const std::vector<std::string> values = {
        "line1\nevil=\"injected\"", "quote\"inside", "ends with backslash\\", "\\n stays two characters",
        "tab\tand\rcarriage", "", "  spaced  ", "=\"", "\"\nother=\"overwritten",
    };
    for (const std::string &strValue : values) {
        SCOPED_TRACE(strValue);
        // A new file for each value makes the pair count below exact: other and value, 2 in all. A
        // newline that ended the value early would change the count or the text.
        unlink(CONF);
        ASSERT_EQ(0, MLIBCFileSetKeyValue(CONF, "other", "kept", 0));
        ASSERT_EQ(0, MLIBCFileSetKeyValue(CONF, "value", strValue.c_str(), 0));
        EXPECT_EQ(strValue, Get(CONF, "value"));
        EXPECT_EQ(1, MLIBCFileCheckKeyValue(CONF, "value", strValue.c_str(), 0));
        EXPECT_EQ("kept", Get(CONF, "other"));
        EXPECT_EQ("<0>", Get(CONF, "evil"));
        MLIBSZHASH *pHash = nullptr;
        EXPECT_EQ(2, Pairs(CONF, &pHash)) << boxtest::ReadFile(CONF);
        EXPECT_STREQ(strValue.c_str(), MLIBCSzHashGetValue(pHash, "value"));
        MLIBCSzHashFree(pHash);
    }
}

TEST_F(KvFileTest, KeysThatCouldBreakTheFormatAreRefused)
{
    boxtest::WriteFile(CONF, "a=\"1\"\n");
    // Besides the empty key, each of these holds a character with a role in the format: the equals
    // sign ends a key, quotes and backslashes belong to values, blanks around a key are dropped,
    // and a line break ends the pair.
    for (const char *szKey : {"", "a=b", "a\"b", "a\\b", "a b", "a\nb", "a\tb", "a\rb"}) {
        SCOPED_TRACE(szKey);
        EXPECT_LT(MLIBCFileSetKeyValue(CONF, szKey, "v", 0), 0);
        EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
        EXPECT_LT(MLIBCFileRemoveKey(CONF, szKey), 0);
    }
    EXPECT_EQ("a=\"1\"\n", boxtest::ReadFile(CONF));
}

TEST_F(KvFileTest, NullArgumentsFailWithBadParameter)
{
    char buf[8];
    MLIBSZHASH *pHash = nullptr;
    // Lambdas without captures convert to one plain function pointer type, which lets different
    // calls share a table. The buffer and the hash therefore come in as parameters, while CONF can
    // be named directly because it is a namespace constant.
    const std::vector<std::pair<const char *, int (*)(char *, MLIBSZHASH **)>> calls = {
        {"get path", [](char *b, MLIBSZHASH **) { return MLIBCFileGetKeyValue(nullptr, "k", b, 8, 0); }},
        {"get key", [](char *b, MLIBSZHASH **) { return MLIBCFileGetKeyValue(CONF, nullptr, b, 8, 0); }},
        {"get buffer", [](char *, MLIBSZHASH **) { return MLIBCFileGetKeyValue(CONF, "k", nullptr, 8, 0); }},
        {"get size 0", [](char *b, MLIBSZHASH **) { return MLIBCFileGetKeyValue(CONF, "k", b, 0, 0); }},
        {"set value", [](char *, MLIBSZHASH **) { return MLIBCFileSetKeyValue(CONF, "k", nullptr, 0); }},
        {"set path", [](char *, MLIBSZHASH **) { return MLIBCFileSetKeyValue(nullptr, "k", "v", 0); }},
        {"remove key", [](char *, MLIBSZHASH **) { return MLIBCFileRemoveKey(CONF, nullptr); }},
        {"check expected", [](char *, MLIBSZHASH **) { return MLIBCFileCheckKeyValue(CONF, "k", nullptr, 0); }},
        {"pair hash", [](char *, MLIBSZHASH **) { return MLIBCFileGetPair(CONF, nullptr); }},
        {"pair path", [](char *, MLIBSZHASH **p) { return MLIBCFileGetPair(nullptr, p); }},
        {"info key", [](char *, MLIBSZHASH **) { return MLIBCINFOSetKeyValue(nullptr, "v"); }},
    };
    boxtest::WriteFile(CONF, "k=\"v\"\n");
    for (const auto &call : calls) {
        SCOPED_TRACE(call.first);
        // Clears the code left by the row before, which would otherwise satisfy the check even if
        // this call set none.
        MLIBCErrSetEx(MLIBC_ERR_NONE, "", 0);
        EXPECT_LT(call.second(buf, &pHash), 0);
        EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    }
    // The row with a null path passed this pointer's address, so the call must fail without making
    // a hash.
    EXPECT_EQ(nullptr, pHash);
}

TEST_F(KvFileTest, ValueIsCutToTheBufferAndKeepsItsFileMode)
{
    // Mode 0600 differs from the 0644 that a new file gets below, so the test can tell a kept mode
    // from a default one.
    boxtest::WriteFile(CONF, "k=\"abcdef\"\n", 0600);
    // Four bytes leave room for "abc" and the terminator.
    EXPECT_EQ("abc", Get(CONF, "k", 4));
    ASSERT_EQ(0, MLIBCFileSetKeyValue(CONF, "k", "new", 0));
    struct stat st;
    ASSERT_EQ(0, stat(CONF, &st));
    EXPECT_EQ(0600u, st.st_mode & 07777) << "a replaced file keeps its mode";
    ASSERT_EQ(0, MLIBCFileSetKeyValue("/tmp/fresh.conf", "k", "v", 0));
    ASSERT_EQ(0, stat("/tmp/fresh.conf", &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

TEST_F(KvFileTest, ReadsPlainAndSpacedLinesOfOtherWriters)
{
    // Covers unquoted values, blanks around key and value, a line without an equals sign, and a
    // key with nothing after it, which counts as present and empty.
    boxtest::WriteFile(CONF, "plain=value  \n  spaced = \"quoted\"\nnot a pair\nempty=\n");
    EXPECT_EQ("value", Get(CONF, "plain"));
    EXPECT_EQ("quoted", Get(CONF, "spaced"));
    EXPECT_EQ(1, MLIBCFileCheckKeyValue(CONF, "empty", "", 0));
    // A change writes all pairs in the library's own form, so spaced and empty gain quotes
    // although only plain was set.
    ASSERT_EQ(0, MLIBCFileSetKeyValue(CONF, "plain", "changed", 0));
    EXPECT_EQ("plain=\"changed\"\nspaced=\"quoted\"\nnot a pair\nempty=\"\"\n", boxtest::ReadFile(CONF))
        << "lines that are no pair are kept";
}

// One row: the file's text before, the pair to set, whether the file must be replaced, and the
// text expected afterwards.
struct SameValueCase {
    const char *szName;
    const char *szBefore;
    const char *szKey;
    const char *szValue;
    bool blRewritten;
    const char *szAfter;
};

// googletest finds this overload by argument type and prints the case name in failures rather than
// the struct's bytes.
void PrintTo(const SameValueCase &c, std::ostream *pOut)
{
    *pOut << c.szName;
}

class KvFileSameValueTest : public boxtest::BoxTest, public ::testing::WithParamInterface<SameValueCase> {};

// Setting a key to the value it already holds leaves the file itself alone
// (same inode, same mtime, same text); any real change replaces it.
TEST_P(KvFileSameValueTest, FileIsReplacedOnlyWhenSomethingChanges)
{
    const SameValueCase &c = GetParam();
    boxtest::WriteFile(CONF, c.szBefore);
    // Sets the file's time far back, so a rewrite gets a clearly different mtime even if it
    // follows within the clock's resolution. The stat for comparison has to come after this.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, CONF, past, 0));
    struct stat stBefore;
    ASSERT_EQ(0, stat(CONF, &stBefore));

    ASSERT_EQ(0, MLIBCFileSetKeyValue(CONF, c.szKey, c.szValue, 0));
    struct stat stAfter;
    ASSERT_EQ(0, stat(CONF, &stAfter));
    // A changed file must be a new one put in the old one's place; rewriting it in place would
    // keep the inode and fail here even with a new mtime.
    const bool blSameInode = stAfter.st_ino == stBefore.st_ino;
    const bool blSameTime = stAfter.st_mtim.tv_sec == stBefore.st_mtim.tv_sec &&
                            stAfter.st_mtim.tv_nsec == stBefore.st_mtim.tv_nsec;
    EXPECT_EQ(!c.blRewritten, blSameInode);
    EXPECT_EQ(!c.blRewritten, blSameTime);
    EXPECT_EQ(c.szAfter, boxtest::ReadFile(CONF));
}

// The comparison is on the parsed value: status=success without quotes already matches, so that
// file keeps its form. In the last row the first copy matches too, but dropping the second copy is
// a change, so the file is replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, KvFileSameValueTest,
    ::testing::Values(
        SameValueCase{"SameValue", "a=\"1\"\nstatus=\"success\"\n", "status", "success", false,
                      "a=\"1\"\nstatus=\"success\"\n"},
        SameValueCase{"SameValueOtherWritersForm", "status=success  \nb = 2\n", "status", "success", false,
                      "status=success  \nb = 2\n"},
        SameValueCase{"EmptyValueKept", "status=\"\"\n", "status", "", false, "status=\"\"\n"},
        SameValueCase{"OtherValue", "status=\"failed\"\n", "status", "success", true, "status=\"success\"\n"},
        SameValueCase{"ValueThatOnlyStartsAlike", "status=\"succ\"\n", "status", "success", true,
                      "status=\"success\"\n"},
        SameValueCase{"MissingKey", "a=\"1\"\n", "status", "success", true, "a=\"1\"\nstatus=\"success\"\n"},
        SameValueCase{"SecondCopyOfTheKeyGoes", "status=\"success\"\nstatus=\"old\"\n", "status", "success",
                      true, "status=\"success\"\n"}),
    [](const ::testing::TestParamInfo<SameValueCase> &info) { return std::string(info.param.szName); });

TEST_F(KvFileTest, InfoSetKeyValueWritesTheBoxInfoFile)
{
    ASSERT_EQ(0, MLIBCINFOSetKeyValue("join_ark_hub", "yes"));
    // Read back by path, to show which file the call without a path argument works on.
    EXPECT_EQ(1, MLIBCFileCheckKeyValue("/etc/meroinfo.conf", "join_ark_hub", "yes", 0));
    EXPECT_EQ("MS920+", Get("/etc/meroinfo.conf", "upnpmodelname")) << "the other keys stay";
}

TEST_F(KvFileTest, ProcessesSettingDifferentKeysAtOnceLoseNone)
{
    // A set reads the file, changes one pair and replaces the whole. Unless that runs as one step
    // between processes, two writers could start from the same version and the later would drop
    // the other's key. All names differ, w0_0 to w3_39, so exactly 4 * 40 = 160 pairs must remain.
    const int nWriters = 4, nKeys = 40;
    std::vector<pid_t> pids;
    for (int w = 0; w < nWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int iFailed = 0;
            for (int k = 0; k < nKeys; ++k) {
                std::string strKey = "w" + std::to_string(w) + "_" + std::to_string(k);
                iFailed += MLIBCFileSetKeyValue(CONF, strKey.c_str(), "v", 0) != 0;
            }
            // Leaves at once, so the child neither runs the rest of the test program nor flushes
            // output buffers copied from the parent.
            _exit(iFailed == 0 ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int iStatus = 0;
        ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    }
    MLIBSZHASH *pHash = nullptr;
    EXPECT_EQ(nWriters * nKeys, Pairs(CONF, &pHash));
    MLIBCSzHashFree(pHash);
}

// Lines of a little over 200 bytes make a file of about 420 KB, so that a write takes long enough
// for a kill to land inside it.
const int N_KEPT_KEYS = 2000;

std::string KeptValue(int i)
{
    // Keys 1 and 27 both get 200 times the letter b, but end in "1" and "27". With the number
    // last, a value cut at its end or stored under another key does not match.
    return std::string(200, static_cast<char>('a' + i % 26)) + std::to_string(i);
}

// The file holds one whole version: every kept pair and the writer's counter.
void ExpectWholeFile()
{
    MLIBSZHASH *pHash = nullptr;
    int nPairs = Pairs(CONF, &pHash);
    // The counter is the extra pair, which makes 2001. A file cut between two lines would still
    // parse, and the count is what shows it.
    EXPECT_EQ(N_KEPT_KEYS + 1, nPairs);
    if (nPairs == N_KEPT_KEYS + 1) {
        // Samples every 97th key, 21 of them from k0 to k1940, which keeps each check short while
        // touching all regions of the file.
        for (int i = 0; i < N_KEPT_KEYS; i += 97) {
            // A missing key gives a null pointer, and comparing a std::string with null is
            // undefined, hence the substitute text below.
            const char *szValue = MLIBCSzHashGetValue(pHash, ("k" + std::to_string(i)).c_str());
            EXPECT_EQ(KeptValue(i), szValue ? szValue : "(none)");
        }
        EXPECT_NE(nullptr, MLIBCSzHashGetValue(pHash, "counter"));
    }
    MLIBCSzHashFree(pHash);
}

// A writer replaces a large file again and again and is killed at random
// moments: while it writes and after it was killed, the file holds one whole
// version, never a cut one.
TEST_F(KvFileTest, FileIsNeverLeftHalfWrittenWhenTheWriterIsKilled)
{
    std::string strText;
    for (int i = 0; i < N_KEPT_KEYS; ++i) {
        strText += "k" + std::to_string(i) + "=\"" + KeptValue(i) + "\"\n";
    }
    boxtest::WriteFile(CONF, strText + "counter=\"0\"\n");

    // The fixed seed repeats the same read counts and delays in each run; only the scheduling of
    // the two processes varies.
    std::mt19937 random(12345);
    for (int iRound = 0; iRound < 25 && !HasFailure(); ++iRound) {
        SCOPED_TRACE("round " + std::to_string(iRound));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Has no end of its own: the parent's SIGKILL is what stops this child.
            for (int i = 0;; ++i) {
                MLIBCFileSetKeyValue(CONF, "counter", std::to_string(i).c_str(), 0);
            }
        }
        // One to four checks run against the live writer, then a pause of up to 5 ms moves the
        // kill to a different point of its work.
        int nReads = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < nReads && !HasFailure(); ++i) {
            ExpectWholeFile();
        }
        usleep(static_cast<useconds_t>(random() % 5000));
        // SIGKILL cannot be caught, so the writer gets no chance to tidy up. It is reaped before
        // the last check, which therefore sees what the dead writer left and not a write still
        // running.
        kill(pid, SIGKILL);
        int iStatus = 0;
        ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
        ExpectWholeFile();
    }
}

}  // namespace
