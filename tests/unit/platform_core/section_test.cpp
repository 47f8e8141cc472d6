// Sectioned files: values by section and key, and the parse cache noticing
// every kind of rewrite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/box_fixture.h"
#include "host/mlibc.h"
#include "merohost_fault.h"

namespace {

const char *const TABLE = "/tmp/strings.conf";

class SectionFileTest : public boxtest::BoxTest {};

std::string Value(const char *szPath, const char *szSection, const char *szKey, int cbBuf = 1024)
{
    std::string buf(static_cast<size_t>(cbBuf), 'x');
    int iResult = MLIBCFileGetSectionValue(szPath, szSection, szKey, &buf[0], cbBuf);
    if (iResult < 0) {
        return "<none>";
    }
    EXPECT_EQ(static_cast<int>(strlen(buf.c_str())) + 1, iResult);
    return buf.c_str();
}

// The value right after the file changed: the cache takes the change at once.
std::string ValueAfterChange(const char *szPath, const char *szSection, const char *szKey)
{
    MHostSectionFilesChanged();
    return Value(szPath, szSection, szKey);
}

TEST_F(SectionFileTest, FindsTheKeyOfTheNamedSectionOnly)
{
    boxtest::WriteFile(TABLE,
                       "top=\"before any section\"\n"
                       "[common]\n"
                       "ok=\"OK\"\n"
                       "plain=unquoted text\n"
                       "# comment=\"not a pair\"\n"
                       "escaped=\"say \\\"hi\\\"\\n\"\n"
                       "\n"
                       "[hub]\n"
                       "ok=\"Fine\"\n"
                       "  [ spaced ]  \n"
                       "k = \"v\"\n");
    struct Case {
        const char *szSection;
        const char *szKey;
        std::string strExpected;
    } cases[] = {
        {"common", "ok", "OK"},
        {"hub", "ok", "Fine"},
        {"common", "plain", "unquoted text"},
        {"common", "escaped", "say \"hi\"\n"},
        {"spaced", "k", "v"},
        {"common", "# comment", "<none>"},
        {"hub", "plain", "<none>"},
        {"missing", "ok", "<none>"},
        {"common", "top", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.szSection) + "/" + c.szKey);
        EXPECT_EQ(c.strExpected, Value(TABLE, c.szSection, c.szKey));
        if (c.strExpected == "<none>") {
            EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
        }
    }
    EXPECT_EQ("Fi", Value(TABLE, "hub", "ok", 3)) << "cut to the buffer";
    EXPECT_EQ("<none>", Value("/tmp/missing.conf", "hub", "ok"));
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    char buf[8];
    EXPECT_LT(MLIBCFileGetSectionValue(TABLE, nullptr, "ok", buf, sizeof(buf)), 0);
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    EXPECT_LT(MLIBCFileGetSectionValue(TABLE, "hub", "ok", nullptr, 8), 0);
    EXPECT_LT(MLIBCFileGetSectionValue(nullptr, "hub", "ok", buf, sizeof(buf)), 0);
}

// Every rewrite is seen, also one of the same size; the cached parse is
// used only while the file stays the same.
TEST_F(SectionFileTest, CacheSeesEveryRewrite)
{
    boxtest::WriteFile(TABLE, "[s]\nk=\"v1\"\n");
    ASSERT_EQ("v1", Value(TABLE, "s", "k"));

    // Renamed over: a new inode, same size, maybe the same modification time.
    boxtest::WriteFile("/tmp/next.conf", "[s]\nk=\"v2\"\n");
    ASSERT_EQ(0, rename("/tmp/next.conf", TABLE));
    EXPECT_EQ("v2", ValueAfterChange(TABLE, "s", "k"));

    // Rewritten in place with the same size, again and again at once: the
    // file system's clock may not move on between two of them, so the
    // modification time may stay the same.
    for (char c = '0'; c <= '9'; ++c) {
        std::string strText = std::string("[s]\nk=\"n") + c + "\"\n";
        int fd = open(TABLE, O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(12, pwrite(fd, strText.data(), 12, 0));
        close(fd);
        ASSERT_EQ(std::string("n") + c, ValueAfterChange(TABLE, "s", "k"));
    }

    // A settled file read from the cache, then rewritten in place with the
    // same size and an older modification time set back.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, TABLE, old, 0));
    ASSERT_EQ("n9", ValueAfterChange(TABLE, "s", "k"));
    ASSERT_EQ("n9", Value(TABLE, "s", "k"));
    int fd = open(TABLE, O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(12, pwrite(fd, "[s]\nk=\"v5\"\n", 12, 0));
    close(fd);
    EXPECT_EQ("v5", ValueAfterChange(TABLE, "s", "k")) << "a rewrite moves the modification time";

    // Grown in place.
    boxtest::WriteFile(TABLE, "[s]\nk=\"v4\"\nj=\"new\"\n");
    EXPECT_EQ("v4", ValueAfterChange(TABLE, "s", "k"));
    EXPECT_EQ("new", Value(TABLE, "s", "j"));

    unlink(TABLE);
    EXPECT_EQ("<none>", ValueAfterChange(TABLE, "s", "k")) << "a removed file is not answered from the cache";
}

}  // namespace
