// Load: 64 boxes, each a process in a box of its own, joined to one HUB
// server simulator, each sending 1,000 requests while the primary listener
// closes and opens again every second.  No box crashes or loses its
// credential, and every call ends within its bound.  The figures are printed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "load_bound.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"
#include "util/json_text.h"

namespace {

// The simulator's worker count and the number of processes started both follow from this count.
constexpr int N_BOXES = 64;
constexpr int N_REQUESTS_PER_BOX = 1000;
// Counted from just before the first box starts; once it has passed, the boxes still open are
// killed and the test fails.
constexpr int I_DEADLINE_SECONDS = 540;
const char *const SZ_LOAD_API = "MERO.HUB.RPC.Load";
const char *const SZ_LOAD_METHOD = "ping";

// The child process of one box and what it has printed so far. An fdOut of 0 or more means its
// output is still being read; it goes back to -1 at end of file. iStatus is the raw waitpid
// status, not an exit code.
struct Box {
    pid_t pid = -1;
    int fdOut = -1;
    std::string strOut;
    int iStatus = -1;
};

// Starts one box and returns while it runs. The caller then owns fdOut and must reap the pid. A
// Box whose pid is still -1 was not started, which the test asserts against.
Box StartBox(int i, const std::string &strToken, const boxtest::HubSim &sim)
{
    Box box;
    int fdIn[2];
    int fdOut[2];
    // Close-on-exec matters for the child's own copy of fdIn[1]: if it stayed open across execv,
    // the box would hold the writing end of its own standard input and never read end of file
    // there.
    if (pipe2(fdIn, O_CLOEXEC) != 0 || pipe2(fdOut, O_CLOEXEC) != 0) return box;
    const std::string strInBox = std::string(SOURCE_DIR) + "/scripts/in-box";
    const std::string strBin = std::string(BUILD_DIR) + "/tests/load_box";
    const std::vector<std::string> args = {strInBox, "--build", BUILD_DIR, "--net", "host", "--hostname",
                                           "load-" + std::to_string(i), "--", strBin,
                                           "LOADSN" + std::to_string(i), strToken, std::to_string(sim.HttpPort(0)),
                                           std::to_string(sim.HttpsPort(0)), std::to_string(sim.HttpsPort(1)),
                                           std::to_string(N_REQUESTS_PER_BOX), SZ_LOAD_API, SZ_LOAD_METHOD};
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 do not carry close-on-exec, so descriptors 0 and 1 outlive execv
        // while the four pipe descriptors close.
        dup2(fdIn[0], STDIN_FILENO);
        dup2(fdOut[1], STDOUT_FILENO);
        // The pointers borrow the strings in args, which stay in place until execv replaces the
        // process; execv needs the closing null pointer.
        std::vector<char *> argv;
        for (const std::string &str : args) argv.push_back(const_cast<char *>(str.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit keeps the forked copy of the test from running exit
        // handlers or flushing inherited buffers, and 127 then fails the exit status check.
        _exit(127);
    }
    // The parent gives up the child's ends. While it held fdOut[1], reading fdOut[0] would not
    // reach end of file after the box ended.
    close(fdIn[0]);
    close(fdOut[1]);
    const std::string &strCa = sim.CaPem();
    if (write(fdIn[1], strCa.data(), strCa.size()) != static_cast<ssize_t>(strCa.size())) {
        ADD_FAILURE() << "cannot hand the CA to box " << i;
    }
    // load_box reads its CA up to end of file, so it goes on to join only after this close.
    close(fdIn[1]);
    box.pid = pid;
    box.fdOut = fdOut[0];
    return box;
}

class LoadTest : public boxtest::BoxTest {};

// Failed requests are counted and printed but do not fail the test, as some are expected while the
// listener is closed. What must hold is the exit status, the join, the kept credential and the
// time bound.
TEST_F(LoadTest, SixtyFourBoxesWithAFlappingPrimaryListener)
{
    boxtest::HubSimOptions options;
    options.nHttp = 1;
    options.nHttps = 2;
    // For 64 boxes this gives 2 * 64 + 16 = 144 workers.
    options.extraArgs = {"--workers", std::to_string(2 * N_BOXES + 16)};
    boxtest::HubSim sim(options);
    ASSERT_TRUE(sim.Running());
    ASSERT_TRUE(sim.RegisterApi(SZ_LOAD_API, SZ_LOAD_METHOD, Json::Value("pong")));

    // Atomic because the test thread sets it while the flapper polls it. nFlaps can stay a plain
    // int: the flapper alone writes it, and it is read after the join.
    std::atomic<bool> blDone{false};
    int nFlaps = 0;
    std::thread flapper([&] {
        while (!blDone) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Checked again after the sleep, so that a run that has just ended does not close the
            // listener once more.
            if (blDone) break;
            sim.CloseListener("https0");
            ++nFlaps;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            sim.OpenListener("https0");
        }
        sim.OpenListener("https0");
    });

    const auto tStart = std::chrono::steady_clock::now();
    std::vector<Box> boxes;
    for (int i = 0; i < N_BOXES; ++i) {
        boxes.push_back(StartBox(i, sim.CreateJoinToken("load-token-" + std::to_string(i) + "-c41f"), sim));
        ASSERT_GT(boxes.back().pid, 0);
    }
    // Read every box's figures until all have ended (or the deadline passed).
    size_t nOpen = boxes.size();
    // nOpen counts the boxes whose output has not reached its end. Reading them all in turn keeps
    // any one box from blocking on a full pipe.
    while (nOpen > 0) {
        const double dElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        if (dElapsed > I_DEADLINE_SECONDS) {
            ADD_FAILURE() << "the boxes did not end within " << I_DEADLINE_SECONDS << " s";
            for (Box &box : boxes) {
                // A killed box keeps its fdOut, so the loop after this one closes it, and its
                // status then reports a signal instead of an exit.
                if (box.fdOut >= 0) kill(box.pid, SIGKILL);
            }
            break;
        }
        std::vector<pollfd> fds;
        for (Box &box : boxes) {
            if (box.fdOut >= 0) fds.push_back({box.fdOut, POLLIN, 0});
        }
        // The one second limit brings the loop back to the deadline check even when no box writes.
        // The result is not needed, since each box is polled again below.
        poll(fds.data(), fds.size(), 1000);
        for (Box &box : boxes) {
            if (box.fdOut < 0) continue;
            // fds leaves out the finished boxes, so its indexes do not match those of boxes; a
            // poll without waiting asks each one directly. It also returns 1 on a hangup, which
            // lets read report the end.
            pollfd pfd = {box.fdOut, POLLIN, 0};
            if (poll(&pfd, 1, 0) != 1) continue;
            char rgBuf[4096];
            const ssize_t cb = read(box.fdOut, rgBuf, sizeof(rgBuf));
            if (cb > 0) {
                box.strOut.append(rgBuf, static_cast<size_t>(cb));
            } else {
                close(box.fdOut);
                box.fdOut = -1;
                --nOpen;
            }
        }
    }
    for (Box &box : boxes) {
        if (box.fdOut >= 0) close(box.fdOut);
        waitpid(box.pid, &box.iStatus, 0);
    }
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    // Set after all boxes are reaped, so the listener flaps during the whole run. The join can
    // wait for a sleep of the flapper, which is why dSeconds is taken first.
    blDone = true;
    flapper.join();

    int nOk = 0, nFailed = 0, nKept = 0, nOnHttp = 0;
    double dMaxMs = 0, dWorstP99 = 0;
    std::vector<double> medians;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box &box = boxes[i];
        SCOPED_TRACE("box " + std::to_string(i) + ": " + box.strOut);
        EXPECT_TRUE(WIFEXITED(box.iStatus)) << "the box crashed: status " << box.iStatus;
        EXPECT_EQ(0, WIFEXITED(box.iStatus) ? WEXITSTATUS(box.iStatus) : -1);
        Json::Value js;
        if (!hubjson::FromString(box.strOut, js) || !js.isObject()) {
            ADD_FAILURE() << "no figures";
            // A box without figures adds no median, so medians can be shorter than boxes.
            continue;
        }
        EXPECT_TRUE(js["joined"].asBool());
        EXPECT_TRUE(js["credential_kept"].asBool());
        nOk += js["ok"].asInt();
        nFailed += js["failed"].asInt();
        nKept += js["credential_kept"].asBool() ? 1 : 0;
        // The fifth character decides: "https" has an s where "http:" has its colon.
        nOnHttp += js["connection"].asString().compare(0, 5, "http:") == 0 ? 1 : 0;
        dMaxMs = std::max(dMaxMs, js["max_ms"].asDouble());
        dWorstP99 = std::max(dWorstP99, js["p99_ms"].asDouble());
        medians.push_back(js["median_ms"].asDouble());
    }
    std::sort(medians.begin(), medians.end());
    // The bound works out as 2 s for the first attempt, then 4, 4 and 6 s for the candidates and 1
    // s of local work: 17,000 ms.
    EXPECT_LE(dMaxMs, loadtest::WorstCaseMs());
    // The median index is the upper middle one: of 64 values, 64 / 2 = 32 picks the 33rd.
    std::cout << "load: " << boxes.size() << " boxes x " << N_REQUESTS_PER_BOX << " requests in " << dSeconds
              << " s, primary listener closed " << nFlaps << " times; answered " << nOk << ", failed " << nFailed
              << "; credentials kept " << nKept << "/" << boxes.size() << " (" << nOnHttp
              << " moved on to plain http); call median (median box) "
              << (medians.empty() ? 0 : medians[medians.size() / 2]) << " ms, worst p99 " << dWorstP99
              << " ms, slowest call " << dMaxMs << " ms (bound " << loadtest::WorstCaseMs() << " ms)" << std::endl;
    RecordProperty("answered", nOk);
    RecordProperty("failed", nFailed);
    RecordProperty("slowest_call_ms", static_cast<int>(dMaxMs));
}

}  // namespace
