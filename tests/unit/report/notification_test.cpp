// The badge of the HUB page and the notifications with the HUB server's name.
#include <syslog.h>

#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "support/box_fixture.h"
#include "host/mero_cred.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "base/box_names.h"
#include "util/json_text.h"

namespace {

// Runs ShowBadge and SendNotification and judges them by what they leave on the box: the JSON
// state the badge program writes to MHOST_BADGE_STATE, the notification log at MHOST_NOTIFY_LOG,
// and the captured log lines. A notification test first stores a credential record, whose host is
// where the server name comes from, then may inject a fault, sends, and reads the log back through
// SentNotifications. The tests count notifications and check that files are absent, so they need a
// box on which neither file is left from an earlier test.
const char *const SZ_UNIT = "hub_send_notificatioin";
const char *const SZ_BADGE_APP = "MERO.PANE.AdminCenter.Application";
const char *const SZ_BADGE_FUNCTION = "MERO.PANE.AdminCenter.HUB.Main";

// Every notification the box's service kept, oldest first.
std::vector<Json::Value> SentNotifications()
{
    std::vector<Json::Value> sent;
    std::istringstream lines(boxtest::ReadFile(MHOST_NOTIFY_LOG));
    std::string strLine;
    while (std::getline(lines, strLine)) {
        Json::Value jsLine;
        // Not an ASSERT, which GoogleTest allows only in functions returning void. A line that
        // does not parse fails the test but is still appended, so the size checks count every
        // line.
        EXPECT_TRUE(hubjson::FromString(strLine, jsLine)) << strLine;
        sent.push_back(jsLine);
    }
    return sent;
}

Json::Value Placeholders(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    // Typed as an object from the start: with no pairs it would otherwise stay null, and jsoncpp
    // does not treat null and an empty object as equal.
    Json::Value js(Json::objectValue);
    for (const auto &pair : pairs) {
        js[pair.first] = pair.second;
    }
    return js;
}

// A "MERO.HUB" record of that host with its session, straight into the store.
void StoreHubRecord(const std::string &strHost)
{
    MERO_CRED *pCred = MEROCredAlloc();
    // A failed ASSERT leaves only this helper; the calling test runs on, then without a stored
    // record.
    ASSERT_NE(nullptr, pCred);
    int64_t lId = -1;
    EXPECT_GE(MEROCredItemSetApplication(pCred, "MERO.HUB"), 0);
    EXPECT_GE(MEROCredItemSetHost(pCred, strHost.c_str()), 0);
    EXPECT_GE(MEROCredItemSetProtocol(pCred, "https"), 0);
    EXPECT_GE(MEROCredItemSetPort(pCred, 5001), 0);
    EXPECT_GE(MEROCredSave(pCred), 0);
    // Read after the save and before the free, because the session below is stored under this id.
    EXPECT_GE(MEROCredItemGetID(&lId, pCred), 0);
    MEROCredFree(pCred);
    MERO_CRED_SESS *pSess = MEROCredSessAlloc();
    ASSERT_NE(nullptr, pSess);
    EXPECT_GE(MEROCredSessItemSetID(pSess, lId), 0);
    EXPECT_GE(MEROCredSessItemSetAccessToken(pSess, "token"), 0);
    EXPECT_GE(MEROCredSessSave(pSess), 0);
    MEROCredSessFree(pSess);
}

// ---- badge -------------------------------------------------------------------

struct BadgeCase {
    // Becomes part of the test's name, so use letters and digits only and give no two cases the
    // same one.
    const char *szName;
    int iCount;
    std::vector<std::string> argv;  // as the badge program received them; empty: not run
    int iBadge;                     // the badge afterwards, 0 for none
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of BadgeCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const BadgeCase &c, std::ostream *pOut) { *pOut << c.szName; }

// WithParamInterface adds just the parameter to the fixture; TestWithParam would bring in a second
// ::testing::Test base.
class ShowBadgeTest : public boxtest::BoxTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(ShowBadgeTest, RunsTheBadgeProgramWithTheArguments)
{
    const BadgeCase &c = GetParam();
    ShowBadge(c.iCount);
    Json::Value jsState;
    // An empty argv stands for a call that must not start the program, as with count -1. The state
    // file is then expected not to exist, and there is nothing more to compare.
    if (c.argv.empty()) {
        EXPECT_FALSE(boxtest::FileExists(MHOST_BADGE_STATE)) << "the badge program ran";
        return;
    }
    ASSERT_TRUE(hubjson::FromFile(MHOST_BADGE_STATE, jsState)) << "the badge program did not run";
    Json::Value jsArgv(Json::arrayValue);
    for (const std::string &strArg : c.argv) {
        jsArgv.append(strArg);
    }
    // The program's own path is the first element, and the order of the arguments counts too.
    EXPECT_EQ(jsArgv, jsState["last_argv"]) << jsState.toStyledString();
    // Indexing a non-const Json::Value by a missing key yields null instead of failing, so a badge
    // that was removed comes out as null at the end of the path and is counted as 0.
    const Json::Value &jsTarget = jsState["badges"][SZ_BADGE_APP][SZ_BADGE_FUNCTION]["@administrators"];
    EXPECT_EQ(c.iBadge, jsTarget.isNull() ? 0 : jsTarget.asInt());
    EXPECT_EQ("", AllMessages());
}

// Count 0 is a removal with "-r" and carries no number, because the program refuses "-u 0"; count
// 3 becomes "-u" followed by "3".
INSTANTIATE_TEST_SUITE_P(
    Counts, ShowBadgeTest,
    ::testing::Values(BadgeCase{"Negative", -1, {}, 0},
                      BadgeCase{"Zero", 0,
                                {"/usr/mero/bin/meroappnotify", "-c", SZ_BADGE_APP, "-f", SZ_BADGE_FUNCTION, "-r",
                                 "@administrators"},
                                0},
                      BadgeCase{"Three", 3,
                                {"/usr/mero/bin/meroappnotify", "-c", SZ_BADGE_APP, "-f", SZ_BADGE_FUNCTION, "-u", "3",
                                 "@administrators"},
                                3}),
    [](const ::testing::TestParamInfo<BadgeCase> &info) { return std::string(info.param.szName); });

using BadgeStateTest = boxtest::BoxTest;

TEST_F(BadgeStateTest, ZeroRemovesABadgeThatWasSet)
{
    ShowBadge(1);
    ShowBadge(3);
    Json::Value jsState;
    ASSERT_TRUE(hubjson::FromFile(MHOST_BADGE_STATE, jsState));
    // The second call replaces the first count: 3 is expected, not 1 + 3 = 4.
    EXPECT_EQ(3, jsState["badges"][SZ_BADGE_APP][SZ_BADGE_FUNCTION]["@administrators"].asInt());
    ShowBadge(0);
    ASSERT_TRUE(hubjson::FromFile(MHOST_BADGE_STATE, jsState));
    // The removal must also take away the application and function levels above the target, not
    // leave them behind empty.
    EXPECT_TRUE(jsState["badges"].empty()) << jsState.toStyledString();
    ShowBadge(-1);  // does nothing: the state stays as it was
    Json::Value jsAfter;
    ASSERT_TRUE(hubjson::FromFile(MHOST_BADGE_STATE, jsAfter));
    EXPECT_EQ(jsState, jsAfter);
}

// ---- notifications -----------------------------------------------------------

class NotificationTest : public boxtest::BoxTest {
protected:
    // Waits for the line to reach the capture first.
    bool HasUnitLine(const std::string &strText)
    {
        Log().WaitFor(strText, 2000);
        // The result of the wait is not used; this check decides, and it also requires the error
        // priority and this unit.
        return HasLine(LOG_ERR, SZ_UNIT, strText);
    }
};

TEST_F(NotificationTest, ANullHashSendsOnlyTheServerName)
{
    StoreHubRecord("hub.example.test");
    SendNotification("HUBClientConnectFailed", nullptr);
    std::vector<Json::Value> sent = SentNotifications();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("HUBClientConnectFailed", sent[0]["tag"].asString());
    // Compares the whole object, so an additional placeholder would fail as well.
    EXPECT_EQ(Placeholders({{"%HUB_SERVER%", "hub.example.test"}}), sent[0]["placeholders"]);
    EXPECT_EQ("Cannot connect to the HUB server hub.example.test.", sent[0]["text"].asString());
    EXPECT_EQ("HUB", sent[0]["title"].asString());
    EXPECT_TRUE(sent[0]["time"].isIntegral());
    // Looks for the unit's name instead of demanding an empty capture, so lines logged by other
    // units do not matter.
    EXPECT_EQ(std::string::npos, AllMessages().find(SZ_UNIT)) << AllMessages();
}

TEST_F(NotificationTest, APointerToANullHashUsesAHashOfItsOwn)
{
    StoreHubRecord("hub.example.test");
    MLIBSZHASH *pHash = nullptr;
    SendNotification("HUBClientDetachSuccess", &pHash);
    // The hash made inside the call is not handed out, so the caller has nothing to free.
    EXPECT_EQ(nullptr, pHash);
    std::vector<Json::Value> sent = SentNotifications();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Placeholders({{"%HUB_SERVER%", "hub.example.test"}}), sent[0]["placeholders"]);
    EXPECT_EQ("This box has left the HUB server hub.example.test.", sent[0]["text"].asString());
}

