// The idle-time record walk with many records of ended processes: one
// MEROHUBIdleTimeGet over N records (N = 1,000, 4,000, 16,000), each of a
// process that is no longer running, against the least any walk must do with
// such a file: read it whole and write it once.  The ratio stays flat as N
// grows when the walk is linear; the last figure, a Get over 16,000 records
// against one over 1,000, is about 16 for a linear walk (256 for a quadratic
// one).
//
//   scripts/in-box --build BUILD -- BUILD/bench/bench_idle_time [--rounds=N] [--only=NAME,...]
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/box_names.h"
#include "base/file_read.h"
#include "bench_support.h"
#include "merohubclient.h"

namespace {

const std::vector<int> RG_RECORD_COUNTS = {1000, 4000, 16000};
// Process ids above the kernel's largest: never a running process.
constexpr int I_FIRST_ENDED_PID = 4194304 + 1;

// The record file of nRecords processes that have ended.
std::string Records(int nRecords)
{
    std::string strText;
    for (int i = 0; i < nRecords; ++i) {
        strText += std::to_string(I_FIRST_ENDED_PID + i) + "=\"" + std::to_string(10 + i % 50) + "\"\n";
    }
    return strText;
}

bool WriteRecords(const std::string &strText)
{
    return merobase::WriteFileAtomically(SZ_HUB_IDLE_TIME_FILE, strText) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!boxtest::InBox()) {
        fprintf(stderr, "run inside a box: scripts/in-box -- build/bench/bench_idle_time\n");
        return 2;
    }
    const int nRounds = benchsupport::RoundsFromArgs(argc, argv, 5);
    benchsupport::Rounds rounds;
    std::vector<std::string> texts;
    for (int nRecords : RG_RECORD_COUNTS) texts.push_back(Records(nRecords));
    for (size_t i = 0; i < RG_RECORD_COUNTS.size(); ++i) {
        const std::string strN = std::to_string(RG_RECORD_COUNTS[i]);
        const std::string *pText = &texts[i];
        rounds.Add(
            "get/" + strN,
            [] {
                uint64_t ull = 0;
                return MEROHUBIdleTimeGet(ull) == 0;
            },
            1, 1, [pText] { return WriteRecords(*pText); });
        rounds.Add(
            "read_write/" + strN,
            [] {
                std::string strText;
                return merobase::ReadWholeFile(SZ_HUB_IDLE_TIME_FILE, 64u << 20, strText) ==
                           merobase::ReadResult::kOk &&
                       WriteRecords(strText);
            },
            1, 1, [pText] { return WriteRecords(*pText); });
    }
    rounds.OnlyFromArgs(argc, argv);
    if (!rounds.Run(nRounds)) return 1;
    rounds.PrintTable();
    for (int nRecords : RG_RECORD_COUNTS) {
        const std::string strN = std::to_string(nRecords);
        rounds.PrintRatio("Get over " + strN + " ended records / read and write the file once", "get/" + strN,
                          "read_write/" + strN);
    }
    rounds.PrintRatio("Get over 16000 ended records / Get over 1000 (linear: about 16)", "get/16000", "get/1000");
    return 0;
}
