// The main entry against a bare libcurl request with connection reuse to the
// same hubsim endpoint over https, with and without the cached credential;
// and the cost of a call whose first connection is refused and whose
// substitute candidate answers, against a direct call.
//
//   scripts/in-box --build BUILD -- BUILD/bench/bench_send_webapi
//
// Goals: with the cache at most 1.5 times the bare request, without it at
// most 2 times; the refused-then-substitute call at most 4 times a direct one.
#include <stdio.h>

#include <string>

#include "bench_support.h"
#include "host/mero_cred.h"
#include "merohubclient.h"
#include "transport/hub_send_webapi_internal.h"
#include "util/json_text.h"

namespace {

using benchsupport::BareCurl;
using benchsupport::SZ_API;
using benchsupport::SZ_METHOD;
using benchsupport::SZ_TOKEN;

benchsupport::World *g_pWorld = nullptr;

void BM_SendWebapi(benchmark::State &state, bool blUseCache)
{
    boxtest::StoreHubCredential("https", "127.0.0.1", g_pWorld->Sim().HttpsPort(0), SZ_TOKEN);
    Json::Value jsParams;
    jsParams["n"] = 1;
    Json::Value jsResp;
    if (MEROHUBClientSendWebapi(jsResp, SZ_API, 1, SZ_METHOD, jsParams, false) != 0) {
        state.SkipWithError("the library's request failed");
        return;
    }
    for (auto _ : state) {
        if (MEROHUBClientSendWebapi(jsResp, SZ_API, 1, SZ_METHOD, jsParams, blUseCache) != 0 ||
            !jsResp["success"].asBool()) {
            state.SkipWithError("the library's request failed");
            break;
        }
    }
}

void BM_BareCurlReuse(benchmark::State &state)
{
    BareCurl curl("https", g_pWorld->Sim().HttpsPort(0));
    if (!curl.Request(true)) {
        state.SkipWithError("the bare request failed");
        return;
    }
    for (auto _ : state) {
        if (!curl.Request(true)) {
            state.SkipWithError("the bare request failed");
            break;
        }
    }
}

// A pair aimed at a listener; blRefused: at the closed second TLS listener,
// whose substitute (the settings file's only candidate) is the first one.
void SendWithPair(benchmark::State &state, bool blRefused)
{
    boxtest::StoreHubCredential("https", "127.0.0.1", g_pWorld->Sim().HttpsPort(0), SZ_TOKEN);
    MeroWebAPICred cred;
    if (!MEROHUBReadAppCredentialAndSession("MERO.HUB", cred)) {
        state.SkipWithError("no credential");
        return;
    }
    const int64_t llDeadPort = g_pWorld->Sim().HttpsPort(1);
    MeroWebAPI api;
    api.strAPI = SZ_API;
    api.strMethod = SZ_METHOD;
    api.iVersion = 1;
    api.jsParams["n"] = 1;
    Json::Value jsResp;
    int iIteration = 0;
    for (auto _ : state) {
        if (blRefused) {
            // Back to the refused connection: the record in memory only.
            MEROCredItemSetPort(cred.pCred, llDeadPort);
        }
        if (MEROHUBClientSendWebAPIWithCred(api, cred, jsResp) != 0 || !jsResp["success"].asBool()) {
            state.SkipWithError("the request failed");
            break;
        }
        if (++iIteration % 50 == 0) {
            state.PauseTiming();
            g_pWorld->DrainLog();
            state.ResumeTiming();
        }
    }
}

void BM_Direct(benchmark::State &state)
{
    SendWithPair(state, false);
}

void BM_RefusedThenSubstitute(benchmark::State &state)
{
    SendWithPair(state, true);
}

// Where the time goes: the single attempt with a loaded pair, and the
// client info write every answered call makes.
void BM_OnceWithPair(benchmark::State &state)
{
    boxtest::StoreHubCredential("https", "127.0.0.1", g_pWorld->Sim().HttpsPort(0), SZ_TOKEN);
    MeroWebAPICred cred;
    if (!MEROHUBReadAppCredentialAndSession("MERO.HUB", cred)) {
        state.SkipWithError("no credential");
        return;
    }
    Json::Value jsParams;
    jsParams["n"] = 1;
    for (auto _ : state) {
        if (!SendWebAPIOnce(cred.pCred, cred.pSess, SZ_API, 1, SZ_METHOD, jsParams)) {
            state.SkipWithError("the request failed");
            break;
        }
    }
}

void BM_SetStatus(benchmark::State &state)
{
    for (auto _ : state) {
        if (!MEROHUBClientSetInfo("status", "success")) {
            state.SkipWithError("status not written");
            break;
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchsupport::World world;
    g_pWorld = &world;

    Json::Value jsSettings(Json::arrayValue);
    Json::Value jsCandidate;
    jsCandidate["protocol"] = "https";
    jsCandidate["host"] = "127.0.0.1";
    jsCandidate["port"] = world.Sim().HttpsPort(0);
    jsSettings.append(jsCandidate);
    if (!hubjson::ToFile(jsSettings, SZ_HUB_SERVER_CONNECTION_FILE) || !world.Sim().CloseListener("https1")) {
        fprintf(stderr, "cannot lay out the substitute connection\n");
        return 1;
    }

    const int nCalls = 400;
    benchmark::RegisterBenchmark("curl/https/reuse", BM_BareCurlReuse)->Iterations(nCalls)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("send_webapi/cache", BM_SendWebapi, true)->Iterations(nCalls)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("send_webapi/nocache", BM_SendWebapi, false)->Iterations(nCalls)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("with_cred/direct", BM_Direct)->Iterations(nCalls)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("with_cred/refused_then_substitute", BM_RefusedThenSubstitute)
        ->Iterations(150)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("parts/once_with_pair", BM_OnceWithPair)->Iterations(nCalls)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("parts/set_status", BM_SetStatus)->Iterations(nCalls)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchsupport::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    printf("\nRatios (microseconds per request):\n");
    benchsupport::PrintRatio(reporter, "MEROHUBClientSendWebapi cache / bare libcurl", "send_webapi/cache",
                             "curl/https/reuse", 1.5);
    benchsupport::PrintRatio(reporter, "MEROHUBClientSendWebapi no cache / bare libcurl", "send_webapi/nocache",
                             "curl/https/reuse", 2.0);
    benchsupport::PrintRatio(reporter, "refused then substitute / direct", "with_cred/refused_then_substitute",
                             "with_cred/direct", 4.0);
    printf("Where the time goes:\n");
    benchsupport::PrintRatio(reporter, "single attempt with a loaded pair / bare libcurl", "parts/once_with_pair",
                             "curl/https/reuse");
    benchsupport::PrintRatio(reporter, "client info \"status\" write / bare libcurl", "parts/set_status",
                             "curl/https/reuse");
    g_pWorld = nullptr;
    return 0;
}
