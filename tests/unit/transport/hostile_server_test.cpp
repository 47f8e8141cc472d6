// A request to a hostile or broken server, through the credential's connection
// and the one substitute that names the same server: every case ends within
// the worst-case time of one call (docs/request-class.md) with a clear
// failure, the stored credential and the settings file unchanged, and the
// box's token in no log line.
#include <syslog.h>

#include <chrono>
#include <string>

#include "host/mero_cred.h"
#include "support/hostile_server.h"
#include "transport_fixture.h"

namespace transporttest {
namespace {

using boxtest::Hostile;
using boxtest::HostileCert;

// Runs one parameterized test over a table of server behaviours. A row supplies the behaviour,
// certificate and scheme; the test starts such a server, stores a credential for it and writes a
// settings file whose single candidate has the same scheme and port, so the substitute fails as
// the stored connection does. A snapshot of the kept state is taken just before the timed request
// and compared with a second one afterwards. The log is emptied between the first snapshot and the
// request, so the log checks see only lines from then on.
struct HostileCase {
    const char *szName;
    Hostile behaviour;
    // kNone goes with the plain http rows, and with the https rows Refused, where no server is
    // started, and NoTlsHandshake.
    HostileCert cert;
    const char *szScheme;  // how the box reaches it
    bool blRefused;        // no server at all
    int iError;            // the first attempt's error number (docs/request-class.md); 0: an answer came
};

// GoogleTest finds this overload by argument lookup and prints the row's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const HostileCase &c, std::ostream *pOut) { *pOut << c.szName; }

// Settings of the request class in these tests.
constexpr int I_CONNECT_SECONDS = 1;
// Serves both as the request's own limit and as the input of WorstCaseSeconds(), so a change here
// moves the two together.
constexpr int I_TOTAL_SECONDS = 2;

// The worst case of one call with one candidate of one endpoint: the first
// attempt, the candidate's connection test and its resend, plus local work.
double WorstCaseSeconds()
{
    const double dAttempt = I_TOTAL_SECONDS;
    // The connection test is counted with at most 5 seconds, however long a request may take. With
    // a total of 2 it is 2, and the bound is 2 + 1 * (2 + 2) + 1 = 7 seconds; a total of 6 would
    // give 6 + (5 + 6) + 1 = 18. The factor 1 is the number of candidates, so a test that writes
    // more of them needs a larger factor.
    const double dTest = std::min(I_TOTAL_SECONDS, 5);
    return dAttempt + 1 * (dTest + dAttempt) + 1.0;
}

// What the box keeps of its server, to compare before and after.
struct Kept {
    std::string strHub;
    std::string strNotificationCenter;
    std::string strSettings;
    bool operator==(const Kept &o) const
    {
        return strHub == o.strHub && strNotificationCenter == o.strNotificationCenter && strSettings == o.strSettings;
    }
};

// Reads the state anew at each call, so the snapshots before and after the request are
// independent. The hub credential is taken together with its token, which makes a changed token
// count as a difference too. The settings are compared as file text, so even a rewrite with the
// same meaning but other spacing would show.
Kept WhatTheBoxKeeps()
{
    Kept kept;
    Json::Value jsHub;
    MEROHUBClientGetServerCredentialWithToken(jsHub);
    kept.strHub = Text(jsHub);
    const StoredCredential nc = ReadStoredCredential("MERO.NotificationCenter");
    kept.strNotificationCenter = nc.strProtocol + "://" + nc.strHost + ":" + std::to_string(nc.llPort);
    kept.strSettings = boxtest::ReadFile(SZ_SETTINGS_PATH);
    return kept;
}

class HostileServerTest : public TransportTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        // A failed ASSERT in the base SetUp() returns only from that function, so without this
        // check the set-up would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(boxtest::HostileServer::InstallTrustedCa());
        SetRequestTimeouts(I_CONNECT_SECONDS, I_TOTAL_SECONDS);
    }
};

