// Shared pieces of the transport benchmarks: a live hubsim in the box with a
// stored credential, a bare libcurl request to the same endpoint as the
// baseline, and a reporter that keeps each benchmark's time for the ratios.
#ifndef MEROHUB_BENCH_SUPPORT_H
#define MEROHUB_BENCH_SUPPORT_H

#include <curl/curl.h>
#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace benchsupport {

const char *const SZ_TOKEN = "bench-token-5c1e";
const char *const SZ_SERIAL = "2150PDN123456";
const char *const SZ_API = "MERO.HUB.RPC.Bench";
const char *const SZ_METHOD = "ping";

// hubsim with two plain and two TLS listeners, knowing this box, and the box's
// "MERO.HUB" credential aimed at its first TLS listener.  Syslog is drained
// so that log lines never block a caller.
class World {
public:
    World()
    {
        if (!boxtest::InBox()) {
            fprintf(stderr, "run inside a box: scripts/in-box -- %s\n", "BENCH");
            exit(2);
        }
        m_pLog.reset(new boxtest::SyslogCapture);
        boxtest::HubSimOptions options;
        options.nHttp = 2;
        options.nHttps = 2;
        m_pSim.reset(new boxtest::HubSim(options));
        if (!m_pSim->Running() || !m_pSim->AddBox(SZ_SERIAL, SZ_TOKEN) ||
            !m_pSim->RegisterApi(SZ_API, SZ_METHOD, Json::Value("pong"))) {
            fprintf(stderr, "hubsim did not start\n");
            exit(1);
        }
        boxtest::StoreHubCredential("https", "127.0.0.1", m_pSim->HttpsPort(0), SZ_TOKEN);
    }
    boxtest::HubSim &Sim() { return *m_pSim; }
    // Drops the log lines collected so far (they are not looked at).
    void DrainLog() { m_pLog->Clear(); }

private:
    std::unique_ptr<boxtest::SyslogCapture> m_pLog;
    std::unique_ptr<boxtest::HubSim> m_pSim;
};

// The baseline: the same WebAPI request with libcurl alone, TLS verified
// against the box's CA file.  With reuse one handle keeps its connection and
// TLS session; without it each request has a handle of its own.
class BareCurl {
public:
    BareCurl(const std::string &strProtocol, int iPort)
        : m_strURL(strProtocol + "://127.0.0.1:" + std::to_string(iPort) + "/webapi/entry.cgi"),
          m_strBody(std::string("api=") + SZ_API + "&version=1&method=" + SZ_METHOD + "&_token=" + SZ_TOKEN +
                    "&n=1")
    {
    }
    ~BareCurl()
    {
        if (m_pKept) curl_easy_cleanup(m_pKept);
    }
    BareCurl(const BareCurl &) = delete;
    BareCurl &operator=(const BareCurl &) = delete;

    // True when the server answered {"success":true,...}.
    bool Request(bool blReuse)
    {
        CURL *pCurl = blReuse ? Kept() : curl_easy_init();
        if (pCurl == nullptr) return false;
        std::string strAnswer;
        curl_easy_setopt(pCurl, CURLOPT_URL, m_strURL.c_str());
        curl_easy_setopt(pCurl, CURLOPT_POSTFIELDS, m_strBody.c_str());
        curl_easy_setopt(pCurl, CURLOPT_CAINFO, "/usr/mero/host/ca.pem");
        curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(pCurl, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &BareCurl::Write);
        curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &strAnswer);
        const CURLcode code = curl_easy_perform(pCurl);
        long lStatus = 0;
        curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lStatus);
        if (!blReuse) curl_easy_cleanup(pCurl);
        return code == CURLE_OK && lStatus == 200 && strAnswer.find("\"success\":true") != std::string::npos;
    }

private:
    static size_t Write(char *pData, size_t cbSize, size_t nCount, void *pUser)
    {
        static_cast<std::string *>(pUser)->append(pData, cbSize * nCount);
        return cbSize * nCount;
    }
    CURL *Kept()
    {
        if (m_pKept == nullptr) m_pKept = curl_easy_init();
        return m_pKept;
    }
    std::string m_strURL;
    std::string m_strBody;
    CURL *m_pKept = nullptr;
};

// Console output as usual, and each benchmark's real time per iteration kept.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }
    // Real time per iteration of the benchmark whose name begins with strName; -1 when it did not run.
    double Time(const std::string &strName) const
    {
        for (const auto &entry : m_times) {
            if (entry.first.compare(0, strName.size(), strName) == 0) return entry.second;
        }
        return -1;
    }

private:
    std::map<std::string, double> m_times;
};

// Prints "label: a / b = ratio" and, when a goal is given, whether it is met.
inline void PrintRatio(const CollectingReporter &reporter, const std::string &strLabel, const std::string &strA,
                       const std::string &strB, double dGoal = 0)
{
    const double dA = reporter.Time(strA);
    const double dB = reporter.Time(strB);
    if (dA <= 0 || dB <= 0) {
        printf("%-58s  not measured\n", strLabel.c_str());
        return;
    }
    const double dRatio = dA / dB;
    if (dGoal > 0) {
        printf("%-58s  %8.3f / %8.3f = %5.2fx  (goal <= %.1fx: %s)\n", strLabel.c_str(), dA, dB, dRatio, dGoal,
               dRatio <= dGoal ? "met" : "MISSED");
    } else {
        printf("%-58s  %8.3f / %8.3f = %5.2fx\n", strLabel.c_str(), dA, dB, dRatio);
    }
}

}  // namespace benchsupport

#endif
