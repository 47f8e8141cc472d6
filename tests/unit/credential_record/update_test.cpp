// Updating the server credential: fields, extra information, token, bad
// requests and failing host calls.
#include "credential_fixture.h"
#include "util/json_text.h"

namespace credtest {
namespace {

// The keys are sorted and there is no white space, the same layout the update writes, so the text
// can be compared directly. The member "other" shows whether a new serial number leaves its
// neighbours alone.
const char *const SZ_STORED_EXTRA = "{\"other\":\"kept\",\"sn\":\"SN-1\"}";

class CredUpdateTest : public CredentialTest {
protected:
    void SetUp() override
    {
        CredentialTest::SetUp();
        m_lId = AddPair("MERO.HUB", "hub.example.test", 5001, SZ_STORED_EXTRA, "token-1", "csrf-1");
        ASSERT_GE(m_lId, 0);
    }

    // Rereads the store at each call. With no record it returns a default one, so the comparisons
    // fail instead of reading past an empty vector.
    StoredRecord Hub()
    {
        std::vector<StoredRecord> records = RecordsOf("MERO.HUB");
        return records.empty() ? StoredRecord() : records[0];
    }

    // Compares host, protocol, port, extra info and access token with what SetUp stored; owner,
    // times and CSRF token are not looked at.
    void ExpectUnchanged()
    {
        StoredRecord rec = Hub();
        EXPECT_EQ("hub.example.test", rec.strHost);
        EXPECT_EQ("https", rec.strProtocol);
        EXPECT_EQ(5001, rec.lPort);
        EXPECT_EQ(SZ_STORED_EXTRA, rec.strExtraInfo);
        EXPECT_EQ("token-1", SessionOf(m_lId).strAccessToken);
    }

