// Serial numbers, web-server ports and directories of the box.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/box_fixture.h"
#include "host/mero_fs.h"
#include "host/mero_webserver.h"
#include "host/mlibc.h"

namespace {

// Checks how the box's serial numbers, web-server ports and directories are read or made, using
// real files at fixed paths. Tests write or unlink a settings file, make the call, then compare
// the result and, for many failures, the code left in MLIBCErrGet. Since a path is reused within a
// test, the order of writes and calls matters.
class HostSettingsTest : public boxtest::BoxTest {};

TEST_F(HostSettingsTest, SerialNumbersAreTheFirstLineOfTheirFiles)
{
    // Starts non-empty, so the empty string below shows that the call cleared the buffer.
    char buf[36] = "x";
    EXPECT_EQ(0, MLIBGetCustomSerialNumber(buf, 31)) << "no custom serial number is set";
    EXPECT_STREQ("", buf);
    boxtest::WriteFile("/usr/mero/host/custom_serial", "CUSTOM-1\r\nsecond line\n");
    EXPECT_EQ(8, MLIBGetCustomSerialNumber(buf, 31));
    EXPECT_STREQ("CUSTOM-1", buf);

    EXPECT_EQ(13, MLIBGetSerialNumber(buf, 36));
    EXPECT_STREQ("2150PDN123456", buf);
    // Five bytes hold "2150" and the terminator; the result counts what was stored, 4, not the 13
    // characters of the file.
    EXPECT_EQ(4, MLIBGetSerialNumber(buf, 5)) << "cut to the buffer";
    EXPECT_STREQ("2150", buf);

    // An empty first line counts as no serial number and gives the same error as a missing file.
    boxtest::WriteFile("/usr/mero/host/serial", "\n");
    EXPECT_LT(MLIBGetSerialNumber(buf, 36), 0);
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    unlink("/usr/mero/host/serial");
    EXPECT_LT(MLIBGetSerialNumber(buf, 36), 0);
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    EXPECT_LT(MLIBGetSerialNumber(nullptr, 36), 0);
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
}

TEST_F(HostSettingsTest, WebServerPortsFallBackToTheirDefaults)
{
    // The ports fall back one by one: a file with only http_port="80" still gives 5001 for HTTPS.
    // 65536 is one more than a uint16_t holds.
    struct Case {
        const char *szConf;  // null: no settings file
        uint16_t iHttp;
        uint16_t iHttps;
    } cases[] = {
        {"http_port=\"8080\"\nhttps_port=\"8443\"\n", 8080, 8443},
        {"http_port=\"80\"\n", 80, 5001},
        {"http_port=\"0\"\nhttps_port=\"65536\"\n", 5000, 5001},
        {"http_port=\"12ab\"\nhttps_port=\"-1\"\n", 5000, 5001},
        {"http_port=\"\"\nhttps_port=\"99999999999\"\n", 5000, 5001},
        {nullptr, 5000, 5001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szConf ? c.szConf : "(no file)");
        if (c.szConf) {
            boxtest::WriteFile("/usr/mero/host/webserver.conf", c.szConf);
        } else {
            unlink("/usr/mero/host/webserver.conf");
        }
        // Built anew after the file is in place, so each row's ports come from its own file.
        merow3::Engine engine;
        merow3::ARK ark(engine);
        EXPECT_EQ(c.iHttp, ark.GetHttpPort());
        EXPECT_EQ(c.iHttps, ark.GetHttpsPort());
    }
}

TEST_F(HostSettingsTest, MkdirPCreatesMissingParents)
{
    ASSERT_EQ(0, MEROFSMkdirP("/tmp/a/b/c", nullptr, 1, 1024, 100, 0750));
    struct stat st;
    ASSERT_EQ(0, stat("/tmp/a/b/c", &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0750u, st.st_mode & 07777);
    EXPECT_EQ(0, MEROFSMkdirP("/tmp/a/b/c", nullptr, 1, 1024, 100, 0755)) << "an existing directory is success";

    boxtest::WriteFile("/tmp/file", "x");
    EXPECT_LT(MEROFSMkdirP("/tmp/file/sub", nullptr, 1, 1024, 100, 0755), 0);
    EXPECT_NE(MLIBC_ERR_NONE, MLIBCErrGet());
    EXPECT_LT(MEROFSMkdirP("/tmp/x/y", nullptr, 0, 1024, 100, 0755), 0) << "not recursive: the parent must exist";
    // Refused before the first directory is made: the last check of this test finds no /tmp/d1.
    EXPECT_LT(MEROFSMkdirP("/tmp/d1/d2/d3", nullptr, 1, 1024, 2, 0755), 0) << "deeper than allowed";
    EXPECT_LT(MEROFSMkdirP("/tmp/long", nullptr, 1, 5, 100, 0755), 0) << "longer than allowed";
    EXPECT_LT(MEROFSMkdirP(nullptr, nullptr, 1, 1024, 100, 0755), 0);
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    EXPECT_FALSE(boxtest::FileExists("/tmp/d1"));
}

}  // namespace
