// The substitute connection search over the connection settings file.
#include <sys/stat.h>
#include <syslog.h>

#include <optional>
#include <string>

#include "host/mero_cred.h"
#include "merohost_fault.h"
#include "transport/hub_send_webapi_internal.h"
#include "transport_fixture.h"

namespace transporttest {
namespace {

// Each test starts with m_cred loaded from the stored "MERO.HUB" credential, which points at the
// first TLS listener, and a search then tries to move it to another listener. The two IDs are
// taken before any search, so comparing them afterwards shows whether a switch rewrote the
// existing records or made new ones.
class SubstituteSearchTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be checked here. Without this check LoadPair would go on with a simulator or credential
        // that was never set up.
        if (HasFatalFailure()) return;
        LoadPair();
        m_llHubId = MEROCredIDGetByApplication("MERO.HUB");
        m_llNcId = MEROCredIDGetByApplication("MERO.NotificationCenter");
    }
    std::optional<Json::Value> Search()
    {
        Json::Value jsParams;
        jsParams["n"] = 1;
        return FindSubstituteConnection(m_cred, SZ_API, 1, SZ_METHOD, jsParams);
    }
    bool HasErr(const std::string &strText) { return HasLine(LOG_ERR, "hub_send_webapi", strText); }
    // The prefix stops before the reason, so a warning about this candidate counts whatever its
    // cause. A count is used instead of a lookup so that tests can also demand exactly one
    // warning, or none.
    int Warnings(const Json::Value &jsCandidate)
    {
        return CountLinesStartingWith(LOG_WARNING,
                                      "Failed to connect to host with " + Text(jsCandidate) + ", try next one: ");
    }
    // Reads the record back from the store, not from m_cred, so it shows what was really saved.
    // The ASSERT leaves only this helper: when the record is missing, the calling test carries on.
    void ExpectStoredAt(const std::string &strApp, const std::string &strProtocol, int iPort)
    {
        SCOPED_TRACE(strApp);
        const StoredCredential stored = ReadStoredCredential(strApp);
        ASSERT_TRUE(stored.blFound);
        EXPECT_EQ(strApp, stored.strApplication);
        EXPECT_EQ(strProtocol, stored.strProtocol);
        EXPECT_EQ("127.0.0.1", stored.strHost);
        EXPECT_EQ(iPort, stored.llPort);
    }
    // The record in memory names the HUB credential again after a switch.
    void ExpectRecordIsHub()
    {
        // This looks at m_cred and not at the store. The search puts the notification-centre ID
        // and application into this same record to save the second credential, so a missing step
        // back to the HUB values would show here.
        const StoredCredential record = ReadRecord(m_cred.pCred);
        EXPECT_EQ(m_llHubId, record.llId);
        EXPECT_EQ("MERO.HUB", record.strApplication);
    }
    // Only SZ_API is made to fail, so the connection test of a candidate can still pass and the
    // failure falls on the resent request.
    void Garbage()
    {
        Json::Value jsFault;
        jsFault["api"] = SZ_API;
        jsFault["kind"] = "garbage";
        ASSERT_TRUE(Sim().SetFault(jsFault));
    }

    int64_t m_llHubId = -1;
    int64_t m_llNcId = -1;
};

