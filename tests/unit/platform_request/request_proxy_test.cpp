// The request class through a proxy that misbehaves: every failure of the
// tunnel is the proxy's error 11, and the failure's text keeps its words
// whole (only the credentials themselves are masked).
#include <syslog.h>

#include <string>
#include <vector>

#include "request_helpers.h"
#include "secret_mask.h"
#include "support/box_fixture.h"
#include "support/hostile_server.h"

namespace {

using boxtest::Hostile;
using boxtest::HostileCert;
using boxtest::MakeRequest;

const char SZ_TOKEN[] = "tok-proxy-2d0c-secret";
const char SZ_PROXY_PASSWORD[] = "prx-77e0-pass";

class RequestProxyTest : public boxtest::BoxTest {};

// An https server behind a proxy that does not open the tunnel as it should.
// The proxy user "u" is a piece of many words of libcurl's texts.
TEST_F(RequestProxyTest, BrokenTunnelIsTheProxysErrorAndItsTextStaysWhole)
{
    struct Row {
        const char *szName;
        Hostile proxy;
        int iError;
        const char *szText;  // in the failure's line, as it is
    } rows[] = {
        {"garbage for CONNECT", Hostile::kGarbage, 11, "the proxy did not open the tunnel: "},
        {"text lines for CONNECT", Hostile::kGarbageLines, 11, "the proxy did not open the tunnel: "},
        {"a 1 MB line for CONNECT", Hostile::kHugeHeaderLine, 11, "the proxy did not open the tunnel: "},
        {"endless header for CONNECT", Hostile::kEndlessHeader, 11, "the proxy did not open the tunnel: "},
        {"500 for CONNECT", Hostile::kStatus500, 11, "CONNECT tunnel failed, response 500"},
        {"302 for CONNECT", Hostile::kRedirect, 11, "CONNECT tunnel failed, response 302"},
        // Not the proxy's error: a time-out, and a tunnel opened to no TLS server.
        {"silent", Hostile::kSilent, 4, "(proxy http://127.0.0.1:"},
        {"200 for CONNECT, then no TLS", Hostile::kCutMidBody, 5, "(proxy http://127.0.0.1:"},
    };
    for (const Row &row : rows) {
        boxtest::HostileServer proxy(row.proxy, HostileCert::kNone);
        ASSERT_NE(0, proxy.Port());
        boxtest::WriteRequestConf({{"proxy", "http://127.0.0.1:" + std::to_string(proxy.Port())},
                                   {"proxy_user", "u"},
                                   {"proxy_password", SZ_PROXY_PASSWORD},
                                   {"connect_timeout", "1"},
                                   {"total_timeout", "1"}});
        Log().Clear();
        // The target is never reached: the tunnel to it is what fails.
        auto pRequest = MakeRequest("https", boxtest::DeadPort(), SZ_TOKEN, "MERO.Test.API", "get");
        ASSERT_TRUE(pRequest);
        EXPECT_FALSE(pRequest->Process(false, 3)) << row.szName;
        EXPECT_EQ(row.iError, pRequest->GetError()) << row.szName << "\n" << AllMessages();
        EXPECT_GT(proxy.Connections(), 0) << row.szName;
        const std::string strLog = AllMessages();
        EXPECT_NE(std::string::npos, strLog.find("(err : " + std::to_string(row.iError) + "): ")) << row.szName;
        EXPECT_NE(std::string::npos, strLog.find(row.szText)) << row.szName << "\n" << strLog;
        EXPECT_EQ(std::string::npos, strLog.find("***")) << row.szName << "\n" << strLog;
        EXPECT_EQ(std::string::npos, strLog.find(SZ_PROXY_PASSWORD)) << row.szName;
    }
}

TEST(SecretMaskTest, MasksWholeSecretsOnly)
{
    struct Row {
        const char *szText;
        std::vector<std::string> secrets;
        const char *szMasked;
    } rows[] = {
        // A short secret only where it stands whole.
        {"CONNECT tunnel failed for u", {"u"}, "CONNECT tunnel failed for ***"},
        {"user u:p@proxy", {"u", "p"}, "user ***:***@proxy"},
        {"tunnel upstream", {"u", "n"}, "tunnel upstream"},
        {"abc_def abc", {"abc"}, "abc_def ***"},
        {"p@ss! p@ss!x xp@ss!", {"p@ss!"}, "*** ***x xp@ss!"},
        // A secret of 8 characters or more wherever it appears.
        {"tok=xsecret-token-9f1ey", {"secret-token-9f1e"}, "tok=x***y"},
        // The longer of two overlapping secrets is masked whole.
        {"pass passphrase-long", {"pass", "passphrase-long"}, "*** ***"},
        // Nothing to mask, and a secret of the mask's own character.
        {"plain text", {"", "zz"}, "plain text"},
        {"a * b", {"*"}, "a *** b"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.szMasked, merohost::MaskSecrets(row.szText, row.secrets)) << row.szText;
    }
}

}  // namespace
