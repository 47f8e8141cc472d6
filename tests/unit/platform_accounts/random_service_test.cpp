// The stand-in random generator and service manager.
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "base/box_names.h"
#include "host/mero_random.h"
#include "host/mero_service.h"
#include "host/mlibc.h"
#include "support/box_fixture.h"

namespace {

// Checks the random text generator by counting what it draws, and the reload counter by having
// forked processes raise it together and reading the service's file afterwards.
class RandomServiceTest : public boxtest::BoxTest {};

TEST_F(RandomServiceTest, RandomTextIsUniformOverTheAlphabetsPositions)
{
    MERO::RANDOM::MERORandom generator;
    // The old text shows that even a refused call empties the output.
    std::string strOut = "old";
    EXPECT_FALSE(generator.getString("", 10, strOut));
    EXPECT_EQ("", strOut);
    ASSERT_TRUE(generator.getString("abc", 0, strOut));
    EXPECT_EQ("", strOut);
    // "a" stands in two of the three positions: two thirds of the draws.
    ASSERT_TRUE(generator.getString("aab", 30000, strOut));
    ASSERT_EQ(30000u, strOut.size());
    std::map<char, int> counts;
    for (char c : strOut) {
        ++counts[c];
    }
    EXPECT_EQ(2u, counts.size());
    // 30000 * 2/3 = 20000 with a standard deviation near 82, so 600 leaves ample room. Dropping
    // the repeated letter would give about 15000.
    EXPECT_NEAR(20000, counts['a'], 600);
    std::string strOther;
    ASSERT_TRUE(generator.getString("aab", 30000, strOther));
    EXPECT_NE(strOut, strOther);
}

// Reloads from many processes at once are all counted.
TEST_F(RandomServiceTest, ReloadsOfManyProcessesAreAllCounted)
{
    const int nProcesses = 8, nEach = 25;
    std::vector<pid_t> children;
    for (int i = 0; i < nProcesses; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int nOk = 0;
            for (int j = 0; j < nEach; ++j) {
                nOk += MEROCSystemdReload("file-protocol.target") ? 1 : 0;
            }
            // _exit ends the child here, so it never runs the rest of the test.
            _exit(nOk == nEach ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int iStatus = 0;
        ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    }
    // 8 processes times 25 reloads make 200; an update lost between reading and writing would
    // leave less.
    EXPECT_EQ("active=\"no\"\nenabled=\"no\"\nreloads=\"200\"\n",
              boxtest::ReadFile(MHOST_SERVICES_DIR "/file-protocol.target"));
    // The name becomes a file name under the services folder, so "../" would reach the account
    // files.
    EXPECT_FALSE(MEROCSystemdReload("../accounts/passwd"));
    EXPECT_FALSE(MEROCSystemdReload(""));
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
}

}  // namespace
