// One request through the library's path (credential loading plus a single
// attempt) against a bare libcurl request to the same hubsim endpoint, over
// http and https, with and without connection reuse.
//
//   scripts/in-box --build BUILD -- BUILD/bench/bench_send_once
//
// Over http the library seals the body (encryption mode 2) and the bare
// request does not; the ratio shows what the sealing costs.  "without reuse"
// runs each request on a thread of its own, whose connection pool starts
// empty, so every request makes a new connection (and TLS handshake); the
// bare request then uses a new handle each time, on a new thread as well.
#include <stdio.h>

#include <optional>
#include <string>
#include <thread>

#include "bench_support.h"
#include "merohubclient.h"
#include "transport/hub_send_webapi_internal.h"

namespace {

using benchsupport::BareCurl;
using benchsupport::SZ_API;
using benchsupport::SZ_METHOD;
using benchsupport::SZ_TOKEN;

benchsupport::World *g_pWorld = nullptr;

int Port(const std::string &strProtocol)
{
    return strProtocol == "http" ? g_pWorld->Sim().HttpPort(0) : g_pWorld->Sim().HttpsPort(0);
}

bool LibraryOnce()
{
    MeroWebAPICred cred;
    if (!MEROHUBReadAppCredentialAndSession("MERO.HUB", cred)) return false;
    Json::Value jsParams;
    jsParams["n"] = 1;
    std::optional<Json::Value> jsAnswer = SendWebAPIOnce(cred.pCred, cred.pSess, SZ_API, 1, SZ_METHOD, jsParams);
    return jsAnswer && (*jsAnswer)["success"].asBool();
}

template <typename Fn>
bool OnNewThread(Fn fn)
{
    bool blOk = false;
    std::thread thread([&] { blOk = fn(); });
    thread.join();
    return blOk;
}

void BM_Library(benchmark::State &state, std::string strProtocol, bool blReuse)
{
    boxtest::StoreHubCredential(strProtocol, "127.0.0.1", Port(strProtocol), SZ_TOKEN);
    if (!LibraryOnce()) {  // also fetches the server's sealing key once
        state.SkipWithError("the library's request failed");
        return;
    }
    for (auto _ : state) {
        const bool blOk = blReuse ? LibraryOnce() : OnNewThread(LibraryOnce);
        if (!blOk) {
            state.SkipWithError("the library's request failed");
            break;
        }
    }
}

// Where the time goes: the credential loading alone.
void BM_LoadOnly(benchmark::State &state)
{
    for (auto _ : state) {
        MeroWebAPICred cred;
        if (!MEROHUBReadAppCredentialAndSession("MERO.HUB", cred)) {
            state.SkipWithError("no credential");
            break;
        }
    }
}

void BM_BareCurl(benchmark::State &state, std::string strProtocol, bool blReuse)
{
    BareCurl curl(strProtocol, Port(strProtocol));
    if (!curl.Request(blReuse)) {
        state.SkipWithError("the bare request failed");
        return;
    }
    for (auto _ : state) {
        const bool blOk = blReuse ? curl.Request(true) : OnNewThread([&] { return curl.Request(false); });
        if (!blOk) {
            state.SkipWithError("the bare request failed");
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

    const int nReuse = 400;
    const int nNew = 60;
    for (const char *szProtocol : {"https", "http"}) {
        const std::string strP = szProtocol;
        benchmark::RegisterBenchmark(("library/" + strP + "/reuse").c_str(), BM_Library, strP, true)
            ->Iterations(nReuse)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("curl/" + strP + "/reuse").c_str(), BM_BareCurl, strP, true)
            ->Iterations(nReuse)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("library/" + strP + "/new").c_str(), BM_Library, strP, false)
            ->Iterations(nNew)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("curl/" + strP + "/new").c_str(), BM_BareCurl, strP, false)
            ->Iterations(nNew)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("library/load_only", BM_LoadOnly)->Iterations(nReuse)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchsupport::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    printf("\nRatios (library / bare libcurl, microseconds per request):\n");
    for (const char *szProtocol : {"https", "http"}) {
        const std::string strP = szProtocol;
        benchsupport::PrintRatio(reporter, strP + " with reuse", "library/" + strP + "/reuse",
                                 "curl/" + strP + "/reuse");
        benchsupport::PrintRatio(reporter, strP + " without reuse", "library/" + strP + "/new",
                                 "curl/" + strP + "/new");
    }
    benchsupport::PrintRatio(reporter, "library: reuse gain over https (new / reuse)", "library/https/new",
                             "library/https/reuse");
    benchsupport::PrintRatio(reporter, "credential loading / bare libcurl https with reuse", "library/load_only",
                             "curl/https/reuse");
    g_pWorld = nullptr;
    return 0;
}
