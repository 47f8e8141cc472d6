// A cold request: one `merohubctl send` process (library loading, credential
// loading, trust set-up, a new TLS connection, the answer's sorting) against
// one `curl --capath /etc/ssl/certs --cacert <box CA>` process sending the
// same WebAPI request with the same trust, to the same hubsim listener.
//
//   scripts/in-box --build BUILD -- BUILD/bench/bench_cold [--rounds=N] [--only=NAME,...] [--no-instructions]
//
// Goal: the cold `merohubctl send` at most 1.2 times the curl run.  The
// instructions of one run of each (callgrind, dynamic linking included) are
// printed beside the wall figure.
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using benchsupport::Goal;
using benchsupport::Measure;
using benchsupport::SZ_API;
using benchsupport::SZ_METHOD;
using benchsupport::SZ_TOKEN;

// Runs the program with its output thrown away; true when it exits with 0.
bool RunQuietly(const std::vector<std::string> &args)
{
    return benchcount::RunQuietly(args, 60) == 0;
}

// merohubctl of the same build: BUILD/merohubctl, the benchmark being BUILD/bench/NAME.
std::string CtlPath()
{
    char szSelf[PATH_MAX] = "";
    const ssize_t cb = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
    std::string strSelf(szSelf, cb > 0 ? static_cast<size_t>(cb) : 0);
    const size_t iSlash = strSelf.rfind("/bench/");
    return strSelf.substr(0, iSlash == std::string::npos ? 0 : iSlash) + "/merohubctl";
}

}  // namespace

int main(int argc, char **argv)
{
    benchcount::Counter counter(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchsupport::World world;
    const int nRounds = benchsupport::RoundsFromArgs(argc, argv, 15);
    const int iPort = world.Sim().HttpsPort(0);

    const std::vector<std::string> ctl = {CtlPath(), "send", SZ_API, "1", SZ_METHOD, "{\"n\":1}"};
    // The token on curl's command line is the benchmark's own, on loopback.
    const std::vector<std::string> curl = {
        "/usr/bin/curl", "-sS", "--fail", "-o", "/dev/null", "--capath", "/etc/ssl/certs", "--cacert",
        "/usr/mero/host/ca.pem", "--data",
        std::string("api=") + SZ_API + "&version=1&method=" + SZ_METHOD + "&_token=" + SZ_TOKEN + "&n=1",
        "https://127.0.0.1:" + std::to_string(iPort) + "/webapi/entry.cgi"};
    if (!RunQuietly(ctl) || !RunQuietly(curl)) {
        fprintf(stderr, "a warm-up run failed: %s or curl\n", ctl[0].c_str());
        return 1;
    }

    int nRuns = 0;
    benchsupport::Rounds rounds;
    rounds.Add("merohubctl/send", [&] {
        if (++nRuns % 20 == 0) world.DrainLog();
        return RunQuietly(ctl);
    }, 4);
    rounds.Add("curl/capath", [&] { return RunQuietly(curl); }, 4);
    rounds.OnlyFromArgs(argc, argv);
    if (!rounds.Run(nRounds)) return 1;
    rounds.PrintTable();

    printf("Cold request, one process each (median of per-round ratios):\n");
    rounds.PrintRatio("cold merohubctl send / curl --capath with the same trust", "merohubctl/send", "curl/capath",
                      Goal::kAtMost, 1.2);
    rounds.CountWith(&counter);
    rounds.PrintInstructions(counter.CountProgram(ctl), counter.CountProgram(curl));
    rounds.PrintRatio("cold merohubctl send / curl --capath with the same trust", "merohubctl/send", "curl/capath",
                      Goal::kNone, 0, Measure::kCpu);
    return 0;
}
