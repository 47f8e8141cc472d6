// Shared pieces of the transport benchmarks: a live hubsim in the box with a
// stored credential, a bare libcurl request to the same endpoint as the
// baseline, and interleaved rounds that give each ratio as the median of its
// per-round ratios.
#ifndef MEROHUB_BENCH_SUPPORT_H
#define MEROHUB_BENCH_SUPPORT_H

#include <curl/curl.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "bench_instructions.h"
#include "merohubclient.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace benchsupport {

const char *const SZ_TOKEN = "bench-token-5c1e";
const char *const SZ_SERIAL = "2150PDN123456";
const char *const SZ_API = "MERO.HUB.RPC.Bench";
const char *const SZ_METHOD = "ping";

// The benchmarks' call as a request of the library: SZ_API, SZ_METHOD,
// version 1, parameters {"n": 1}.
inline MeroWebAPI BenchCall()
{
    MeroWebAPI api;
    api.strAPI = SZ_API;
    api.strMethod = SZ_METHOD;
    api.iVersion = 1;
    api.jsParams["n"] = 1;
    return api;
}

// hubsim with two plain and two TLS listeners, knowing this box, and the box's
// "MERO.HUB" credential aimed at its first TLS listener, in a box reset first
// (the counting run before leaves its own hubsim's traces).  Syslog is
// drained so that log lines never block a caller.
class World {
public:
    World()
    {
        if (!boxtest::InBox()) {
            fprintf(stderr, "run inside a box: scripts/in-box -- %s\n", "BENCH");
            exit(2);
        }
        boxtest::ResetBox();
        m_pLog.reset(new boxtest::SyslogCapture);
        boxtest::HubSimOptions options;
        options.nHttp = 2;
        options.nHttps = 2;
        // A worker per kept-alive connection of the benchmarks that send from many threads and processes at once.
        options.extraArgs = {"--workers", "96"};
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
    BareCurl(const std::string &strProtocol, int iPort, const std::string &strHost = "127.0.0.1")
        : m_strURL(strProtocol + "://" + strHost + ":" + std::to_string(iPort) + "/webapi/entry.cgi"),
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

    // True when the connection was refused (nothing listens there).
    bool Refused()
    {
        CURL *pCurl = Kept();
        if (pCurl == nullptr) return false;
        std::string strAnswer;
        curl_easy_setopt(pCurl, CURLOPT_URL, m_strURL.c_str());
        curl_easy_setopt(pCurl, CURLOPT_POSTFIELDS, m_strBody.c_str());
        curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(pCurl, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &BareCurl::Write);
        curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &strAnswer);
        return curl_easy_perform(pCurl) == CURLE_COULDNT_CONNECT;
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

// ---- interleaved rounds --------------------------------------------------------
// Every variant runs a short block in each round, the variants of a round one
// after the other in an order that rotates from round to round, so that a
// change of the machine's load hits all variants alike.  A ratio is taken per
// round and the median of those ratios printed with their spread: one run
// gives a stable figure.

// Wall time and CPU time (this process and the children it waited for) now.
struct Clock {
    double dWallUs = 0;
    double dCpuUs = 0;
    static Clock Now()
    {
        Clock now;
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        now.dWallUs = ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
        struct rusage self, children;
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        auto us = [](const struct timeval &tv) { return tv.tv_sec * 1e6 + tv.tv_usec; };
        now.dCpuUs = us(self.ru_utime) + us(self.ru_stime) + us(children.ru_utime) + us(children.ru_stime);
        return now;
    }
};

// The CPU time every thread of another process (the server) has used so
// far, in microseconds (its tasks' run times, in nanoseconds in the kernel's
// scheduler statistics); -1 when it cannot be read.
inline double ProcessCpuUs(pid_t pid)
{
    const std::string strTasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *pDir = opendir(strTasks.c_str());
    if (pDir == nullptr) return -1;
    double dNs = 0;
    while (struct dirent *pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.') continue;
        FILE *pFile = fopen((strTasks + "/" + pEntry->d_name + "/schedstat").c_str(), "r");
        if (pFile == nullptr) continue;
        unsigned long long ullRunNs = 0;
        if (fscanf(pFile, "%llu", &ullRunNs) == 1) dNs += static_cast<double>(ullRunNs);
        fclose(pFile);
    }
    closedir(pDir);
    return dNs / 1e3;
}

enum class Measure { kWall, kCpu, kServerCpu };
enum class Goal { kNone, kAtMost, kAtLeast };

class Rounds {
public:
    // The instruction counts printed beside the wall figures (bench_instructions.h).
    void CountWith(benchcount::Counter *pCounter) { m_pCounter = pCounter; }
    // The server process whose CPU time each block costs is shown too (Measure::kServerCpu).
    void WatchServer(pid_t pidServer) { m_pidServer = pidServer; }

    // fnCall does one call (false: it failed); a round runs it nCalls times.
    // Each call stands for nUnits units (requests) of the figures.
    // fnSetUp, when given, runs before each of the variant's blocks, untimed.
    void Add(const std::string &strName, std::function<bool()> fnCall, int nCalls, int nUnits = 1,
             std::function<bool()> fnSetUp = nullptr)
    {
        m_variants.push_back(Variant{strName, std::move(fnCall), std::move(fnSetUp), nCalls, nUnits, {}, {}, {}});
    }

    // Only the variants whose names begin with one of "--only=A,B" run.
    void OnlyFromArgs(int argc, char **argv)
    {
        for (int i = 1; i < argc; ++i) {
            if (strncmp(argv[i], "--only=", 7) != 0) continue;
            std::vector<std::string> prefixes;
            std::string strList = argv[i] + 7;
            for (size_t iAt = 0; iAt <= strList.size();) {
                size_t iComma = strList.find(',', iAt);
                if (iComma == std::string::npos) iComma = strList.size();
                prefixes.push_back(strList.substr(iAt, iComma - iAt));
                iAt = iComma + 1;
            }
            std::vector<Variant> kept;
            for (Variant &variant : m_variants) {
                for (const std::string &strPrefix : prefixes) {
                    if (variant.strName.compare(0, strPrefix.size(), strPrefix) == 0) {
                        kept.push_back(std::move(variant));
                        break;
                    }
                }
            }
            m_variants.swap(kept);
        }
    }

    // Runs the rounds; false (printed) when a call failed.
    bool Run(int nRounds)
    {
        const size_t nVariants = m_variants.size();
        for (int iRound = 0; iRound < nRounds; ++iRound) {
            for (size_t i = 0; i < nVariants; ++i) {
                Variant &variant = m_variants[(i + iRound) % nVariants];
                if (variant.fnSetUp && !variant.fnSetUp()) {
                    fprintf(stderr, "%s: setting up failed in round %d\n", variant.strName.c_str(), iRound);
                    return false;
                }
                const double dServerStart = m_pidServer > 0 ? ProcessCpuUs(m_pidServer) : -1;
                const Clock start = Clock::Now();
                for (int n = 0; n < variant.nCalls; ++n) {
                    if (!variant.fnCall()) {
                        fprintf(stderr, "%s: a call failed in round %d\n", variant.strName.c_str(), iRound);
                        return false;
                    }
                }
                const Clock end = Clock::Now();
                const double dUnits = static_cast<double>(variant.nCalls) * variant.nUnits;
                variant.wallUs.push_back((end.dWallUs - start.dWallUs) / dUnits);
                variant.cpuUs.push_back((end.dCpuUs - start.dCpuUs) / dUnits);
                if (dServerStart >= 0) {
                    variant.serverCpuUs.push_back((ProcessCpuUs(m_pidServer) - dServerStart) / dUnits);
                }
            }
        }
        return true;
    }

    // In the counting run: each variant once untimed, then a few calls counted.
    bool Count()
    {
        if (m_pCounter == nullptr) return false;
        for (Variant &variant : m_variants) {
            if ((variant.fnSetUp && !variant.fnSetUp()) || !variant.fnCall()) {
                fprintf(stderr, "%s: a call failed before counting\n", variant.strName.c_str());
                return false;
            }
            const int nCounted = std::max(4, variant.nCalls / 4);
            bool blOk = true;
            m_pCounter->Count(variant.strName, static_cast<double>(nCounted) * variant.nUnits, [&] {
                for (int n = 0; n < nCounted; ++n) blOk = variant.fnCall() && blOk;
            });
            if (!blOk) {
                fprintf(stderr, "%s: a call failed while counting\n", variant.strName.c_str());
                return false;
            }
        }
        return true;
    }

    // Median microseconds per unit of each variant.
    void PrintTable() const
    {
        const bool blServer = m_pidServer > 0;
        printf("\n%-46s %12s %12s %7s%s\n", "variant (median per unit over rounds)", "wall us", "cpu us", "rounds",
               blServer ? "   server cpu us" : "");
        for (const Variant &variant : m_variants) {
            printf("%-46s %12.1f %12.1f %7zu", variant.strName.c_str(), Median(variant.wallUs), Median(variant.cpuUs),
                   variant.wallUs.size());
            if (blServer) printf(" %16.1f", Median(variant.serverCpuUs));
            printf("\n");
        }
        printf("\n");
    }

    // Prints the median of the per-round ratios strA / strB with their spread
    // (lowest and highest round) and, with a goal, whether it is met.
    // A wall figure is followed by the instructions of both sides and their
    // ratio (with its own goal, if any), when they were counted.
    double PrintRatio(const std::string &strLabel, const std::string &strA, const std::string &strB,
                      Goal goal = Goal::kNone, double dGoal = 0, Measure measure = Measure::kWall,
                      Goal instructionGoal = Goal::kNone, double dInstructionGoal = 0) const
    {
        const std::vector<double> a = PerRound(strA, measure);
        const std::vector<double> b = PerRound(strB, measure);
        std::vector<double> ratios;
        for (size_t i = 0; i < a.size() && a.size() == b.size(); ++i) {
            if (b[i] > 0) ratios.push_back(a[i] / b[i]);
        }
        const double dMedian = PrintFigure(strLabel, ratios, goal, dGoal, measure);
        if (measure == Measure::kWall) {
            PrintInstructions(Instructions(strA), Instructions(strB), instructionGoal, dInstructionGoal);
        }
        return dMedian;
    }

    // Instructions per unit of a variant; -1 when not counted.
    double Instructions(const std::string &strName) const
    {
        return m_pCounter != nullptr ? m_pCounter->PerUnit(strName) : -1;
    }

    // The instructions line of a figure: dA / dB per unit.
    double PrintInstructions(double dA, double dB, Goal goal = Goal::kNone, double dGoal = 0) const
    {
        if (m_pCounter == nullptr) return -1;
        return m_pCounter->PrintRatio("", dA, dB, goal == Goal::kAtMost ? -1 : goal == Goal::kAtLeast ? 1 : 0,
                                      dGoal);
    }

    // Microseconds per unit of a variant, one value a round (empty when it did not run).
    std::vector<double> PerRound(const std::string &strName, Measure measure = Measure::kWall) const
    {
        const Variant *pVariant = Find(strName);
        if (pVariant == nullptr) return {};
        return measure == Measure::kWall ? pVariant->wallUs
               : measure == Measure::kCpu ? pVariant->cpuUs
                                          : pVariant->serverCpuUs;
    }

    // Prints the median of per-round figures with their spread and the goal.
    static double PrintFigure(const std::string &strLabel, const std::vector<double> &ratios, Goal goal = Goal::kNone,
                              double dGoal = 0, Measure measure = Measure::kWall)
    {
        if (ratios.empty()) {
            printf("%-64s  not measured\n", strLabel.c_str());
            return -1;
        }
        const double dMedian = Median(ratios);
        const double dLow = *std::min_element(ratios.begin(), ratios.end());
        const double dHigh = *std::max_element(ratios.begin(), ratios.end());
        printf("%-64s %s %5.2fx  (rounds %zu, spread %.2f-%.2f)", strLabel.c_str(),
               measure == Measure::kWall ? "wall" : measure == Measure::kCpu ? "cpu " : "srv ", dMedian, ratios.size(),
               dLow, dHigh);
        if (goal == Goal::kAtMost) {
            printf("  goal <= %.2f: %s", dGoal, dMedian <= dGoal ? "met" : "MISSED");
        } else if (goal == Goal::kAtLeast) {
            printf("  goal >= %.2f: %s", dGoal, dMedian >= dGoal ? "met" : "MISSED");
        }
        printf("\n");
        return dMedian;
    }

    // Median microseconds per unit of a variant; -1 when it did not run.
    double MedianUs(const std::string &strName, Measure measure = Measure::kWall) const
    {
        const Variant *pVariant = Find(strName);
        if (pVariant == nullptr || pVariant->wallUs.empty()) return -1;
        return Median(measure == Measure::kWall ? pVariant->wallUs : pVariant->cpuUs);
    }

    static double Median(std::vector<double> values)
    {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

private:
    struct Variant {
        std::string strName;
        std::function<bool()> fnCall;
        std::function<bool()> fnSetUp;
        int nCalls;
        int nUnits;
        std::vector<double> wallUs;  // per round: microseconds per unit
        std::vector<double> cpuUs;
        std::vector<double> serverCpuUs;  // with WatchServer
    };
    const Variant *Find(const std::string &strName) const
    {
        for (const Variant &variant : m_variants) {
            if (variant.strName == strName) return &variant;
        }
        return nullptr;
    }
    std::vector<Variant> m_variants;
    benchcount::Counter *m_pCounter = nullptr;
    pid_t m_pidServer = -1;
};

// A thread of its own that runs the tasks it is given, one at a time, while
// the caller waits: its connection pool lasts from task to task.
class WorkerThread {
public:
    WorkerThread() : m_thread([this] { Loop(); }) {}
    ~WorkerThread()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_blStop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Starts fnTask on the thread; Wait gives its result.
    void Start(std::function<bool()> fnTask)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fnTask = std::move(fnTask);
        m_blDone = false;
        m_wake.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait(guard, [this] { return m_blDone; });
        return m_blResult;
    }
    bool Run(std::function<bool()> fnTask)
    {
        Start(std::move(fnTask));
        return Wait();
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [this] { return m_blStop || m_fnTask; });
            if (m_blStop) return;
            std::function<bool()> fnTask = std::move(m_fnTask);
            m_fnTask = nullptr;
            guard.unlock();
            bool blResult = false;
            benchcount::Region([&] { blResult = fnTask(); });  // counted as the variant that handed it over
            guard.lock();
            m_blResult = blResult;
            m_blDone = true;
            m_wake.notify_all();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::function<bool()> m_fnTask;
    bool m_blDone = true;
    bool m_blResult = false;
    bool m_blStop = false;
    std::thread m_thread;
};

// Rounds from the command line ("--rounds=N"), default nDefault.
inline int RoundsFromArgs(int argc, char **argv, int nDefault)
{
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--rounds=", 9) == 0) return std::max(1, atoi(argv[i] + 9));
    }
    return nDefault;
}

}  // namespace benchsupport

#endif
