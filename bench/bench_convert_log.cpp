// ConvertLog over the desktop's 20 languages with three parameters that hold
// references, measured against reading and parsing the 20 string tables
// once in the same run:
//   warm  tables unchanged since the last call (the platform's parse cache serves them)
//   cold  the first call after every table changed on disk
//   read  the baseline: read the 20 tables whole and parse them into maps
// The variants are interleaved round by round; each round gives the ratios
// warm/read and cold/read, and the median of the rounds is printed with the
// spread (lowest and highest), and beside them the instructions of each
// (bench_instructions.h) and the system calls of a warm call.  Goals: warm
// <= 2x read, <= 40 us a call and no system call; cold <= 1.5x read.
//
//   scripts/in-box --build BUILD -- BUILD/bench/bench_convert_log [--no-instructions]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>

#include "base/box_names.h"
#include "base/file_read.h"
#include "bench_instructions.h"
#include "host/mlibc.h"
#include "merohost_fault.h"
#include "merohubclient.h"
#include "string_tables_gen.h"
#include "support/box_fixture.h"
#include "support/syscall_trap.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int N_ROUNDS = 21;
constexpr int N_WARM_CALLS = 200;
constexpr int N_KEYS = 3000;
constexpr double D_GOAL_WARM_US = 40;

double MicrosSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The baseline parser: every table read whole and split into section maps of
// key -> value, unescaping quoted values as the box's format has them.
using Table = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

std::string_view Trim(std::string_view sv)
{
    while (!sv.empty() && (sv.front() == ' ' || sv.front() == '\t' || sv.front() == '\r')) sv.remove_prefix(1);
    while (!sv.empty() && (sv.back() == ' ' || sv.back() == '\t' || sv.back() == '\r')) sv.remove_suffix(1);
    return sv;
}

void ParseTable(const std::string &strText, Table &table)
{
    auto *pSection = &table[""];
    std::string_view rest(strText);
    while (!rest.empty()) {
        size_t iEnd = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, iEnd));
        rest = iEnd == std::string_view::npos ? std::string_view() : rest.substr(iEnd + 1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            pSection = &table[std::string(Trim(line.substr(1, line.size() - 2)))];
            continue;
        }
        size_t iEq = line.find('=');
        if (iEq == std::string_view::npos) continue;
        std::string_view key = Trim(line.substr(0, iEq));
        std::string_view raw = Trim(line.substr(iEq + 1));
        std::string strValue;
        if (!raw.empty() && raw[0] == '"') {
            for (size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size()) {
                    char e = raw[++i];
                    strValue += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                } else {
                    strValue += raw[i];
                }
            }
        } else {
            strValue.assign(raw);
        }
        pSection->emplace(std::string(key), std::move(strValue));
    }
}

size_t ReadAndParseAll(const std::vector<std::string> &languages)
{
    size_t nEntries = 0;
    for (const std::string &strLanguage : languages) {
        char szPath[256];
        snprintf(szPath, sizeof(szPath), SZ_WEBMAN_STRINGS_FORMAT, strLanguage.c_str());
        std::string strText;
        if (merobase::ReadWholeFile(szPath, 64u << 20, strText) != merobase::ReadResult::kOk) {
            fprintf(stderr, "cannot read %s\n", szPath);
            exit(1);
        }
        Table table;
        ParseTable(strText, table);
        nEntries += table.size();
    }
    return nEntries;
}

struct Params {
    MLIBSZLIST *psl = nullptr;
    ~Params() { MLIBCSzListFree(psl); }
};

bool Convert(const MLIBSZLIST *psl)
{
    Json::Value jsOut;
    return ConvertLog(textsgen::SZ_EVENT_SECTION, textsgen::SZ_EVENT_KEY, psl, jsOut) == 0 && jsOut.size() == 20;
}

struct Stats {
    double dMedian, dLow, dHigh;
};

Stats Summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// Writes every table anew (texts of another seed); the cache takes the change at once.
bool WriteTables(textsgen::TableOptions &options, uint64_t uSeed)
{
    options.uSeed = uSeed;
    if (!textsgen::WriteTables(SZ_WEBMAN_TEXTS_DIR, options)) {
        fprintf(stderr, "cannot write the tables\n");
        return false;
    }
    MHostSectionFilesChanged();
    return true;
}

// The instructions of a ratio's two sides, below its wall line.
void PrintInstructionRatio(double dA, double dB)
{
    if (dA >= 0 && dB > 0) {
        printf("       instr %6.3fx  (%s / %s instructions)\n", dA / dB, benchcount::Counter::Kilo(dA).c_str(),
               benchcount::Counter::Kilo(dB).c_str());
    }
}

