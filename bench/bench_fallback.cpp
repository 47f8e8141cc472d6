// The cost of the fallback over dead candidates, and what it leaves behind.
//
// - Cost per dead candidate: a call whose connection is refused and whose
//   settings file lists K dead candidates (K = 1, 16, 64, each a server of its
//   own that refuses connections) before the live one, against the same call
//   with no dead candidate; the difference per candidate against one refused
//   connect of a bare libcurl handle.
// - Requests after a fallback over 64 dead candidates against requests of a
//   thread that never made one: the thread's connection pool must still hold
//   the live server.
//
//   scripts/in-box --build BUILD -- BUILD/bench/bench_fallback [--rounds=N] [--only=NAME,...] [--no-instructions]
//
// Goals: one dead candidate at most 1.5 times one refused connect in wall
// time and 1.4 times in instructions (each per K); requests after the
// fallback at most 1.1 times those before.
#include <netinet/in.h>
#include <stdio.h>
#include <syslog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "base/box_names.h"
#include "host/mero_cred.h"
#include "host/mero_hub_connect.h"
#include "merohubclient.h"
#include "util/json_text.h"

namespace {

using benchsupport::BareCurl;
using benchsupport::Goal;
using benchsupport::SZ_API;
using benchsupport::SZ_METHOD;
using benchsupport::SZ_TOKEN;

const int RG_K[] = {1, 16, 64};
const int N_AFTER = 20;  // requests of a block before or after the fallback

Json::Value Candidate(int iPort)
{
    Json::Value js;
    js["protocol"] = "https";
    js["host"] = "127.0.0.1";
    js["port"] = iPort;
    return js;
}

// The settings file: nDead dead candidates, then the live one.
bool WriteSettings(const std::vector<int> &deadPorts, int nDead, int iLivePort)
{
    Json::Value jsSettings(Json::arrayValue);
    for (int i = 0; i < nDead; ++i) jsSettings.append(Candidate(deadPorts[i]));
    jsSettings.append(Candidate(iLivePort));
    return hubjson::ToFile(jsSettings, SZ_HUB_SERVER_CONNECTION_FILE);
}

}  // namespace

