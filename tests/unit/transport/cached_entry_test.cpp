// The main entry with its per-process cached "MERO.HUB" pair.
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/mero_cred.h"
#include "merohost_fault.h"
#include "transport/hub_send_webapi_internal.h"
#include "transport_fixture.h"

namespace transporttest {
namespace {

class CachedEntryTest : public TransportTest {
protected:
    int Send(Json::Value &jsResp, bool blUseCache)
    {
        Json::Value jsParams;
        jsParams["n"] = 1;
        return MEROHUBClientSendWebapi(jsResp, SZ_API, 1, SZ_METHOD, jsParams, blUseCache);
    }
    std::string LastListener()
    {
        const Json::Value jsRequests = RequestsFor(SZ_API);
        return jsRequests.empty() ? "" : jsRequests[jsRequests.size() - 1]["listener"].asString();
    }
};

TEST_F(CachedEntryTest, CacheIsLoadedOnceAndKeptOverFailedReloads)
{
    Json::Value jsResp;
    // The first call of the process loads, even when it may use the cache.
    ASSERT_EQ(0, Send(jsResp, true)) << AllMessages();
    EXPECT_TRUE(jsResp["success"].asBool());
    EXPECT_EQ("https0", LastListener());

    // The store changes: a call with the cache does not read it again.
    boxtest::StoreHubCredential("http", "127.0.0.1", Sim().HttpPort(0), SZ_TOKEN);
    Fault("MEROCredIDGetByApplication", 1, true);
    EXPECT_EQ(0, Send(jsResp, true)) << AllMessages();
    EXPECT_EQ("https0", LastListener());

    // A reload that fails gives -1, leaves the response alone and keeps the earlier pair.
    Json::Value jsUntouched("untouched");
    EXPECT_EQ(-1, Send(jsUntouched, false));
    EXPECT_EQ(Json::Value("untouched"), jsUntouched);
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi",
                        "HUB credential is not found. [0x0F00 MEROCredIDGetByApplication:0]"));
    EXPECT_EQ(0, Send(jsResp, true)) << AllMessages();
    EXPECT_EQ("https0", LastListener());

    // Without the cache every call reads the store afresh.
    MHostFaultClear();
    EXPECT_EQ(0, Send(jsResp, false)) << AllMessages();
    EXPECT_EQ("http0", LastListener());
}

TEST_F(CachedEntryTest, BoxThatHasNotJoinedGetsMinusOneEveryTime)
{
    ASSERT_EQ(0, MEROCredRemoveByID(MEROCredIDGetByApplication("MERO.HUB")));
    for (bool blUseCache : {true, false}) {
        SCOPED_TRACE(blUseCache);
        Log().Clear();
        Json::Value jsResp("untouched");
        EXPECT_EQ(-1, Send(jsResp, blUseCache));
        EXPECT_EQ(Json::Value("untouched"), jsResp);
        EXPECT_EQ(1, CountLinesStartingWith(LOG_ERR, "HUB credential is not found. ")) << AllMessages();
    }
    EXPECT_EQ(0u, RequestsFor(SZ_API).size());
    EXPECT_FALSE(MarkerExists());
    EXPECT_EQ("", Status());
}

TEST_F(CachedEntryTest, SwitchedConnectionStaysInTheCachedRecord)
{
    WriteSettings(Candidates({Candidate("https", Sim().HttpsPort(1))}));
    Json::Value jsResp;
    ASSERT_EQ(0, Send(jsResp, true));
    ASSERT_TRUE(Sim().CloseListener("https0"));
    ASSERT_EQ(0, Send(jsResp, true)) << AllMessages();
    EXPECT_EQ("https1", LastListener());

    // The cached record goes straight to the substitute now, without a search.
    Log().Clear();
    Fault("MEROCredIDGetByApplication", 1, true);
    ASSERT_EQ(0, Send(jsResp, true)) << AllMessages();
    EXPECT_EQ("https1", LastListener());
    EXPECT_EQ(0, CountLinesStartingWith(LOG_INFO, "Start testing substituted connection method"));
}

// Threads of one process share the cached pair while the credential's
// listener goes away and comes back.
TEST_F(CachedEntryTest, ThreadsSendingWhileTheListenerFlaps)
{
    WriteSettings(Candidates({Candidate("https", Sim().HttpsPort(0)), Candidate("https", Sim().HttpsPort(1))}));
    const int nThreads = 8;
    const int nCalls = 12;
    std::atomic<int> nOther{0};
    std::atomic<int> nOk{0};
    std::atomic<bool> blGo{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!blGo) std::this_thread::yield();
            for (int i = 0; i < nCalls; ++i) {
                Json::Value jsResp;
                Json::Value jsParams;
                jsParams["t"] = t;
                const int iResult = MEROHUBClientSendWebapi(jsResp, SZ_API, 1, SZ_METHOD, jsParams, (i + t) % 2 == 0);
                if (iResult == 0) {
                    ++nOk;
                } else if (iResult != -1) {
                    ++nOther;
                }
            }
        });
    }
    blGo = true;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        Sim().CloseListener("https0");
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        Sim().OpenListener("https0");
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(0, nOther.load());
    EXPECT_GT(nOk.load(), 0);
    // The stored records are whole and apart.
    EXPECT_EQ("MERO.HUB", ReadStoredCredential("MERO.HUB").strApplication);
    EXPECT_EQ("MERO.NotificationCenter", ReadStoredCredential("MERO.NotificationCenter").strApplication);
}

}  // namespace
}  // namespace transporttest