    int64_t m_lId = -1;
};

// Apart from "application", which selects the record, the values differ from the stored pair:
// https to http, port 5001 to 5000, SN-1 to SN-2, token-1 to token-2. A field that was not written
// therefore shows up.
Json::Value FullUpdate()
{
    Json::Value jsReq;
    jsReq["application"] = "MERO.HUB";
    jsReq["protocol"] = "http";
    jsReq["host"] = "new.example.test";
    jsReq["port"] = 5000;
    jsReq["sn"] = "SN-2";
    jsReq["access_token"] = "token-2";
    return jsReq;
}

TEST_F(CredUpdateTest, ChangesTheGivenFieldsAndKeepsTheRest)
{
    Json::Value jsReq = FullUpdate();
    ASSERT_TRUE(MEROHUBClientUpdateServerCredential(jsReq));
    EXPECT_EQ(FullUpdate(), jsReq);  // the request is only read

    StoredRecord rec = Hub();
    // The same ID shows that the record was updated in place and not replaced by a new one.
    EXPECT_EQ(m_lId, rec.lId);
    EXPECT_EQ("MERO.HUB", rec.strApplication);
    EXPECT_EQ("http", rec.strProtocol);
    EXPECT_EQ("new.example.test", rec.strHost);
    EXPECT_EQ(5000, rec.lPort);
    EXPECT_EQ("{\"other\":\"kept\",\"sn\":\"SN-2\"}", rec.strExtraInfo);
    EXPECT_EQ(1024, rec.lOwner);
    EXPECT_EQ(1000, rec.lCreateTime);
    EXPECT_EQ(2000, rec.lModifyTime);
    StoredSession sess = SessionOf(m_lId);
    EXPECT_EQ("token-2", sess.strAccessToken);
    EXPECT_EQ("csrf-1", sess.strCsrfToken);
    EXPECT_FALSE(UnitLogged()) << AllMessages();
}

// The request has no "sn", yet the extra info is parsed and written again: the white space goes
// and the keys are sorted, so "sn" before "other" becomes {"other":[1,2],"sn":"SN-9"}. The content
// stays the same, the text does not.
TEST_F(CredUpdateTest, OnlyApplicationRewritesTheExtraInfoUnchanged)
{
    // A second pair whose extra info is written in another JSON layout.
    const int64_t lCenter = AddPair("MERO.NotificationCenter", "center.example.test", 5001,
                                    "{ \"sn\" : \"SN-9\",\n  \"other\" : [1, 2] }", "token-c");
    ASSERT_GE(lCenter, 0);
    Json::Value jsReq;
    jsReq["application"] = "MERO.NotificationCenter";
    ASSERT_TRUE(MEROHUBClientUpdateServerCredential(jsReq));

    std::vector<StoredRecord> records = RecordsOf("MERO.NotificationCenter");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("{\"other\":[1,2],\"sn\":\"SN-9\"}", records[0].strExtraInfo);
    EXPECT_EQ("center.example.test", records[0].strHost);
    EXPECT_EQ("token-c", SessionOf(lCenter).strAccessToken);
    ExpectUnchanged();  // the HUB pair is another application's
}

// An array has no place for an "sn" member, so the serial number is dropped while the host is
// still updated and the call succeeds.
TEST_F(CredUpdateTest, SnOnExtraInfoThatIsNoObjectKeepsTheOldText)
{
    const int64_t lCenter = AddPair("MERO.NotificationCenter", "center.example.test", 5001, "[\"old\"]");
    ASSERT_GE(lCenter, 0);
    Json::Value jsReq;
    jsReq["application"] = "MERO.NotificationCenter";
    jsReq["sn"] = "SN-2";
    jsReq["host"] = "moved.example.test";
    ASSERT_TRUE(MEROHUBClientUpdateServerCredential(jsReq));
    std::vector<StoredRecord> records = RecordsOf("MERO.NotificationCenter");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("[\"old\"]", records[0].strExtraInfo);
    EXPECT_EQ("moved.example.test", records[0].strHost);
}

// The request is otherwise complete, so it passes the parameter check and fails at the lookup.
TEST_F(CredUpdateTest, AnApplicationWithoutRecordIsNotFound)
{
    Json::Value jsReq = FullUpdate();
    jsReq["application"] = "MERO.Other";
    EXPECT_FALSE(MEROHUBClientUpdateServerCredential(jsReq));
    EXPECT_TRUE(HasUnitLine("cannot find hub server info")) << AllMessages();
    ExpectUnchanged();
}

// Three kinds of case share this type. A null szMember makes jsValue the whole request; blRemove
// takes the member out and ignores jsValue; otherwise jsValue replaces the member.
struct BadUpdateCase {
    const char *szName;
    const char *szMember;  // member changed, or removed when jsValue is absent
    bool blRemove;
    Json::Value jsValue;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const BadUpdateCase &c, std::ostream *pOut) { *pOut << c.szName; }

class CredUpdateBadRequestTest : public CredUpdateTest, public ::testing::WithParamInterface<BadUpdateCase> {};

TEST_P(CredUpdateBadRequestTest, FailsWithBadParametersAndChangesNothing)
{
    const BadUpdateCase &c = GetParam();
    Json::Value jsReq = FullUpdate();
    if (c.szMember == nullptr) {
        jsReq = c.jsValue;
    } else if (c.blRemove) {
        jsReq.removeMember(c.szMember);
    } else {
        jsReq[c.szMember] = c.jsValue;
    }
    // Starting from true, a call that throws also fails the check below instead of passing by the
    // initial value.
    bool blResult = true;
    EXPECT_NO_THROW(blResult = MEROHUBClientUpdateServerCredential(jsReq));
    EXPECT_FALSE(blResult);
    EXPECT_TRUE(HasUnitLine("Bad parameters")) << AllMessages();
    ExpectUnchanged();
}

// "NoApplication" lacks the member, while "ApplicationNull" has it with a null value. The NUL
// cases give std::string an explicit length, because a plain literal would end at the zero byte:
// six characters keep the whole token, where a C string would be just "tok".
INSTANTIATE_TEST_SUITE_P(
    Requests, CredUpdateBadRequestTest,
    ::testing::Values(BadUpdateCase{"NoApplication", "application", true, Json::Value()},
                      BadUpdateCase{"ApplicationNumber", "application", false, Json::Value(7)},
                      BadUpdateCase{"ApplicationNull", "application", false, Json::Value()},
                      BadUpdateCase{"ProtocolNumber", "protocol", false, Json::Value(80)},
                      BadUpdateCase{"HostBool", "host", false, Json::Value(false)},
                      BadUpdateCase{"PortText", "port", false, Json::Value("5000")},
                      BadUpdateCase{"PortFraction", "port", false, Json::Value(5000.5)},
                      BadUpdateCase{"AccessTokenObject", "access_token", false, Json::Value(Json::objectValue)},
                      BadUpdateCase{"TokenWithNul", "access_token", false, Json::Value(std::string("tok\0en", 6))},
                      BadUpdateCase{"ProtocolWithNul", "protocol", false, Json::Value(std::string("http\0s", 6))},
                      BadUpdateCase{"SerialWithNul", "sn", false, Json::Value(std::string("SN-1\0-2", 7))},
                      BadUpdateCase{"NotAnObject", nullptr, false, Json::Value(Json::arrayValue)},
                      BadUpdateCase{"Null", nullptr, false, Json::Value()}),
    [](const ::testing::TestParamInfo<BadUpdateCase> &info) { return std::string(info.param.szName); });

// A failing host call: the result, its line ("" for none), and what was stored.
struct UpdateFaultCase {
    const char *szCall;
    bool blResult;
    const char *szLine;
    bool blRecordSaved;
};

void PrintTo(const UpdateFaultCase &c, std::ostream *pOut) { *pOut << c.szCall; }

class CredUpdateFaultTest : public CredUpdateTest, public ::testing::WithParamInterface<UpdateFaultCase> {};

TEST_P(CredUpdateFaultTest, EndsAsItShould)
{
    const UpdateFaultCase &c = GetParam();
    Json::Value jsReq = FullUpdate();
    Fault(c.szCall);
    EXPECT_EQ(c.blResult, MEROHUBClientUpdateServerCredential(jsReq));
    // Hub and SessionOf use the same host calls, among them MEROCredListGet and MEROCredSessLoad,
    // so the fault must be cleared before the store is read back.
    MHostFaultClear();
    if (c.szLine[0] == '\0') {
        EXPECT_FALSE(UnitLogged()) << AllMessages();
    } else {
        EXPECT_TRUE(HasUnitLine(c.szLine)) << AllMessages();
    }
    if (!c.blRecordSaved) {
        ExpectUnchanged();
        return;
    }
    // The record is saved before the session: it stays, the old token too.
    EXPECT_EQ("new.example.test", Hub().strHost);
    EXPECT_EQ("token-1", SessionOf(m_lId).strAccessToken);
}

// The call name doubles as the test name, so it has to be unique and made of letters, digits or
// underscores; a name with "::" would not do. Only the last case has a saved record, since
// MEROCredSessSave comes after MEROCredSave.
INSTANTIATE_TEST_SUITE_P(
    HostCalls, CredUpdateFaultTest,
    ::testing::Values(UpdateFaultCase{"MEROCredListGet", false, "cannot find hub server info", false},
                      UpdateFaultCase{"MEROCredItemSetProtocol", false, "", false},
                      UpdateFaultCase{"MEROCredItemSetHost", false, "", false},
                      UpdateFaultCase{"MEROCredItemSetPort", false, "", false},
                      UpdateFaultCase{"MEROCredItemSetApplication", false, "", false},
                      UpdateFaultCase{"MEROCredItemSetExtraInfo", false, "", false},
                      UpdateFaultCase{"MEROCredItemGetID", false, "Get CredId fail", false},
                      UpdateFaultCase{"MEROCredSessAlloc", false, "", false},
                      UpdateFaultCase{"MEROCredSessLoad", false, "", false},
                      UpdateFaultCase{"MEROCredSessItemSetAccessToken", false, "", false},
                      UpdateFaultCase{"MEROCredSave", false, "", false},
                      UpdateFaultCase{"MEROCredSessSave", false, "", true}),
    [](const ::testing::TestParamInfo<UpdateFaultCase> &info) { return std::string(info.param.szCall); });

// A failed read of the extra info does not end the update: SN-2 is not stored and the old text
// remains, while host and token are saved. Hub reads through the same getter, so the check relies
// on the fault having been used up by the update.
TEST_F(CredUpdateTest, ExtraInfoThatCannotBeReadIsLeftAlone)
{
    Json::Value jsReq = FullUpdate();
    Fault("MEROCredItemGetExtraInfo");
    ASSERT_TRUE(MEROHUBClientUpdateServerCredential(jsReq));
    StoredRecord rec = Hub();
    EXPECT_EQ(SZ_STORED_EXTRA, rec.strExtraInfo);
    EXPECT_EQ("new.example.test", rec.strHost);
    EXPECT_EQ("token-2", SessionOf(m_lId).strAccessToken);
}

}  // namespace
}  // namespace credtest