// The record says hub.example.test and the hash says old.example.test; the hash has to win, both
// in the notification and in the hash itself after the call.
TEST_F(NotificationTest, ACallersServerNameStaysAndTheCredentialIsNotUsed)
{
    StoreHubRecord("hub.example.test");
    MLIBSZHASH *pHash = MLIBCSzHashAlloc(512);
    ASSERT_NE(nullptr, pHash);
    ASSERT_GE(MLIBCSzHashSetValue(&pHash, "%HUB_SERVER%", "old.example.test"), 0);
    ASSERT_GE(MLIBCSzHashSetValue(&pHash, "%REASON%", "left"), 0);
    SendNotification("HUBClientDetachSuccess", &pHash);

    EXPECT_STREQ("old.example.test", MLIBCSzHashGetValue(pHash, "%HUB_SERVER%"));
    // The hash still belongs to the caller after the call, whether or not SendNotification added
    // to it.
    MLIBCSzHashFree(pHash);
    std::vector<Json::Value> sent = SentNotifications();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Placeholders({{"%HUB_SERVER%", "old.example.test"}, {"%REASON%", "left"}}), sent[0]["placeholders"]);
    EXPECT_EQ("This box has left the HUB server old.example.test.", sent[0]["text"].asString());
}

// The hash is changed in place: the name read from the record is added to the caller's own hash
// next to %REASON%, and both go out with the notification.
TEST_F(NotificationTest, ACallersHashWithoutServerNameComesBackHoldingIt)
{
    StoreHubRecord("hub.example.test");
    MLIBSZHASH *pHash = MLIBCSzHashAlloc(512);
    ASSERT_NE(nullptr, pHash);
    ASSERT_GE(MLIBCSzHashSetValue(&pHash, "%REASON%", "left"), 0);
    SendNotification("HUBClientConnectFailed", &pHash);

    EXPECT_STREQ("hub.example.test", MLIBCSzHashGetValue(pHash, "%HUB_SERVER%"));
    EXPECT_STREQ("left", MLIBCSzHashGetValue(pHash, "%REASON%"));
    MLIBCSzHashFree(pHash);
    std::vector<Json::Value> sent = SentNotifications();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Placeholders({{"%HUB_SERVER%", "hub.example.test"}, {"%REASON%", "left"}}), sent[0]["placeholders"]);
}

