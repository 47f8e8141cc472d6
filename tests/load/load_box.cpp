// One box of the load test, run inside a box of its own: joins the HUB server
// simulator, then sends its requests through the cached entry and prints its
// figures as one JSON line.
//   load_box SN JOIN_TOKEN HTTP_PORT HTTPS_PORT_PRIMARY HTTPS_PORT_SUBSTITUTE REQUESTS API METHOD
// The CA of the simulator comes on standard input.  Exit status: 0 when every
// call ended within its bound and the credential is kept, 1 otherwise.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "load_bound.h"
#include "merohubclient.h"

namespace {

Json::Value Candidate(int iPort)
{
    Json::Value js;
    js["protocol"] = "https";
    js["host"] = "127.0.0.1";
    js["port"] = iPort;
    return js;
}

bool Join(const std::string &strSn, const std::string &strToken, int iHttp, int iPrimary, int iSubstitute)
{
    Json::Value jsReq;
    jsReq["sn"] = strSn;
    jsReq["access_token"] = strToken;
    jsReq["server_host"] = "127.0.0.1";
    jsReq["server_http_port"] = iHttp;
    jsReq["server_https_port"] = iPrimary;
    jsReq["server_conn"].append(Candidate(iPrimary));
    jsReq["server_conn"].append(Candidate(iSubstitute));
    // The primary listener may close between the connection test and the join: a few tries.
    // A join that failed after saving its record leaves that record, and the
    // next join adds one more; as the host's join code does, a retry starts
    // from no record, or the box would go on with the failed join's record.
    for (int i = 0; i < 5; ++i) {
        if (MEROHUBClientSendCreateClient(jsReq) == 0) {
            return true;
        }
        if (!MEROHUBClientDeleteServerCredential()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return false;
}

// The join's record has no session: as the host's join code does, it becomes
// the "MERO.HUB" and "MERO.NotificationCenter" credentials with the token.
bool StoreCredentials(const std::string &strToken)
{
    Json::Value jsJoined;
    if (!MEROHUBClientGetServerCredential(jsJoined) || !MEROHUBClientDeleteServerCredential()) {
        return false;
    }
    for (const char *szApp : {"MERO.HUB", "MERO.NotificationCenter"}) {
        Json::Value jsReq;
        jsReq["protocol"] = jsJoined["protocol"];
        jsReq["host"] = jsJoined["host"];
        jsReq["port"] = jsJoined["port"];
        jsReq["application"] = szApp;
        jsReq["access_token"] = strToken;
        if (!MEROHUBClientCreateServerCredential(jsReq)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 9) {
        fprintf(stderr, "usage: load_box SN JOIN_TOKEN HTTP HTTPS_PRIMARY HTTPS_SUBSTITUTE REQUESTS API METHOD\n");
        return 2;
    }
    const std::string strSn = argv[1];
    const std::string strToken = argv[2];
    const int iHttp = std::stoi(argv[3]);
    const int iPrimary = std::stoi(argv[4]);
    const int iSubstitute = std::stoi(argv[5]);
    const int nRequests = std::stoi(argv[6]);
    const std::string strAPI = argv[7];
    const std::string strMethod = argv[8];

    {
        const std::string strCa((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        std::ofstream("/usr/mero/host/ca.pem") << strCa;
        std::ofstream("/usr/mero/host/request.conf")
            << "connect_timeout=\"" << loadtest::I_CONNECT_SECONDS << "\"\ntotal_timeout=\""
            << loadtest::I_TOTAL_SECONDS << "\"\n";
    }
    Json::Value jsFigures;
    jsFigures["sn"] = strSn;
    const bool blJoined = Join(strSn, strToken, iHttp, iPrimary, iSubstitute) && StoreCredentials(strToken);
    jsFigures["joined"] = blJoined;

    std::vector<double> calls;
    int nOk = 0;
    int nFailed = 0;
    for (int i = 0; blJoined && i < nRequests; ++i) {
        Json::Value jsParams;
        jsParams["i"] = i;
        Json::Value jsResp;
        const auto tStart = std::chrono::steady_clock::now();
        const int iResult = MEROHUBClientSendWebapi(jsResp, strAPI, 1, strMethod, jsParams, true);
        calls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count());
        (iResult == 0 && jsResp["success"].asBool()) ? ++nOk : ++nFailed;
    }
    std::sort(calls.begin(), calls.end());
    auto At = [&calls](double dPart) {
        return calls.empty() ? 0.0 : calls[std::min(calls.size() - 1, static_cast<size_t>(dPart * calls.size()))];
    };
    jsFigures["ok"] = nOk;
    jsFigures["failed"] = nFailed;
    jsFigures["median_ms"] = At(0.5);
    jsFigures["p99_ms"] = At(0.99);
    jsFigures["max_ms"] = calls.empty() ? 0.0 : calls.back();

    // The credential is still there, with the token of the join and one of the server's connections.
    // (A box whose substitute timed out under load may have gone on to the
    // join form's plain http port, as the search allows.)
    Json::Value jsCred;
    const bool blRead = MEROHUBClientGetServerCredentialWithToken(jsCred);
    const std::string strConnection =
        jsCred["protocol"].asString() + "://" + jsCred["host"].asString() + ":" + std::to_string(jsCred["port"].asInt());
    const std::string strHost = "127.0.0.1:";
    const bool blKept = blRead && jsCred["access_token"].asString() == strToken &&
                        (strConnection == "https://" + strHost + std::to_string(iPrimary) ||
                         strConnection == "https://" + strHost + std::to_string(iSubstitute) ||
                         strConnection == "http://" + strHost + std::to_string(iHttp));
    jsFigures["credential_kept"] = blKept;
    jsFigures["connection"] = strConnection;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::cout << Json::writeString(builder, jsFigures) << std::endl;
    const bool blInBound = calls.empty() || calls.back() <= loadtest::WorstCaseMs();
    return blJoined && blKept && blInBound ? 0 : 1;
}