// The counting run: each variant after tables written anew.
int CountInstructions(benchcount::Counter &counter, textsgen::TableOptions &options,
                      const std::vector<std::string> &languages, const MLIBSZLIST *psl)
{
    bool blOk = WriteTables(options, 1);
    counter.Count("cold", 1, [&] { blOk = Convert(psl) && blOk; });
    counter.Count("warm", 20, [&] {
        for (int i = 0; i < 20; ++i) blOk = Convert(psl) && blOk;
    });
    counter.Count("read", 1, [&] { blOk = ReadAndParseAll(languages) > 0 && blOk; });
    return blOk ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    benchcount::Counter counter(argc, argv);
    counter.CountFirst();
    if (!boxtest::InBox()) {
        fprintf(stderr, "run inside a box: scripts/in-box -- build/bench_convert_log\n");
        return 2;
    }
    const std::vector<std::string> languages = textsgen::Languages();
    textsgen::TableOptions options;
    options.nKeys = N_KEYS;

    // Three parameters, each with a brace and a translation reference.
    Params params;
    params.psl = MLIBCSzListAlloc(1024);
    for (const char *szParam : {"{common:volume} 1 on _T('common', 'disk')",
                                "_T(\"common\",\"share\") of {common:ok}",
                                "{storage:title_0} and _T(storage, desc_1)"}) {
        if (params.psl == nullptr || MLIBCSzListPush(&params.psl, szParam) < 0) {
            fprintf(stderr, "cannot build the parameters\n");
            return 1;
        }
    }

    if (counter.Counting()) {
        return CountInstructions(counter, options, languages, params.psl);
    }

    std::vector<double> warmRatio, coldRatio, warmMicros, coldMicros, readMicros;
    for (int iRound = 0; iRound < N_ROUNDS; ++iRound) {
        // Every table changes: new texts of another seed.
        if (!WriteTables(options, static_cast<uint64_t>(iRound) + 1)) {
            return 1;
        }
        Clock::time_point start = Clock::now();
        const bool blCold = Convert(params.psl);
        const double dCold = MicrosSince(start);

        start = Clock::now();
        bool blWarm = true;
        for (int i = 0; i < N_WARM_CALLS; ++i) {
            blWarm = Convert(params.psl) && blWarm;
        }
        const double dWarm = MicrosSince(start) / N_WARM_CALLS;

        start = Clock::now();
        const size_t nSections = ReadAndParseAll(languages);
        const double dRead = MicrosSince(start);

        if (!blCold || !blWarm || nSections == 0) {
            fprintf(stderr, "ConvertLog failed in round %d\n", iRound);
            return 1;
        }
        if (iRound == 0) {
            continue;  // the first round warms the page cache and the allocator
        }
        warmRatio.push_back(dWarm / dRead);
        coldRatio.push_back(dCold / dRead);
        warmMicros.push_back(dWarm);
        coldMicros.push_back(dCold);
        readMicros.push_back(dRead);
    }

    const Stats read = Summarise(readMicros), warm = Summarise(warmMicros), cold = Summarise(coldMicros);
    const Stats warmR = Summarise(warmRatio), coldR = Summarise(coldRatio);
    printf("ConvertLog, 20 languages, 3 parameters with 6 references, tables of about %d keys\n", N_KEYS);
    printf("%d rounds (after one warm-up), median [lowest .. highest]\n\n", N_ROUNDS - 1);
    printf("read+parse 20 tables once: %10.1f us  [%.1f .. %.1f]\n", read.dMedian, read.dLow, read.dHigh);
    printf("warm call:                 %10.1f us  [%.1f .. %.1f]  (goal <= %.0f us: %s)\n", warm.dMedian, warm.dLow,
           warm.dHigh, D_GOAL_WARM_US, warm.dMedian <= D_GOAL_WARM_US ? "met" : "MISSED");
    printf("cold call:                 %10.1f us  [%.1f .. %.1f]\n", cold.dMedian, cold.dLow, cold.dHigh);
    const double dWarmInstructions = counter.PerUnit("warm");
    if (dWarmInstructions >= 0) {
        printf("instructions: warm call %s, cold call %s, read+parse %s\n",
               benchcount::Counter::Kilo(dWarmInstructions).c_str(),
               benchcount::Counter::Kilo(counter.PerUnit("cold")).c_str(),
               benchcount::Counter::Kilo(counter.PerUnit("read")).c_str());
    }
    // The system calls of a warm call (the allocator's and futex apart), on a thread of its own that traps them.
    const boxtest::TrappedCalls calls = boxtest::TrapSyscalls([&] { return Convert(params.psl); }, [&] {
        bool blOk = true;
        for (int i = 0; i < 20; ++i) blOk = Convert(params.psl) && blOk;
        return blOk;
    });
    if (!calls.blSupported || !calls.blRan) {
        printf("system calls of a warm call: not counted here\n");
    } else {
        printf("system calls of a warm call: %.2f  (goal 0: %s)%s%s\n", calls.numbers.size() / 20.0,
               calls.numbers.empty() ? "met" : "MISSED", calls.numbers.empty() ? "" : "  ",
               calls.numbers.empty() ? "" : calls.Text().c_str());
    }
    printf("\nRatios per round (median [lowest .. highest]):\n");
    printf("warm / read:  %6.3fx  [%.3f .. %.3f]  (goal <= 2.0x: %s)\n", warmR.dMedian, warmR.dLow, warmR.dHigh,
           warmR.dMedian <= 2.0 ? "met" : "MISSED");
    PrintInstructionRatio(counter.PerUnit("warm"), counter.PerUnit("read"));
    printf("cold / read:  %6.3fx  [%.3f .. %.3f]  (goal <= 1.5x: %s)\n", coldR.dMedian, coldR.dLow, coldR.dHigh,
           coldR.dMedian <= 1.5 ? "met" : "MISSED");
    PrintInstructionRatio(counter.PerUnit("cold"), counter.PerUnit("read"));
    return 0;
}