TEST_P(HostileServerTest, EndsInTimeWithAClearFailureAndKeepsWhatTheBoxHolds)
{
    const HostileCase &c = GetParam();
    // Declared outside the block so that the server lives until the end of the test, through the
    // request and the connection count. It stays null in the refused case, where iPort keeps the
    // dead port.
    std::unique_ptr<boxtest::HostileServer> pServer;
    int iPort = boxtest::DeadPort();
    if (!c.blRefused) {
        pServer.reset(new boxtest::HostileServer(c.behaviour, c.cert));
        ASSERT_NE(0, pServer->Port());
        iPort = pServer->Port();
    }
    boxtest::StoreHubCredential(c.szScheme, "127.0.0.1", iPort, SZ_TOKEN);
    LoadPair();
    WriteSettings(Candidates({Candidate(c.szScheme, iPort)}));
    // Must come after the credential and the settings are written, or the test's own preparation
    // would count as a change.
    const Kept before = WhatTheBoxKeeps();
    Log().Clear();

    // A marker value: a failed call has to leave the caller's response as it was, and an empty
    // value could not show whether it had been overwritten.
    Json::Value jsResp("untouched");
    // The steady clock does not jump when the system time is set, so the measured duration stays
    // true.
    const auto tStart = std::chrono::steady_clock::now();
    const int iResult = SendWithPair(jsResp);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();

    EXPECT_EQ(-1, iResult);
    EXPECT_EQ(Json::Value("untouched"), jsResp);
    EXPECT_LE(dSeconds, WorstCaseSeconds());
    EXPECT_TRUE(WhatTheBoxKeeps() == before);
    // Without this, a call that failed before connecting would pass as a handled server failure.
    if (pServer) {
        EXPECT_GT(pServer->Connections(), 0) << "the server was reached";
    }
    // The first attempt's failure has its documented number.
    const std::string strProcessFail =
        std::string("Process webapi fail. api=") + SZ_API + ", ver=1, method=" + SZ_METHOD + " (err : ";
    // A positive number asks for the complete line, for example one ending in "(err : 7)" for
    // RedirectHttps. Zero asks that no line with this beginning exists, since the answer arrived
    // and was rejected later.
    if (c.iError > 0) {
        EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", strProcessFail + std::to_string(c.iError) + ")"))
            << AllMessages();
    } else {
        EXPECT_EQ(0, CountLinesStartingWith(LOG_ERR, strProcessFail)) << AllMessages();
    }
    // A clear failure: the call says why it got no answer.
    const std::string strLog = AllMessages();
    EXPECT_TRUE(strLog.find("Failed to get response. ") != std::string::npos ||
                strLog.find("Failed to send webapi with ") != std::string::npos)
        << strLog;
    // Text from the server may end up in a message, so the checks cover each captured line and not
    // just the error lines. A line break inside a message could make one entry look like two, and
    // 8191 bytes is the longest message accepted.
    for (const boxtest::LogLine &line : Log().Lines()) {
        EXPECT_EQ(std::string::npos, line.message.find(SZ_TOKEN)) << line.message;
        EXPECT_EQ(std::string::npos, line.message.find('\n')) << line.message;
        EXPECT_LT(line.message.size(), 8192u);
    }
}