// Settings that give no candidate at all.
TEST_F(SubstituteSearchTest, SettingsWithoutCandidatesGiveNothing)
{
    struct Row {
        const char *szName;
        const char *szContent;  // null: no file
        const char *szError;
        bool blStarted;
    };
    const std::string strPath = SZ_SETTINGS_PATH;
    // The first three rows stop while the file is being opened or parsed, before the "Start
    // testing" line. "[]" and "42" are valid JSON, so the search does start and then ends with the
    // "via all" error because there is no candidate to try.
    const Row rows[] = {
        {"no file", nullptr, "Failed to access server connection settings from [/usr/mero/etc/hubserverconnection.json]",
         false},
        {"not JSON", "[{\"host\":", "Failed to load server connection settings from [/usr/mero/etc/hubserverconnection.json]",
         false},
        {"empty file", "", "Failed to load server connection settings from [/usr/mero/etc/hubserverconnection.json]",
         false},
        {"empty array", "[]", "Failed to connect to host via all substituted connection method", true},
        {"scalar", "42", "Failed to connect to host via all substituted connection method", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        Log().Clear();
        // Removes what the previous row wrote, so that a row with null content really has no file.
        // The result is ignored because there may be nothing to remove.
        unlink(strPath.c_str());
        if (row.szContent) boxtest::WriteFile(strPath, row.szContent);
        EXPECT_FALSE(Search().has_value());
        EXPECT_TRUE(HasErr(row.szError)) << AllMessages();
        EXPECT_EQ(row.blStarted, HasLine(LOG_INFO, "hub_send_webapi", "Start testing substituted connection method"));
        EXPECT_EQ(row.szContent ? row.szContent : "", boxtest::ReadFile(strPath)) << "the file is only read";
    }
    // Requests are not cleared between the rows, so this one check covers them all.
    EXPECT_EQ(0u, RequestsFor(SZ_API).size());
}

TEST_F(SubstituteSearchTest, DeadFirstAndLiveSecondSwitchesBothRecords)
{
    // Closing the listener makes the first candidate dead while the second stays reachable. The
    // search tries candidates in array order, so it has to fail once before it switches.
    ASSERT_TRUE(Sim().CloseListener("https1"));
    const Json::Value jsDead = Candidate("https", Sim().HttpsPort(1));
    const Json::Value jsLive = Candidate("http", Sim().HttpPort(1));
    WriteSettings(Candidates({jsDead, jsLive}));

    std::optional<Json::Value> jsAnswer = Search();
    ASSERT_TRUE(jsAnswer.has_value()) << AllMessages();
    EXPECT_EQ("pong", (*jsAnswer)["data"].asString());

    EXPECT_TRUE(HasLine(LOG_INFO, "hub_send_webapi", "Start testing substituted connection method"));
    EXPECT_TRUE(HasLine(LOG_INFO, "hub_send_webapi", "Trying method: " + Text(jsDead)));
    EXPECT_TRUE(HasErr("Cannot find available Connection[" + Text(jsDead) + "]")) << AllMessages();
    EXPECT_EQ(1, Warnings(jsDead));
    EXPECT_EQ(0, Warnings(jsLive));
    EXPECT_TRUE(HasLine(LOG_INFO, "hub_send_webapi", "Set substituted connection method as default one: " + Text(jsLive)));

    ExpectStoredAt("MERO.HUB", "http", Sim().HttpPort(1));
    ExpectStoredAt("MERO.NotificationCenter", "http", Sim().HttpPort(1));
    // The IDs are still those read in SetUp: the switch changed the two stored records in place.
    EXPECT_EQ(m_llHubId, MEROCredIDGetByApplication("MERO.HUB"));
    EXPECT_EQ(m_llNcId, MEROCredIDGetByApplication("MERO.NotificationCenter"));
    ExpectRecordIsHub();
    // One request in total, and on http1: the search neither sent it through the dead candidate
    // nor repeated it after the answer.
    const Json::Value jsRequests = RequestsFor(SZ_API);
    ASSERT_EQ(1u, jsRequests.size());
    EXPECT_EQ("http1", jsRequests[0]["listener"].asString());
}

// One candidate that fails at each step: its lines, the warning, and the search ends empty.
TEST_F(SubstituteSearchTest, EachFailingStepCostsOnlyThatCandidate)
{
    struct Row {
        const char *szName;
        const char *szFault;     // platform call that fails, or null
        bool blMalformed;        // the element is no candidate
        bool blDead;             // the candidate does not answer
        bool blGarbage;          // the resent request gets no usable answer
        // The malformed and dead rows leave this empty, and their branches below check a fixed
        // error text instead of reading it.
        std::string strMessage;  // logged, then the reason of the warning; empty: the connection test's own
        bool blHubSwitched;      // the HUB record was stored with the candidate
    };
    const Json::Value jsLive = Candidate("https", Sim().HttpsPort(1));
    // Uses a port of its own instead of closing https1, because the later rows need that listener
    // alive for jsLive.
    const Json::Value jsDead = Candidate("https", 1);
    Json::Value jsMalformed;
    jsMalformed["hostname"] = "127.0.0.1";
    // The three field setters share one message, and so do setting the application and saving. The
    // text alone therefore does not tell which call failed; the row name in the trace does.
    const Row rows[] = {
        {"malformed", nullptr, true, false, false, "", false},
        {"dead", nullptr, false, true, false, "", false},
        {"protocol", "MEROCredItemSetProtocol", false, false, false, "Failed to set credential fields[" + Text(jsLive) + "]", false},
        {"host", "MEROCredItemSetHost", false, false, false, "Failed to set credential fields[" + Text(jsLive) + "]", false},
        {"port", "MEROCredItemSetPort", false, false, false, "Failed to set credential fields[" + Text(jsLive) + "]", false},
        {"application", "MEROCredItemSetApplication", false, false, false, "Failed to get credential ID for applicationMERO.HUB", false},
        {"save", "MEROCredSave", false, false, false, "Failed to get credential ID for applicationMERO.HUB", false},
        {"no answer", nullptr, false, false, true, "Failed to get webapi response", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        Log().Clear();
        ASSERT_TRUE(Sim().ClearFaults());
        // The store is put back to https0 for each row, since a row may leave the HUB record
        // switched. LoadPair has to follow, or m_cred would still hold the values of the previous
        // row.
        boxtest::StoreHubCredential("https", "127.0.0.1", Sim().HttpsPort(0), SZ_TOKEN);
        LoadPair();
        const Json::Value &jsElement = row.blMalformed ? jsMalformed : row.blDead ? jsDead : jsLive;
        WriteSettings(Candidates({jsElement}));
        if (row.blGarbage) Garbage();
        // Armed only after the credential is stored and loaded, so the fault strikes inside the
        // search and not in the preparation above.
        if (row.szFault) Fault(row.szFault);

        EXPECT_FALSE(Search().has_value());
        // Cleared straight after the search, so that the checks below and the next row's
        // preparation run with working platform calls.
        MHostFaultClear();

        if (row.blMalformed) {
            EXPECT_TRUE(HasErr("Failed to parse connection candidate from JSON[" + Text(jsElement) + "]")) << AllMessages();
        } else if (row.blDead) {
            EXPECT_TRUE(HasErr("Cannot find available Connection[" + Text(jsElement) + "]")) << AllMessages();
        } else {
            EXPECT_TRUE(HasErr(row.strMessage)) << AllMessages();
            EXPECT_TRUE(HasLine(LOG_WARNING, "hub_send_webapi",
                                "Failed to connect to host with " + Text(jsElement) + ", try next one: " + row.strMessage));
        }
        EXPECT_EQ(1, Warnings(jsElement));
        EXPECT_TRUE(HasErr("Failed to connect to host via all substituted connection method"));

        // Nothing is undone: a candidate that failed after the HUB save stays stored.
        const StoredCredential hub = ReadStoredCredential("MERO.HUB");
        // Only the "no answer" row expects the port of https1: the HUB record is saved before the
        // request is resent, so it is already switched when the answer fails to come. The
        // notification-centre record keeps https0 in all rows, because it is updated only after an
        // answer.
        EXPECT_EQ(row.blHubSwitched ? Sim().HttpsPort(1) : Sim().HttpsPort(0), hub.llPort);
        EXPECT_EQ(Sim().HttpsPort(0), ReadStoredCredential("MERO.NotificationCenter").llPort);
    }
}

// The request was answered through a candidate; only the notification-centre
// record is missing or cannot be set or saved: the answer is returned and the
// request is not sent again through the next candidate.
TEST_F(SubstituteSearchTest, NotificationCenterFailureKeepsTheAnswer)
{
    struct Row {
        const char *szName;
        bool blNoRecord;
        const char *szFault;
        // Counts the uses of szFault from the moment it is armed. Switching the HUB record already
        // uses MEROCredItemSetApplication and MEROCredSave once, so the notification-centre step
        // is use 2 of each. MEROCredItemSetID is first needed for the notification centre, so
        // there it is use 1.
        int nth;
        const char *szMessage;  // "%ID%": the notification-centre ID
        // Works through the counter in ThrowFromCredSave. With 2, the HUB save lowers it to 1 and
        // goes through, and the notification-centre save finds 1 and throws.
        int nThrowingSave;      // this use of MEROCredSave throws (0: none)
    };
    const Row rows[] = {
        {"no record", true, nullptr, 0, "Failed to get credential ID for applicationMERO.NotificationCenter", 0},
        {"ID not set", false, "MEROCredItemSetID", 1,
         "Failed to set credential for application MERO.NotificationCenter with id %ID%", 0},
        {"application not set", false, "MEROCredItemSetApplication", 2,
         "Failed to set credential for application MERO.NotificationCenter with id %ID%", 0},
        {"not saved", false, "MEROCredSave", 2,
         "Failed to save credential for application MERO.NotificationCenter with id %ID%", 0},
        // The record in memory already carries the notification-centre ID when the save throws.
        {"save throws", false, nullptr, 0,
         "Failed to save credential for application MERO.NotificationCenter: host call interrupted", 2},
    };
    const Json::Value jsFirst = Candidate("https", Sim().HttpsPort(1));
    const Json::Value jsSecond = Candidate("http", Sim().HttpPort(1));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        Log().Clear();
        ASSERT_TRUE(Sim().ClearRequests());
        boxtest::StoreHubCredential("https", "127.0.0.1", Sim().HttpsPort(0), SZ_TOKEN);
        // Removed after the credentials are stored, because storing them gives the later rows
        // their notification-centre record back.
        if (row.blNoRecord) {
            ASSERT_EQ(0, MEROCredRemoveByID(MEROCredIDGetByApplication("MERO.NotificationCenter")));
        }
        LoadPair();
        // Read again for each row because the credentials have just been stored anew;
        // ExpectRecordIsHub compares with m_llHubId. The "no record" row makes no use of llNcId:
        // its message has no "%ID%" and the last block is skipped.
        m_llHubId = MEROCredIDGetByApplication("MERO.HUB");
        const int64_t llNcId = MEROCredIDGetByApplication("MERO.NotificationCenter");
        WriteSettings(Candidates({jsFirst, jsSecond}));
        if (row.szFault) Fault(row.szFault, row.nth);
        ThrowFromCredSave(row.nThrowingSave);

        std::optional<Json::Value> jsAnswer = Search();
        MHostFaultClear();
        // Disarms the counter in case the search made fewer saves than the row counted on;
        // otherwise the throw would hit the next row.
        ThrowFromCredSave(0);
        ASSERT_TRUE(jsAnswer.has_value()) << AllMessages();
        EXPECT_TRUE((*jsAnswer)["success"].asBool());

        std::string strMessage = row.szMessage;
        // The ID is known only at run time, so it is filled in here. With an ID of 7, "with id
        // %ID%" becomes "with id 7"; the 4 is the length of the placeholder.
        const size_t iAt = strMessage.find("%ID%");
        if (iAt != std::string::npos) strMessage.replace(iAt, 4, std::to_string(llNcId));
        EXPECT_TRUE(HasErr(strMessage)) << AllMessages();
        EXPECT_EQ(0, Warnings(jsFirst));
        // jsSecond is reachable, so a search that went on after the failure would leave a second
        // request here.
        EXPECT_EQ(1u, RequestsFor(SZ_API).size()) << "the answered request was sent again";
        ExpectStoredAt("MERO.HUB", "https", Sim().HttpsPort(1));
        ExpectRecordIsHub();
        // The notification-centre record must be as it was before the search: old port, own ID and
        // own application. A HUB name or a new port here would mean that a half-changed record had
        // been saved.
        if (!row.blNoRecord) {
            const StoredCredential nc = ReadStoredCredential("MERO.NotificationCenter");
            EXPECT_EQ(Sim().HttpsPort(0), nc.llPort);
            EXPECT_EQ(llNcId, nc.llId);
            EXPECT_EQ("MERO.NotificationCenter", nc.strApplication);
        }
    }
}

// A second switch in the same process stores the HUB record again, and never
// writes the HUB application over the notification-centre record.
TEST_F(SubstituteSearchTest, SecondSwitchKeepsTheTwoRecordsApart)
{
    const Json::Value jsFirst = Candidate("https", Sim().HttpsPort(1));
    const Json::Value jsSecond = Candidate("http", Sim().HttpPort(1));
    WriteSettings(Candidates({jsFirst, jsSecond}));
    ASSERT_TRUE(Search().has_value()) << AllMessages();
    ExpectRecordIsHub();

    // The first search settled on https1, the first candidate. With that listener closed, the
    // second search has to pass over it and move both records on to http1.
    ASSERT_TRUE(Sim().CloseListener("https1"));
    ASSERT_TRUE(Search().has_value()) << AllMessages();
    ExpectRecordIsHub();
    ExpectStoredAt("MERO.HUB", "http", Sim().HttpPort(1));
    ExpectStoredAt("MERO.NotificationCenter", "http", Sim().HttpPort(1));
    EXPECT_EQ(m_llHubId, MEROCredIDGetByApplication("MERO.HUB"));
    EXPECT_EQ(m_llNcId, MEROCredIDGetByApplication("MERO.NotificationCenter"));
    // Two different IDs prove that the lookups above did not both end at one shared record.
    EXPECT_NE(m_llHubId, m_llNcId);
}

}  // namespace
}  // namespace transporttest
