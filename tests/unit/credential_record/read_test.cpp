// Reading the server credential, without and with its tokens.
#include <unistd.h>

#include "credential_fixture.h"

namespace credtest {
namespace {

using CredReadTest = CredentialTest;

TEST_F(CredReadTest, WithoutTokensGivesServerFieldsAndLeavesOtherMembers)
{
    // Tokens and an additional extra_info member are stored on purpose, so that the comparison
    // below would show them if this read gave them out.
    ASSERT_GE(AddPair("MERO.HUB", "hub.example.test", 5001, "{\"sn\":\"SN-7\",\"other\":1}", "secret", "csrf"), 0);
    Json::Value jsOut;
    jsOut["caller"] = "kept";
    ASSERT_TRUE(MEROHUBClientGetServerCredential(jsOut));

    Json::Value jsExpected;
    jsExpected["caller"] = "kept";
    jsExpected["host"] = "hub.example.test";
    jsExpected["port"] = 5001;
    jsExpected["protocol"] = "https";
    jsExpected["sn"] = "SN-7";
    jsExpected["connect_status"] = "connected";
    // The whole object is compared, so an unexpected member fails the test as well as a missing
    // one. That covers the tokens, the application and "other", none of which belong in this
    // result.
    EXPECT_EQ(jsExpected, jsOut) << jsOut.toStyledString();
    EXPECT_TRUE(jsOut["port"].isInt());
    EXPECT_FALSE(UnitLogged()) << AllMessages();
}

// Extra information that gives no "sn", and the connection marker.
struct ExtraInfoCase {
    const char *szName;
    // Put into the record exactly as written, so it can be text that creating a credential would
    // not produce.
    const char *szExtraInfo;
    bool blMarker;
    const char *szStatus;
};

void PrintTo(const ExtraInfoCase &c, std::ostream *pOut) { *pOut << c.szName; }

class CredReadExtraInfoTest : public CredentialTest, public ::testing::WithParamInterface<ExtraInfoCase> {};

TEST_P(CredReadExtraInfoTest, SucceedsWithoutSn)
{
    const ExtraInfoCase &c = GetParam();
    ASSERT_GE(AddPair("MERO.HUB", "hub.example.test", 5001, c.szExtraInfo), 0);
    // The marker is independent of the extra information. Combining the two in one table shows
    // that text without a usable "sn" does not keep connect_status from being set.
    if (c.blMarker) {
        boxtest::WriteFile(SZ_MARKER, "");
    }
    Json::Value jsOut;
    ASSERT_TRUE(MEROHUBClientGetServerCredential(jsOut));
    EXPECT_FALSE(jsOut.isMember("sn")) << jsOut.toStyledString();
    EXPECT_EQ("hub.example.test", jsOut["host"].asString());
    EXPECT_EQ(c.szStatus, jsOut["connect_status"].asString());
}

// The array and the plain text both contain the word sn, but as a value and not as a member name.
// JsonCpp throws when a member is looked up by name in either, so the read has to check for an
// object first. "ObjectWithoutSn" passes that check and still must not produce an "sn" member.
INSTANTIATE_TEST_SUITE_P(Records, CredReadExtraInfoTest,
                         ::testing::Values(ExtraInfoCase{"NotJsonMarkerPresent", "not json {", true, "fail"},
                                           ExtraInfoCase{"ArrayMarkerPresent", "[\"sn\"]", true, "fail"},
                                           ExtraInfoCase{"TextNoMarker", "\"sn\"", false, "connected"},
                                           ExtraInfoCase{"ObjectWithoutSn", "{\"id\":3}", false, "connected"},
                                           ExtraInfoCase{"Empty", "", false, "connected"}),
                         [](const ::testing::TestParamInfo<ExtraInfoCase> &info) {
                             return std::string(info.param.szName);
                         });

TEST_F(CredReadTest, ConnectStatusFollowsTheMarkerFile)
{
    ASSERT_GE(AddPair("MERO.HUB", "hub.example.test", 5001), 0);
    // The same output is used for all three reads without clearing, so each read has to overwrite
    // the connect_status of the one before: "connected", "fail", then "connected" again.
    Json::Value jsOut;
    ASSERT_TRUE(MEROHUBClientGetServerCredential(jsOut));
    EXPECT_EQ("connected", jsOut["connect_status"].asString());
    boxtest::WriteFile(SZ_MARKER, "");
    ASSERT_TRUE(MEROHUBClientGetServerCredential(jsOut));
    EXPECT_EQ("fail", jsOut["connect_status"].asString());
    // Removing the file must show in the very next read, so the status cannot be remembered from
    // an earlier call.
    unlink(SZ_MARKER);
    ASSERT_TRUE(MEROHUBClientGetServerCredential(jsOut));
    EXPECT_EQ("connected", jsOut["connect_status"].asString());
}

TEST_F(CredReadTest, WithTokensGivesTokensAndNoConnectStatus)
{
    // With the marker present, a read that looked at it would report "fail". The exact comparison
    // below then proves that this read sets no connect_status at all.
    boxtest::WriteFile(SZ_MARKER, "");
    ASSERT_GE(AddPair("MERO.HUB", "hub.example.test", 443, "{\"sn\":\"SN-7\"}", "secret", "csrf-1"), 0);
    Json::Value jsOut;
    ASSERT_TRUE(MEROHUBClientGetServerCredentialWithToken(jsOut));

    Json::Value jsExpected;
    // Unlike the read without tokens, this one also gives the application.
    jsExpected["application"] = "MERO.HUB";
    jsExpected["host"] = "hub.example.test";
    jsExpected["port"] = 443;
    jsExpected["protocol"] = "https";
    jsExpected["sn"] = "SN-7";
    jsExpected["access_token"] = "secret";
    jsExpected["csrf_token"] = "csrf-1";
    EXPECT_EQ(jsExpected, jsOut) << jsOut.toStyledString();
    EXPECT_TRUE(jsOut["port"].isInt());
}

TEST_F(CredReadTest, WithTokensLeavesOutAnEmptyCsrfToken)
{
    ASSERT_GE(AddPair("MERO.HUB", "hub.example.test", 5001, "{}", "secret", ""), 0);
    Json::Value jsOut;
    ASSERT_TRUE(MEROHUBClientGetServerCredentialWithToken(jsOut));
    // The other members are checked too, because leaving out the CSRF token must not end the read
    // early or make it fail.
    EXPECT_EQ("secret", jsOut["access_token"].asString());
    EXPECT_FALSE(jsOut.isMember("csrf_token"));
    EXPECT_EQ(5001, jsOut["port"].asInt());
    EXPECT_TRUE(jsOut["port"].isInt());
}

TEST_F(CredReadTest, OnlyTheHubApplicationIsRead)
{
    // A complete pair is stored, but under another application, so both reads have to report that
    // nothing was found instead of taking whichever record exists.
    ASSERT_GE(AddPair("MERO.NotificationCenter", "center.example.test", 5001), 0);
    Json::Value jsOut;
    EXPECT_FALSE(MEROHUBClientGetServerCredential(jsOut));
    EXPECT_FALSE(MEROHUBClientGetServerCredentialWithToken(jsOut));
    // Each read must log its own line. Looking for just one would already be satisfied by the
    // first call.
    EXPECT_EQ(2, UnitLineCount("cannot find hub server info", 2)) << AllMessages();
}

TEST_F(CredReadTest, OutputThatIsNoObjectIsRefused)
{
    ASSERT_GE(AddPair("MERO.HUB", "hub.example.test", 5001), 0);
    // JsonCpp throws when a named member is set on an array, so both reads have to check the
    // output's type before they write to it.
    Json::Value jsOut(Json::arrayValue);
    bool blResult = true;
    EXPECT_NO_THROW(blResult = MEROHUBClientGetServerCredential(jsOut));
    EXPECT_FALSE(blResult);
    EXPECT_NO_THROW(blResult = MEROHUBClientGetServerCredentialWithToken(jsOut));
    EXPECT_FALSE(blResult);
    // Neither refused call may have added anything to the caller's array.
    EXPECT_TRUE(jsOut.empty());
    // The text has to match the unit's line exactly, including its spelling and the closing
    // newline. The 0 in brackets is the false result of the check that the line quotes.
    EXPECT_EQ(2, UnitLineCount("Invaild Argument (OutFits(jsOut))=[0]\n", 2)) << AllMessages();
}

// Failing host calls of both reads: the result, the line, and the members
// that are then left out.
struct ReadFaultCase {
    const char *szName;
    bool blWithToken;
    const char *szCall;
    // Counts the calls to szCall from 1, which matters where one read makes the same call more
    // than once.
    int iNth;
    bool blResult;
    // The word "session" is a placeholder for a line that contains the record's ID, which is not
    // known until the test has stored the record.
    const char *szLine;        // "" when no line is logged
    const char *szMissing;     // a member left out, "" for none
};

void PrintTo(const ReadFaultCase &c, std::ostream *pOut) { *pOut << c.szName; }

class CredReadFaultTest : public CredentialTest, public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(CredReadFaultTest, EndsAsItShould)
{
    const ReadFaultCase &c = GetParam();
    const int64_t lId = AddPair("MERO.HUB", "hub.example.test", 5001, "{\"sn\":\"SN-7\"}", "secret", "csrf-1");
    ASSERT_GE(lId, 0);
    // Set after the pair is stored, so that the fault meets the read and not the preparation.
    Fault(c.szCall, c.iNth);
    Json::Value jsOut;
    const bool blResult =
        c.blWithToken ? MEROHUBClientGetServerCredentialWithToken(jsOut) : MEROHUBClientGetServerCredential(jsOut);
    EXPECT_EQ(c.blResult, blResult);
    std::string strLine = c.szLine;
    if (strLine == "session") {
        // A record with ID 3, for example, turns the placeholder into "cannot find hub server
        // session[3]".
        strLine = "cannot find hub server session[" + std::to_string(lId) + "]";
    }
    if (strLine.empty()) {
        EXPECT_FALSE(UnitLogged()) << AllMessages();
    } else {
        EXPECT_TRUE(HasUnitLine(strLine)) << AllMessages();
    }
    if (c.szMissing[0] != '\0') {
        EXPECT_FALSE(jsOut.isMember(c.szMissing)) << jsOut.toStyledString();
    }
    if (c.blResult) {
        // Only the member whose getter failed is missing.
        for (const char *szMember : {"host", "port", "protocol", "sn"}) {
            // Both sides are truth values, so one comparison covers presence and absence. When the
            // port getter fails, "port" must be absent and the other three present; when
            // "access_token" is the missing member, all four must be there. The std::string makes
            // this a comparison of text and not of pointers.
            EXPECT_EQ(std::string(szMember) != c.szMissing, jsOut.isMember(szMember)) << szMember;
        }
    }
}

// A failing field getter costs only its own member and the read still succeeds without a line,
// even for the access token. Failing to find the record, get its ID, or allocate or load the
// session makes the read return false with a line. The read with tokens loads a session twice, and
// the rows with 1 and 2 for MEROCredSessLoad show that a failure of either load ends in the same
// line.
INSTANTIATE_TEST_SUITE_P(
    HostCalls, CredReadFaultTest,
    ::testing::Values(
        ReadFaultCase{"ListGet", false, "MEROCredListGet", 1, false, "cannot find hub server info", "host"},
        ReadFaultCase{"GetHost", false, "MEROCredItemGetHost", 1, true, "", "host"},
        ReadFaultCase{"GetPort", false, "MEROCredItemGetPort", 1, true, "", "port"},
        ReadFaultCase{"GetProtocol", false, "MEROCredItemGetProtocol", 1, true, "", "protocol"},
        ReadFaultCase{"GetExtraInfo", false, "MEROCredItemGetExtraInfo", 1, true, "", "sn"},
        ReadFaultCase{"TokenListGet", true, "MEROCredListGet", 1, false, "cannot find hub server info", "host"},
        ReadFaultCase{"TokenGetHost", true, "MEROCredItemGetHost", 1, true, "", "host"},
        ReadFaultCase{"TokenGetExtraInfo", true, "MEROCredItemGetExtraInfo", 1, true, "", "sn"},
        ReadFaultCase{"TokenGetID", true, "MEROCredItemGetID", 1, false, "get cred id fail", "access_token"},
        ReadFaultCase{"TokenSessAlloc", true, "MEROCredSessAlloc", 1, false, "alloc MERO_CRED_SESS fail",
                      "access_token"},
        ReadFaultCase{"TokenDefaultSessLoad", true, "MEROCredSessLoad", 1, false, "session", "access_token"},
        ReadFaultCase{"TokenSessLoad", true, "MEROCredSessLoad", 2, false, "session", "access_token"},
        ReadFaultCase{"TokenGetAccessToken", true, "MEROCredSessItemGetAccessToken", 1, true, "", "access_token"},
        ReadFaultCase{"TokenGetCsrfToken", true, "MEROCredSessItemGetCsrfToken", 1, true, "", "csrf_token"}),
    [](const ::testing::TestParamInfo<ReadFaultCase> &info) { return std::string(info.param.szName); });

TEST_F(CredReadTest, WithTokensFailsForARecordWithoutSession)
{
    // Only a record is added here, with no session beside it. This reaches the missing session
    // through the state of the store, where the table above reaches it through a failing call.
    StoredRecord rec;
    rec.strApplication = "MERO.HUB";
    rec.strHost = "hub.example.test";
    rec.lPort = 5001;
    rec.strProtocol = "https";
    const int64_t lId = AddRecord(rec);
    ASSERT_GE(lId, 0);
    Json::Value jsOut;
    EXPECT_FALSE(MEROHUBClientGetServerCredentialWithToken(jsOut));
    EXPECT_TRUE(HasUnitLine("cannot find hub server session[" + std::to_string(lId) + "]")) << AllMessages();
    // Only the token is required to be absent. Callers should go by the result, since the test
    // does not promise that a failed read leaves the other members unset.
    EXPECT_FALSE(jsOut.isMember("access_token"));
}

}  // namespace
}  // namespace credtest