// The expected number depends on the scheme as well as the behaviour: InvalidJson gives 9 over
// http but 0 over https, and Status500 gives 9 and 7. A new behaviour therefore needs its number
// worked out per scheme. The first string becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Servers, HostileServerTest,
    ::testing::Values(
        HostileCase{"Refused", Hostile::kSilent, HostileCert::kNone, "https", true, 3},
        HostileCase{"SilentHttp", Hostile::kSilent, HostileCert::kNone, "http", false, 4},
        HostileCase{"SilentHttps", Hostile::kSilent, HostileCert::kTrusted, "https", false, 4},
        HostileCase{"NoTlsHandshake", Hostile::kSilent, HostileCert::kNone, "https", false, 4},
        HostileCase{"OneBytePerSecondHttp", Hostile::kOneBytePerSecond, HostileCert::kNone, "http", false, 4},
        HostileCase{"OneBytePerSecondHttps", Hostile::kOneBytePerSecond, HostileCert::kTrusted, "https", false, 4},
        HostileCase{"CutMidBodyHttp", Hostile::kCutMidBody, HostileCert::kNone, "http", false, 6},
        HostileCase{"CutMidBodyHttps", Hostile::kCutMidBody, HostileCert::kTrusted, "https", false, 6},
        HostileCase{"GarbageHttp", Hostile::kGarbage, HostileCert::kNone, "http", false, 6},
        HostileCase{"GarbageHttps", Hostile::kGarbage, HostileCert::kTrusted, "https", false, 6},
        HostileCase{"HugeWithLengthHttp", Hostile::kHugeWithLength, HostileCert::kNone, "http", false, 8},
        HostileCase{"HugeWithLengthHttps", Hostile::kHugeWithLength, HostileCert::kTrusted, "https", false, 8},
        HostileCase{"HugeWithoutLengthHttp", Hostile::kHugeWithoutLength, HostileCert::kNone, "http", false, 8},
        HostileCase{"HugeWithoutLengthHttps", Hostile::kHugeWithoutLength, HostileCert::kTrusted, "https", false, 8},
        HostileCase{"InvalidJsonHttp", Hostile::kInvalidJson, HostileCert::kNone, "http", false, 9},
        HostileCase{"InvalidJsonHttps", Hostile::kInvalidJson, HostileCert::kTrusted, "https", false, 0},
        HostileCase{"NotObjectHttp", Hostile::kNotObject, HostileCert::kNone, "http", false, 9},
        HostileCase{"NotObjectHttps", Hostile::kNotObject, HostileCert::kTrusted, "https", false, 0},
        HostileCase{"DeepNestingHttp", Hostile::kDeepNesting, HostileCert::kNone, "http", false, 9},
        HostileCase{"DeepNestingHttps", Hostile::kDeepNesting, HostileCert::kTrusted, "https", false, 0},
        HostileCase{"UntrustedCertificate", Hostile::kValid, HostileCert::kUntrusted, "https", false, 5},
        HostileCase{"ExpiredCertificate", Hostile::kValid, HostileCert::kExpired, "https", false, 5},
        HostileCase{"WrongHostCertificate", Hostile::kValid, HostileCert::kWrongHost, "https", false, 5},
        HostileCase{"RedirectHttp", Hostile::kRedirect, HostileCert::kNone, "http", false, 9},
        HostileCase{"RedirectHttps", Hostile::kRedirect, HostileCert::kTrusted, "https", false, 7},
        HostileCase{"Status500Http", Hostile::kStatus500, HostileCert::kNone, "http", false, 9},
        HostileCase{"Status500Https", Hostile::kStatus500, HostileCert::kTrusted, "https", false, 7},
        HostileCase{"EndlessHeaderHttp", Hostile::kEndlessHeader, HostileCert::kNone, "http", false, 8},
        HostileCase{"EndlessHeaderHttps", Hostile::kEndlessHeader, HostileCert::kTrusted, "https", false, 8},
        HostileCase{"HugeHeaderLineHttp", Hostile::kHugeHeaderLine, HostileCert::kNone, "http", false, 8},
        HostileCase{"HugeHeaderLineHttps", Hostile::kHugeHeaderLine, HostileCert::kTrusted, "https", false, 8},
        HostileCase{"EchoHttp", Hostile::kEcho, HostileCert::kNone, "http", false, 9},
        HostileCase{"EchoHttps", Hostile::kEcho, HostileCert::kTrusted, "https", false, 0}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.szName); });

}  // namespace
}  // namespace transporttest