// Without a server name to read, the placeholder is "Unknown".
struct UnknownCase {
    const char *szName;
    bool blCredential;
    const char *szFault;  // "" for none
};

void PrintTo(const UnknownCase &c, std::ostream *pOut) { *pOut << c.szName; }

class UnknownServerTest : public boxtest::BoxTest, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(UnknownServerTest, ThePlaceholderIsUnknown)
{
    const UnknownCase &c = GetParam();
    if (c.blCredential) {
        StoreHubRecord("hub.example.test");
    }
    // Set after the record is stored, so that the fault is met by SendNotification and not by the
    // preparation.
    if (c.szFault[0] != '\0') {
        Fault(c.szFault);
    }
    SendNotification("HUBClientConnectFailed", nullptr);
    std::vector<Json::Value> sent = SentNotifications();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Placeholders({{"%HUB_SERVER%", "Unknown"}}), sent[0]["placeholders"]);
    EXPECT_EQ("Cannot connect to the HUB server Unknown.", sent[0]["text"].asString());
}

// Two ways to the same result: no record at all, and a record that is there but whose host getter
// fails.
INSTANTIATE_TEST_SUITE_P(Boxes, UnknownServerTest,
                         ::testing::Values(UnknownCase{"NoCredential", false, ""},
                                           UnknownCase{"HostNotReadable", true, "MEROCredItemGetHost"}),
                         [](const ::testing::TestParamInfo<UnknownCase> &info) {
                             return std::string(info.param.szName);
                         });

// Without a hash there is nothing to carry the server name, and the notification is given up. A
// value that cannot be set, in the next test, is treated more mildly.
TEST_F(NotificationTest, AHashThatCannotBeAllocatedSendsNothing)
{
    StoreHubRecord("hub.example.test");
    Fault("MLIBCSzHashAlloc");
    SendNotification("HUBClientConnectFailed", nullptr);
    EXPECT_TRUE(HasUnitLine("Failed to MLIBCSzHashAlloc[0x0F00 MLIBCSzHashAlloc:0]")) << AllMessages();
    EXPECT_TRUE(SentNotifications().empty());
}

TEST_F(NotificationTest, APlaceholderThatCannotBeSetIsLoggedAndTheNotificationStillSent)
{
    StoreHubRecord("hub.example.test");
    Fault("MLIBCSzHashSetValue");
    SendNotification("HUBClientConnectFailed", nullptr);
    EXPECT_TRUE(HasUnitLine("Failed to MLIBCSzHashSetValue[0x0F00 MLIBCSzHashSetValue:0]"))
        << AllMessages();
    std::vector<Json::Value> sent = SentNotifications();
    ASSERT_EQ(1u, sent.size());
    // The hash exists but stayed empty, so the service has nothing to fill in and the text keeps
    // %HUB_SERVER% literally.
    EXPECT_TRUE(sent[0]["placeholders"].empty());
    EXPECT_EQ("Cannot connect to the HUB server %HUB_SERVER%.", sent[0]["text"].asString());
}

TEST_F(NotificationTest, ANullTagIsRefused)
{
    SendNotification(nullptr, nullptr);
    // The logged message quotes the failed condition and its value, so rewording the check in
    // SendNotification changes this text too.
    EXPECT_TRUE(HasUnitLine("Invaild Argument (nullptr != szTag)=[0]\n")) << AllMessages();
    EXPECT_TRUE(SentNotifications().empty());
}

}  // namespace
