// Requests per second of N threads of one process, all sending through the
// main entry with the cached credential, against N single-thread processes
// doing the same (N = 1, 4, 16), over https with kept-alive connections.
// Every worker is made once and sends one request before the rounds, so the
// rounds measure steady sending, not connection set-up.
//
//   scripts/in-box --build BUILD -- BUILD/bench/bench_parallel [--rounds=N] [--only=NAME,...] [--no-instructions]
//
// Goal: 16 threads reach at least 0.8 times the requests per second of 16
// processes.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "merohubclient.h"

namespace {

using benchsupport::Goal;
using benchsupport::SZ_API;
using benchsupport::SZ_METHOD;
using benchsupport::SZ_TOKEN;

const int N_PER_WORKER = 25;  // requests of each worker in a round

// nRequests cached requests; false at the first that fails.
bool SendMany(int nRequests)
{
    Json::Value jsParams;
    jsParams["n"] = 1;
    for (int i = 0; i < nRequests; ++i) {
        Json::Value jsResp;
        if (MEROHUBClientSendWebapi(jsResp, SZ_API, 1, SZ_METHOD, jsParams, true) != 0 ||
            !jsResp["success"].asBool()) {
            return false;
        }
    }
    return true;
}

// This process's ends of the pipes to every worker process.
std::vector<int> &ParentEnds()
{
    static std::vector<int> fds;
    return fds;
}

// N single-thread processes, each told through a pipe to send a round's
// requests and answering through another when done.
class ProcessWorkers {
public:
    // strName: the variant the workers' requests are counted under.
    ProcessWorkers(int n, const std::string &strName)
    {
        for (int i = 0; i < n; ++i) {
            int toChild[2], fromChild[2];
            if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
            const pid_t pid = fork();
            if (pid == 0) {
                close(toChild[1]);
                close(fromChild[0]);
                // The other workers' pipe ends: their end of file must not wait for this process.
                for (int fd : ParentEnds()) close(fd);
                char c = SendMany(1) ? 'r' : 'f';  // its own connection first
                if (write(fromChild[1], &c, 1) != 1) _exit(2);
                while (read(toChild[0], &c, 1) == 1) {
                    // 'c': a block the counting run counts, dumped here under the variant's name.
                    const bool blCounted = c == 'c';
                    bool blSent = false;
                    if (blCounted) {
                        benchcount::Region([&] { blSent = SendMany(N_PER_WORKER); });
                        benchcount::Counter::DumpInWorker(strName);
                    } else {
                        blSent = SendMany(N_PER_WORKER);
                    }
                    c = blSent ? 'k' : 'f';
                    if (write(fromChild[1], &c, 1) != 1) break;
                }
                _exit(0);
            }
            close(toChild[0]);
            close(fromChild[1]);
            if (pid < 0) return;
            m_children.push_back(Child{pid, toChild[1], fromChild[0]});
            ParentEnds().push_back(toChild[1]);
            ParentEnds().push_back(fromChild[0]);
            char c = 0;
            if (read(fromChild[0], &c, 1) != 1 || c != 'r') return;
        }
        m_blReady = true;
    }
    ~ProcessWorkers()
    {
        for (const Child &child : m_children) {
            close(child.fdTo);
            close(child.fdFrom);
        }
        for (const Child &child : m_children) {
            int iStatus = 0;
            waitpid(child.pid, &iStatus, 0);
        }
    }
    bool Ready() const { return m_blReady; }
    bool Round()
    {
        char c = benchcount::Counter::InCount() ? 'c' : 'g';
        for (const Child &child : m_children) {
            if (write(child.fdTo, &c, 1) != 1) return false;
        }
        bool blOk = true;
        for (const Child &child : m_children) {
            blOk = read(child.fdFrom, &c, 1) == 1 && c == 'k' && blOk;
        }
        return blOk;
    }

private:
    struct Child {
        pid_t pid;
        int fdTo;
        int fdFrom;
    };
    std::vector<Child> m_children;
    bool m_blReady = false;
};

// N threads of this process.
class ThreadWorkers {
public:
    explicit ThreadWorkers(int n)
    {
        for (int i = 0; i < n; ++i) m_threads.emplace_back(new benchsupport::WorkerThread);
        for (auto &pThread : m_threads) pThread->Start([] { return SendMany(1); });
        m_blReady = true;
        for (auto &pThread : m_threads) m_blReady = pThread->Wait() && m_blReady;
    }
    bool Ready() const { return m_blReady; }
    bool Round()
    {
        for (auto &pThread : m_threads) pThread->Start([] { return SendMany(N_PER_WORKER); });
        bool blOk = true;
        for (auto &pThread : m_threads) blOk = pThread->Wait() && blOk;
        return blOk;
    }

private:
    std::vector<std::unique_ptr<benchsupport::WorkerThread>> m_threads;
    bool m_blReady = false;
};

}  // namespace

int main(int argc, char **argv)
{
    benchcount::Counter counter(argc, argv);
    counter.CountFirst();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchsupport::World world;
    const int nRounds = benchsupport::RoundsFromArgs(argc, argv, 20);
    if (!SendMany(1)) {
        fprintf(stderr, "the library's request failed\n");
        return 1;
    }

    const int RG_N[] = {1, 4, 16};
    // The processes are made first, while this process runs no other thread of its own.
    std::vector<std::unique_ptr<ProcessWorkers>> processes;
    for (int n : RG_N) {
        processes.emplace_back(new ProcessWorkers(n, "processes/" + std::to_string(n)));
        if (!processes.back()->Ready()) {
            fprintf(stderr, "the worker processes did not start\n");
            return 1;
        }
    }
    std::vector<std::unique_ptr<ThreadWorkers>> threads;
    for (int n : RG_N) {
        threads.emplace_back(new ThreadWorkers(n));
        if (!threads.back()->Ready()) {
            fprintf(stderr, "the worker threads did not start\n");
            return 1;
        }
    }

    benchsupport::Rounds rounds;
    for (size_t i = 0; i < sizeof(RG_N) / sizeof(RG_N[0]); ++i) {
        const int n = RG_N[i];
        ThreadWorkers *pThreads = threads[i].get();
        ProcessWorkers *pProcesses = processes[i].get();
        rounds.Add("threads/" + std::to_string(n), [pThreads] { return pThreads->Round(); }, 1, n * N_PER_WORKER);
        rounds.Add("processes/" + std::to_string(n), [pProcesses] { return pProcesses->Round(); }, 1,
                   n * N_PER_WORKER);
    }
    rounds.OnlyFromArgs(argc, argv);
    rounds.CountWith(&counter);
    const bool blRan = counter.Counting() ? rounds.Count() : rounds.Run(nRounds);
    if (counter.Counting()) {
        threads.clear();
        processes.clear();
        return blRan ? 0 : 1;
    }
    threads.clear();
    processes.clear();
    if (!blRan) return 1;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    rounds.PrintTable();

    printf("Requests per second, N threads of one process / N processes (median of per-round ratios):\n");
    for (int n : RG_N) {
        const std::string strN = std::to_string(n);
        // Time per request of the processes over that of the threads: the ratio of requests per second.
        rounds.PrintRatio(strN + " threads / " + strN + " processes", "processes/" + strN, "threads/" + strN,
                          n == 16 ? Goal::kAtLeast : Goal::kNone, 0.8);
    }
    return 0;
}
