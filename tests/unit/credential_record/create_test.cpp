// Creating the server credential: what is stored, bad requests, and every
// failing host call with its line.
#include <time.h>

#include "credential_fixture.h"
#include "util/json_text.h"

namespace credtest {
namespace {

using CredCreateTest = CredentialTest;

// Walks the whole success path. The request goes in through the client call, then the record is
// found by application and the session by that record's ID, so the test fails if either half is
// missing or the two are not linked.
TEST_F(CredCreateTest, StoresRecordAndSessionFromTheRequest)
{
    // time() counts whole seconds, so the second is read on both sides of the call and the stored
    // times are checked as a range. All the values can be equal when the call ends within one
    // second, which is why the bounds below are inclusive.
    const int64_t lBefore = time(nullptr);
    ASSERT_TRUE(MEROHUBClientCreateServerCredential(CreateRequest()));
    const int64_t lAfter = time(nullptr);

    std::vector<StoredRecord> records = RecordsOf("MERO.HUB");
    ASSERT_EQ(1u, records.size());
    const StoredRecord &rec = records[0];
    EXPECT_EQ("hub.example.test", rec.strHost);
    EXPECT_EQ(5001, rec.lPort);
    EXPECT_EQ("https", rec.strProtocol);
    EXPECT_EQ(1024, rec.lOwner);
    EXPECT_GE(rec.lCreateTime, lBefore);
    EXPECT_LE(rec.lCreateTime, lAfter);
    EXPECT_GE(rec.lModifyTime, rec.lCreateTime);
    EXPECT_LE(rec.lModifyTime, lAfter);
    // The stored text is parsed and compared as a value, so member order and spacing in the text
    // do not matter. "other" has to survive along with "sn", because the whole extra_info object
    // is compared.
    Json::Value jsExtra;
    ASSERT_TRUE(hubjson::FromString(rec.strExtraInfo, jsExtra)) << rec.strExtraInfo;
    EXPECT_EQ(CreateRequest()["extra_info"], jsExtra);

    StoredSession sess = SessionOf(rec.lId);
    ASSERT_TRUE(sess.blFound);
    EXPECT_EQ("token-1", sess.strAccessToken);
    EXPECT_FALSE(UnitLogged()) << AllMessages();
}

TEST_F(CredCreateTest, WithoutExtraInfoStoresNullAndSucceeds)
{
    Json::Value jsReq = CreateRequest();
    jsReq.removeMember("extra_info");
    ASSERT_TRUE(MEROHUBClientCreateServerCredential(jsReq));
    std::vector<StoredRecord> records = RecordsOf("MERO.HUB");
    ASSERT_EQ(1u, records.size());
    // The column holds the four letters of a JSON null, not an empty string. Code that reads it
    // back has to cope with text that parses but is no object.
    EXPECT_EQ("null", records[0].strExtraInfo);
    EXPECT_EQ("token-1", SessionOf(records[0].lId).strAccessToken);
}

// Extra information nested deeper than the JSON reader goes is stored as it
// is; reading it back it is text that does not parse: the reads succeed
// without "sn" and the update leaves it alone.
TEST_F(CredCreateTest, ExtraInfoNestedTooDeepIsStoredAndReadLikeTextThatIsNoJson)
{
    // The loop wraps the first empty array 1200 times, which gives 1201 levels. Each round puts
    // the value so far into a new outer array, and swap then makes that array the current one
    // without another deep copy.
    Json::Value jsReq = CreateRequest();
    Json::Value jsDeep(Json::arrayValue);
    for (int i = 0; i < 1200; ++i) {
        Json::Value jsOuter(Json::arrayValue);
        jsOuter.append(jsDeep);
        jsDeep.swap(jsOuter);
    }
    jsReq["extra_info"] = jsDeep;
    ASSERT_TRUE(MEROHUBClientCreateServerCredential(jsReq)) << AllMessages();
    const std::string strStored = RecordsOf("MERO.HUB").at(0).strExtraInfo;
    // Each level holds only the next one and the innermost is empty, so the text is 1201 opening
    // brackets followed by 1201 closing ones. Comparing the exact string also fixes that the
    // writer adds no spaces or final newline.
    EXPECT_EQ(std::string(1201, '[') + std::string(1201, ']'), strStored);

    Json::Value jsOut;
    ASSERT_TRUE(MEROHUBClientGetServerCredential(jsOut)) << AllMessages();
    EXPECT_FALSE(jsOut.isMember("sn"));
    EXPECT_EQ("hub.example.test", jsOut["host"].asString());
    // Members left by the first read could otherwise satisfy the checks on the second.
    jsOut.clear();
    ASSERT_TRUE(MEROHUBClientGetServerCredentialWithToken(jsOut)) << AllMessages();
    EXPECT_EQ("token-1", jsOut["access_token"].asString());

    // The update brings a new "sn" although the stored text cannot be parsed to take it. The extra
    // information must then stay byte for byte the same while the new host is still saved, so the
    // unreadable text does not stop the rest of the update.
    Json::Value jsUpdate;
    jsUpdate["application"] = "MERO.HUB";
    jsUpdate["sn"] = "SN-2";
    jsUpdate["host"] = "moved.example.test";
    ASSERT_TRUE(MEROHUBClientUpdateServerCredential(jsUpdate)) << AllMessages();
    EXPECT_EQ(strStored, RecordsOf("MERO.HUB").at(0).strExtraInfo);
    EXPECT_EQ("moved.example.test", RecordsOf("MERO.HUB").at(0).strHost);
}

TEST_F(CredCreateTest, CreatingTwiceAddsASecondRecordAndTheFirstStaysInUse)
{
    ASSERT_TRUE(MEROHUBClientCreateServerCredential(CreateRequest()));
    Json::Value jsSecond = CreateRequest();
    // Host and serial number both differ from the first request, so each later value shows which
    // of the two records it came from. The application stays the same, which is what makes the
    // records compete.
    jsSecond["host"] = "second.example.test";
    jsSecond["extra_info"]["sn"] = "SN-2";
    ASSERT_TRUE(MEROHUBClientCreateServerCredential(jsSecond));
    ASSERT_EQ(2u, RecordsOf("MERO.HUB").size());

    Json::Value jsOut;
    ASSERT_TRUE(MEROHUBClientGetServerCredential(jsOut));
    EXPECT_EQ("hub.example.test", jsOut["host"].asString());
    EXPECT_EQ("SN-1", jsOut["sn"].asString());
    jsOut.clear();
    ASSERT_TRUE(MEROHUBClientGetServerCredentialWithToken(jsOut));
    EXPECT_EQ("hub.example.test", jsOut["host"].asString());

    Json::Value jsUpdate;
    jsUpdate["application"] = "MERO.HUB";
    jsUpdate["host"] = "updated.example.test";
    ASSERT_TRUE(MEROHUBClientUpdateServerCredential(jsUpdate));
    // Index 0 is taken to be the record created first. The update must change that one only, the
    // same record both reads returned, and leave the second host as it was.
    std::vector<StoredRecord> records = RecordsOf("MERO.HUB");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("updated.example.test", records[0].strHost);
    EXPECT_EQ("second.example.test", records[1].strHost);
}

struct BadRequestCase {
    const char *szName;
    // A function rather than a finished value, so the request is built when the test body runs and
    // not while the parameters are being registered. Lambdas without captures convert to this
    // pointer type.
    Json::Value (*fnRequest)();
};

// GoogleTest finds this through the namespace of the struct, so it has to stay beside it. Without
// it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const BadRequestCase &c, std::ostream *pOut) { *pOut << c.szName; }

// Starts from the complete request, so the removed member is the only thing wrong and the refusal
// can be put down to it.
Json::Value Without(const char *szMember)
{
    Json::Value jsReq = CreateRequest();
    jsReq.removeMember(szMember);
    return jsReq;
}

// Replaces the member if the full request already has it. As with a removed member, everything
// else stays valid.
Json::Value With(const char *szMember, const Json::Value &jsValue)
{
    Json::Value jsReq = CreateRequest();
    jsReq[szMember] = jsValue;
    return jsReq;
}

class CredCreateBadRequestTest : public CredentialTest, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(CredCreateBadRequestTest, FailsWithBadParametersAndStoresNothing)
{
    const Json::Value jsReq = GetParam().fnRequest();
    // Starts as true so that an exception, which would skip the assignment, also fails the check
    // for false below.
    bool blResult = true;
    EXPECT_NO_THROW(blResult = MEROHUBClientCreateServerCredential(jsReq));
    EXPECT_FALSE(blResult);
    EXPECT_TRUE(HasUnitLine("Bad parameters")) << AllMessages();
    EXPECT_TRUE(RecordsOf("MERO.HUB").empty());
}

// The cases cover missing members, wrong types, embedded NULs and requests that are no object at
// all. "PortText" holds only digits and is still refused, so a port is not converted from text.
// The NUL cases pass explicit lengths: "hub.test", the NUL and ".evil" make 8 + 1 + 5 = 14,
// whereas a plain C string would end after 8 and look valid. The names become part of the test
// names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Requests, CredCreateBadRequestTest,
    ::testing::Values(
        BadRequestCase{"NoProtocol", [] { return Without("protocol"); }},
        BadRequestCase{"NoHost", [] { return Without("host"); }},
        BadRequestCase{"NoPort", [] { return Without("port"); }},
        BadRequestCase{"NoApplication", [] { return Without("application"); }},
        BadRequestCase{"NoAccessToken", [] { return Without("access_token"); }},
        BadRequestCase{"ProtocolNumber", [] { return With("protocol", 443); }},
        BadRequestCase{"HostNull", [] { return With("host", Json::Value()); }},
        BadRequestCase{"ApplicationArray", [] { return With("application", Json::Value(Json::arrayValue)); }},
        BadRequestCase{"AccessTokenBool", [] { return With("access_token", true); }},
        BadRequestCase{"PortText", [] { return With("port", "5001"); }},
        BadRequestCase{"PortFraction", [] { return With("port", 50.5); }},
        BadRequestCase{"PortObject", [] { return With("port", Json::Value(Json::objectValue)); }},
        // A text cut at an embedded NUL would store a shortened token or host.
        BadRequestCase{"TokenWithNul", [] { return With("access_token", Json::Value(std::string("tok\0en", 6))); }},
        BadRequestCase{"HostWithNul", [] { return With("host", Json::Value(std::string("hub.test\0.evil", 14))); }},
        // The serial number reaches the plugins as a C string.
        BadRequestCase{"SerialWithNul",
                       [] {
                           // This object replaces the whole extra_info, leaving "sn" as its only
                           // member. The length 7 counts "SN-1", the NUL and "-2"; without it the
                           // string would stop at "SN-1" and the request would be a good one.
                           Json::Value jsExtra(Json::objectValue);
                           jsExtra["sn"] = std::string("SN-1\0-2", 7);
                           return With("extra_info", jsExtra);
                       }},
        BadRequestCase{"NotAnObject", [] { return Json::Value(Json::arrayValue); }},
        BadRequestCase{"Text", [] { return Json::Value("protocol"); }},
        BadRequestCase{"Null", [] { return Json::Value(); }}),
    [](const ::testing::TestParamInfo<BadRequestCase> &info) { return std::string(info.param.szName); });

// One failing host call: its line, and whether the record stays stored.
struct CreateFaultCase {
    // Serves both as the call to make fail and as the test's name, so each call can appear only
    // once in the table.
    const char *szCall;
    const char *szLine;
    bool blRecordStored;
};

void PrintTo(const CreateFaultCase &c, std::ostream *pOut) { *pOut << c.szCall; }

class CredCreateFaultTest : public CredentialTest, public ::testing::WithParamInterface<CreateFaultCase> {};

TEST_P(CredCreateFaultTest, FailsWithItsLine)
{
    const CreateFaultCase &c = GetParam();
    Fault(c.szCall);
    EXPECT_FALSE(MEROHUBClientCreateServerCredential(CreateRequest()));
    EXPECT_TRUE(HasUnitLine(c.szLine)) << AllMessages();
    // Cleared before the store is inspected, so that the lookups below run with no fault set.
    MHostFaultClear();

    std::vector<StoredRecord> records = RecordsOf("MERO.HUB");
    if (!c.blRecordStored) {
        EXPECT_TRUE(records.empty());
        // Without a record there is no ID by which a session could be looked up.
        return;
    }
    // Nothing saved is undone; the record has no session.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("hub.example.test", records[0].strHost);
    EXPECT_FALSE(SessionOf(records[0].lId).blFound);
}

// The rows fall into two groups around MEROCredSave. A failure up to and including the save gives
// one common line and leaves no record; a failure after it leaves the record without a session.
// For example, when MEROCredItemGetID fails the record is already saved, so the line is "Get
// CredId fail" and one record remains. A new host call belongs in the group that matches its place
// before or after the save.
INSTANTIATE_TEST_SUITE_P(
    HostCalls, CredCreateFaultTest,
    ::testing::Values(CreateFaultCase{"MEROCredAlloc", "Save Cred Item fail", false},
                      CreateFaultCase{"MEROCredItemSetCreateTime", "Save Cred Item fail", false},
                      CreateFaultCase{"MEROCredItemSetModifyTime", "Save Cred Item fail", false},
                      CreateFaultCase{"MEROCredItemSetOwner", "Save Cred Item fail", false},
                      CreateFaultCase{"MEROCredItemSetPort", "Save Cred Item fail", false},
                      CreateFaultCase{"MEROCredItemSetHost", "Save Cred Item fail", false},
                      CreateFaultCase{"MEROCredItemSetProtocol", "Save Cred Item fail", false},
                      CreateFaultCase{"MEROCredItemSetApplication", "Save Cred Item fail", false},
                      CreateFaultCase{"MEROCredItemSetExtraInfo", "Save Cred Item fail", false},
                      CreateFaultCase{"MEROCredSave", "Save Cred Item fail", false},
                      CreateFaultCase{"MEROCredItemGetID", "Get CredId fail", true},
                      CreateFaultCase{"MEROCredSessAlloc", "Save CredSess Item fail", true},
                      CreateFaultCase{"MEROCredSessItemSetID", "Save CredSess Item fail", true},
                      CreateFaultCase{"MEROCredSessItemSetAccessToken", "Save CredSess Item fail", true},
                      CreateFaultCase{"MEROCredSessSave", "Save CredSess Item fail", true}),
    [](const ::testing::TestParamInfo<CreateFaultCase> &info) { return std::string(info.param.szCall); });

}  // namespace
}  // namespace credtest
