// One request through the library's path (credential loading plus a single
// attempt) against a bare libcurl request to the same hubsim endpoint, over
// http and https, with and without connection reuse.
//
//   scripts/in-box --build BUILD -- BUILD/bench/bench_send_once [--rounds=N] [--only=NAME,...] [--no-instructions]
//
// Over http the library seals the body (encryption mode 2) and the bare
// request does not; the ratio shows what the sealing costs.  "without reuse"
// runs each request on a thread of its own, whose connection pool starts
// empty, so every request makes a new connection (and TLS handshake); the
// bare request then uses a new handle each time, on a new thread as well.
//
// Goals: a sealed request over http at most 1.5 times the same request over
// https, and at most 2.5 times a bare unsealed http request.
#include <stdio.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "merohubclient.h"
#include "transport/hub_send_webapi_internal.h"

namespace {

using benchsupport::BareCurl;
using benchsupport::Goal;
using benchsupport::Measure;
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
    std::thread thread([&] { benchcount::Region([&] { blOk = fn(); }); });
    thread.join();
    return blOk;
}

}  // namespace

int main(int argc, char **argv)
{
    benchcount::Counter counter(argc, argv);
    counter.CountFirst();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchsupport::World world;
    g_pWorld = &world;
    const int nRounds = benchsupport::RoundsFromArgs(argc, argv, 20);

    benchsupport::Rounds rounds;
    std::vector<std::unique_ptr<BareCurl>> curls;
    std::string strAimed;
    // The stored credential is aimed at the protocol's listener before each block of library calls.
    auto fnAim = [&](const std::string &strProtocol) {
        if (strAimed != strProtocol) {
            boxtest::StoreHubCredential(strProtocol, "127.0.0.1", Port(strProtocol), SZ_TOKEN);
            strAimed = strProtocol;
        }
    };
    for (const char *szProtocol : {"https", "http"}) {
        const std::string strP = szProtocol;
        fnAim(strP);
        if (!LibraryOnce()) {  // also fetches the server's sealing key once
            fprintf(stderr, "the library's request failed\n");
            return 1;
        }
        curls.emplace_back(new BareCurl(strP, Port(strP)));
        BareCurl *pCurl = curls.back().get();
        // Aimed before each block, untimed.
        auto fnAimHere = [=, &fnAim] {
            fnAim(strP);
            return true;
        };
        rounds.Add("library/" + strP + "/reuse", [] { return LibraryOnce(); }, 40, 1, fnAimHere);
        rounds.Add("curl/" + strP + "/reuse", [=] { return pCurl->Request(true); }, 40);
        rounds.Add("library/" + strP + "/new", [] { return OnNewThread(LibraryOnce); }, 6, 1, fnAimHere);
        rounds.Add("curl/" + strP + "/new", [=] { return OnNewThread([=] { return pCurl->Request(false); }); }, 6);
    }
    rounds.Add("library/load_only",
               [] {
                   MeroWebAPICred cred;
                   return MEROHUBReadAppCredentialAndSession("MERO.HUB", cred);
               },
               40);
    rounds.OnlyFromArgs(argc, argv);
    rounds.CountWith(&counter);
    rounds.WatchServer(world.Sim().Pid());  // hubsim's opening and sealing are the other half of each figure
    if (counter.Counting()) return rounds.Count() ? 0 : 1;
    if (!rounds.Run(nRounds)) return 1;
    rounds.PrintTable();

    printf("Ratios (library / bare libcurl, median of per-round ratios):\n");
    for (const char *szProtocol : {"https", "http"}) {
        const std::string strP = szProtocol;
        rounds.PrintRatio(strP + " with reuse", "library/" + strP + "/reuse", "curl/" + strP + "/reuse");
        rounds.PrintRatio(strP + " without reuse", "library/" + strP + "/new", "curl/" + strP + "/new");
    }
    printf("Sealing (encryption mode 2 over http):\n");
    rounds.PrintRatio("sealed http / the same request over https, with reuse", "library/http/reuse",
                      "library/https/reuse", Goal::kAtMost, 1.5);
    rounds.PrintRatio("sealed http / bare unsealed http libcurl, with reuse", "library/http/reuse",
                      "curl/http/reuse", Goal::kAtMost, 2.5);
    rounds.PrintRatio("hubsim's CPU: sealed http / the same over https", "library/http/reuse", "library/https/reuse",
                      Goal::kNone, 0, Measure::kServerCpu);
    rounds.PrintRatio("hubsim's CPU: sealed http / bare unsealed http", "library/http/reuse", "curl/http/reuse",
                      Goal::kNone, 0, Measure::kServerCpu);
    rounds.PrintRatio("library: reuse gain over https (new / reuse)", "library/https/new", "library/https/reuse");
    rounds.PrintRatio("credential loading / bare libcurl https with reuse", "library/load_only", "curl/https/reuse");
    g_pWorld = nullptr;
    return 0;
}