int main(int argc, char **argv)
{
    benchcount::Counter counter(argc, argv);
    counter.CountFirst();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchsupport::World world;
    const int nRounds = benchsupport::RoundsFromArgs(argc, argv, 40);
    const int iLivePort = world.Sim().HttpsPort(0);
    std::vector<int> deadPorts;
    for (int i = 0; i < 65; ++i) deadPorts.push_back(boxtest::DeadPort());
    const int iRefusedPort = deadPorts.back();  // the credential's own connection, refused

    MeroWebAPICred cred;
    if (!MEROHUBReadAppCredentialAndSession("MERO.HUB", cred)) {
        fprintf(stderr, "no credential\n");
        return 1;
    }
    const MeroWebAPI api = benchsupport::BenchCall();
    int nCalls = 0;
    // One call through the pair (in memory) aimed at iPort.
    auto fnSend = [&](int iPort) {
        MEROCredItemSetPort(cred.pCred, iPort);
        Json::Value jsResp;
        const bool blOk = MEROHUBClientSendWebAPIWithCred(api, cred, jsResp) == 0 && jsResp["success"].asBool();
        if (++nCalls % 20 == 0) world.DrainLog();
        return blOk;
    };

    BareCurl refused("https", iRefusedPort);
    benchsupport::WorkerThread before;
    benchsupport::WorkerThread after;
    if (!refused.Refused() || !WriteSettings(deadPorts, 0, iLivePort) || !fnSend(iRefusedPort) ||
        !before.Run([&] { return fnSend(iLivePort); }) || !after.Run([&] { return fnSend(iLivePort); })) {
        fprintf(stderr, "a warm-up call failed\n");
        return 1;
    }

    benchsupport::Rounds rounds;
    rounds.Add("curl/refused_connect", [&] { return refused.Refused(); }, 20);
    // The same on one handle, each connect to another dead server (as the candidates are).
    size_t iNextDead = 0;
    CURL *pOneHandle = curl_easy_init();
    rounds.Add("curl/refused_connect_other_server", [&] {
        const std::string strURL = "https://127.0.0.1:" + std::to_string(deadPorts[iNextDead++ % 64]) + "/webapi/entry.cgi";
        curl_easy_setopt(pOneHandle, CURLOPT_URL, strURL.c_str());
        curl_easy_setopt(pOneHandle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(pOneHandle, CURLOPT_TIMEOUT, 10L);
        return curl_easy_perform(pOneHandle) == CURLE_COULDNT_CONNECT;
    }, 20);
    struct HandleCleanup {
        CURL *p;
        ~HandleCleanup() { curl_easy_cleanup(p); }
    } cleanup{pOneHandle};
    rounds.Add("fallback/dead_0", [&] { return fnSend(iRefusedPort); }, 8, 1,
               [&] { return WriteSettings(deadPorts, 0, iLivePort); });
    for (int k : RG_K) {
        rounds.Add("fallback/dead_" + std::to_string(k), [&] { return fnSend(iRefusedPort); }, k < 16 ? 8 : 2, 1,
                   [&, k] { return WriteSettings(deadPorts, k, iLivePort); });
    }
    auto fnBlock = [&] {
        for (int i = 0; i < N_AFTER; ++i) {
            if (!fnSend(iLivePort)) return false;
        }
        return true;
    };
    rounds.Add("requests/before_fallback", [&] { return before.Run(fnBlock); }, 1, N_AFTER);
    // Set-up: one fallback over 64 dead candidates on that thread, untimed.
    rounds.Add("requests/after_fallback_64", [&] { return after.Run(fnBlock); }, 1, N_AFTER, [&] {
        return WriteSettings(deadPorts, 64, iLivePort) && after.Run([&] { return fnSend(iRefusedPort); });
    });
    // Where the time of a dead candidate goes: its connection test alone, and
    // the three log lines the search writes for it.
    const MERO::HUB::ConnectionCandidate deadCandidate =
        MERO::HUB::ParseConnectionCandidateFromJSON(Candidate(iRefusedPort));
    rounds.Add("parts/connection_test_dead", [&] {
        try {
            MERO::HUB::MEROHUBTestSingleConnect("MERO.API.Info", deadCandidate);
            return false;
        } catch (const std::exception &) {
            return true;
        }
    }, 20);
    rounds.Add("parts/three_log_lines", [&] {
        syslog(LOG_INFO, "hub_send_webapi:1 Trying method: {\"host\":\"127.0.0.1\",\"port\":1,\"protocol\":\"https\"}");
        syslog(LOG_ERR, "hub_send_webapi:2 Cannot find available Connection[{\"host\":\"127.0.0.1\"}]");
        syslog(LOG_WARNING, "hub_send_webapi:3 Failed to connect to host with {\"host\":\"127.0.0.1\"}, try next one: "
                            "connection test: no endpoint answers for MERO.API.Info: https://127.0.0.1:1: error 3 "
                            "(Failed to connect to 127.0.0.1 port 1: Connection refused)");
        if (++nCalls % 20 == 0) world.DrainLog();
        return true;
    }, 20);
    rounds.OnlyFromArgs(argc, argv);
    rounds.CountWith(&counter);
    if (counter.Counting()) return rounds.Count() ? 0 : 1;
    if (!rounds.Run(nRounds)) return 1;
    rounds.PrintTable();

    printf("Fallback (median of per-round figures):\n");
    const std::vector<double> zero = rounds.PerRound("fallback/dead_0");
    const std::vector<double> connect = rounds.PerRound("curl/refused_connect");
    for (int k : RG_K) {
        const std::vector<double> withK = rounds.PerRound("fallback/dead_" + std::to_string(k));
        std::vector<double> ratios;
        for (size_t i = 0; i < withK.size() && i < zero.size() && i < connect.size(); ++i) {
            if (connect[i] > 0) ratios.push_back((withK[i] - zero[i]) / k / connect[i]);
        }
        benchsupport::Rounds::PrintFigure("one dead candidate (of " + std::to_string(k) + ") / one refused connect",
                                          ratios, Goal::kAtMost, 1.5);
        const double dWithK = rounds.Instructions("fallback/dead_" + std::to_string(k));
        const double dZero = rounds.Instructions("fallback/dead_0");
        rounds.PrintInstructions(dWithK >= 0 && dZero >= 0 ? (dWithK - dZero) / k : -1,
                                 rounds.Instructions("curl/refused_connect"), Goal::kAtMost, 1.4);
    }
    printf("Where the time of a dead candidate goes:\n");
    rounds.PrintRatio("refused connect to another dead server each time / to one", "curl/refused_connect_other_server",
                      "curl/refused_connect");
    rounds.PrintRatio("connection test of a dead candidate / one refused connect", "parts/connection_test_dead",
                      "curl/refused_connect");
    rounds.PrintRatio("its three log lines / one refused connect", "parts/three_log_lines", "curl/refused_connect");
    rounds.PrintRatio("requests after a fallback over 64 dead candidates / before", "requests/after_fallback_64",
                      "requests/before_fallback", Goal::kAtMost, 1.1);
    return 0;
}
