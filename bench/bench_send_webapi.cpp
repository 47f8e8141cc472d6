// The main entry against a bare libcurl request with connection reuse to the
// same hubsim endpoint over https, with and without the cached credential;
// and the cost of a call whose first connection is refused and whose
// substitute candidate answers, against a direct call.  The variants run
// interleaved, round by round; each ratio is the median of its per-round
// ratios.
//
//   scripts/in-box --build BUILD -- BUILD/bench/bench_send_webapi [--rounds=N] [--only=NAME,...] [--no-instructions]
//
// Goals: with the cache at most 1.08 times the bare request in wall time and
// 1.15 times in instructions, without it at most 1.20 times; the
// refused-then-substitute call at most 4 times a direct one.
#include <stdio.h>

#include <string>

#include "bench_support.h"
#include "host/mero_cred.h"
#include "merohubclient.h"
#include "transport/hub_send_webapi_internal.h"
#include "util/json_text.h"

namespace {

using benchsupport::BareCurl;
using benchsupport::Goal;
using benchsupport::Measure;
using benchsupport::SZ_API;
using benchsupport::SZ_METHOD;
using benchsupport::SZ_TOKEN;

}  // namespace

int main(int argc, char **argv)
{
    benchcount::Counter counter(argc, argv);
    counter.CountFirst();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchsupport::World world;
    const int nRounds = benchsupport::RoundsFromArgs(argc, argv, 60);

    // The substitute of the refused connection: the settings file's only candidate.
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

    Json::Value jsParams;
    jsParams["n"] = 1;
    Json::Value jsResp;
    auto fnSend = [&](bool blUseCache) {
        return MEROHUBClientSendWebapi(jsResp, SZ_API, 1, SZ_METHOD, jsParams, blUseCache) == 0 &&
               jsResp["success"].asBool();
    };
    BareCurl curl("https", world.Sim().HttpsPort(0));

    MeroWebAPICred cred;
    if (!MEROHUBReadAppCredentialAndSession("MERO.HUB", cred)) {
        fprintf(stderr, "no credential\n");
        return 1;
    }
    const MeroWebAPI api = benchsupport::BenchCall();
    const int64_t llLivePort = world.Sim().HttpsPort(0);
    const int64_t llDeadPort = world.Sim().HttpsPort(1);
    int nCalls = 0;
    // blRefused: the pair (in memory only) is aimed at the refused connection first.
    auto fnWithPair = [&](bool blRefused) {
        MEROCredItemSetPort(cred.pCred, blRefused ? llDeadPort : llLivePort);
        const bool blOk = MEROHUBClientSendWebAPIWithCred(api, cred, jsResp) == 0 && jsResp["success"].asBool();
        if (++nCalls % 50 == 0) world.DrainLog();
        return blOk;
    };

    if (!fnSend(false) || !curl.Request(true) || !fnWithPair(true)) {
        fprintf(stderr, "a warm-up request failed\n");
        return 1;
    }

    const int nPerRound = 40;
    benchsupport::Rounds rounds;
    rounds.Add("curl/https/reuse", [&] { return curl.Request(true); }, nPerRound);
    rounds.Add("send_webapi/cache", [&] { return fnSend(true); }, nPerRound);
    rounds.Add("send_webapi/nocache", [&] { return fnSend(false); }, nPerRound);
    rounds.Add("with_cred/direct", [&] { return fnWithPair(false); }, nPerRound);
    rounds.Add("with_cred/refused_then_substitute", [&] { return fnWithPair(true); }, nPerRound / 4);
    // Where the time goes: the single attempt with a loaded pair, and the
    // client info write every answered call makes.
    rounds.Add("parts/once_with_pair",
               [&] {
                   MEROCredItemSetPort(cred.pCred, llLivePort);
                   return SendWebAPIOnce(cred.pCred, cred.pSess, SZ_API, 1, SZ_METHOD, jsParams).has_value();
               },
               nPerRound);
    rounds.Add("parts/set_status", [] { return MEROHUBClientSetInfo("status", "success"); }, nPerRound);
    rounds.OnlyFromArgs(argc, argv);
    rounds.CountWith(&counter);
    if (counter.Counting()) return rounds.Count() ? 0 : 1;
    if (!rounds.Run(nRounds)) return 1;
    rounds.PrintTable();

    printf("Ratios (median of per-round ratios):\n");
    rounds.PrintRatio("MEROHUBClientSendWebapi cache / bare keep-alive libcurl", "send_webapi/cache",
                      "curl/https/reuse", Goal::kAtMost, 1.08, Measure::kWall, Goal::kAtMost, 1.15);
    rounds.PrintRatio("MEROHUBClientSendWebapi cache / bare keep-alive libcurl", "send_webapi/cache",
                      "curl/https/reuse", Goal::kNone, 0, Measure::kCpu);
    rounds.PrintRatio("MEROHUBClientSendWebapi no cache / bare keep-alive libcurl", "send_webapi/nocache",
                      "curl/https/reuse", Goal::kAtMost, 1.20);
    rounds.PrintRatio("MEROHUBClientSendWebapi no cache / bare keep-alive libcurl", "send_webapi/nocache",
                      "curl/https/reuse", Goal::kNone, 0, Measure::kCpu);
    rounds.PrintRatio("refused then substitute / direct", "with_cred/refused_then_substitute", "with_cred/direct",
                      Goal::kAtMost, 4.0);
    printf("Where the time goes:\n");
    rounds.PrintRatio("single attempt with a loaded pair / bare libcurl", "parts/once_with_pair",
                      "curl/https/reuse");
    rounds.PrintRatio("client info \"status\" write / bare libcurl", "parts/set_status", "curl/https/reuse");
    return 0;
}
