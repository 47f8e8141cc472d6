// Fault injection: counts uses of each platform call and fails the chosen
// one, or kills the process right after the chosen one.
#include "fault.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "base/file_read.h"
#include "host/mlibc.h"

namespace merohost {
namespace {

// The control file is a few lines; a larger one is not read at all.
constexpr size_t CB_CONTROL_FILE_MAX = 64 * 1024;

struct Fault {
    int iAt = 0;        // the use that fails, counted from when it was set
    bool blSticky = false;
    int iUses = 0;      // uses since the fault was set
};

// "CALL NTH kill [PROGRAM]": this process ends with SIGKILL right after the
// NTH use of CALL, that is when its next platform call begins or, when none
// follows, as it exits.  One kill per process; a forked child drops it.
struct Kill {
    bool blArmed = false;
    std::string strCall;
    int iAt = 0;
    int iUses = 0;
    bool blDue = false;  // the NTH use has been made
};

struct FaultTable {
    std::mutex lock;
    std::map<std::string, Fault> faults;  // by call name, "*" for all calls
    Kill kill;
    bool blFileRead = false;
    int iInjected = 0;
};

// True while no fault is set and the control file has been read: every
// call then passes without taking the table's lock.
std::atomic<bool> g_blNoFaults{false};

FaultTable &Table()
{
    static FaultTable *pTable = new FaultTable;  // never destroyed: used until exit
    return *pTable;
}

bool Empty(const FaultTable &table)
{
    return table.faults.empty() && !table.kill.blArmed;
}

[[noreturn]] void KillSelf()
{
    kill(getpid(), SIGKILL);
    abort();  // not reached: SIGKILL cannot be caught
}

// A process whose kill is due when it ends is killed there, after the work
// it did since its last platform call.
void KillAtExit()
{
    FaultTable &table = Table();
    bool blDue = false;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        blDue = table.kill.blArmed && table.kill.blDue;
    }
    if (blDue) {
        KillSelf();
    }
}

// Whether a kill line names this program (or no program at all).
bool KillMeantForThisProgram(const std::string &strProgram)
{
    return strProgram.empty() || strProgram == program_invocation_short_name;
}

void ReadControlFileLocked(FaultTable &table)
{
    table.blFileRead = true;
    std::string strText;
    if (merobase::ReadWholeFile(MHOST_FAULT_FILE, CB_CONTROL_FILE_MAX, strText) != merobase::ReadResult::kOk) {
        return;
    }
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strCall, strMode, strProgram;
        int iAt = 0;
        if (!(fields >> strCall >> iAt) || iAt < 1) {
            continue;
        }
        fields >> strMode >> strProgram;
        if (strMode == "kill") {
            if (KillMeantForThisProgram(strProgram)) {
                table.kill = Kill();
                table.kill.blArmed = true;
                table.kill.strCall = strCall;
                table.kill.iAt = iAt;
                static std::once_flag atExit;
                std::call_once(atExit, [] { atexit(KillAtExit); });
            }
            continue;
        }
        Fault &fault = table.faults[strCall];
        fault.iAt = iAt;
        fault.blSticky = strMode == "sticky";
        fault.iUses = 0;
    }
}

// Counts one use of the fault; true when this use fails.
bool CountUse(Fault &fault)
{
    ++fault.iUses;
    return fault.iUses == fault.iAt || (fault.blSticky && fault.iUses > fault.iAt);
}

// Counts one use of a call for the kill; true when the process is to end now
// (the use that was to be the last one has been made, and this is the next).
bool KillNow(Kill &kill, const char *szCall)
{
    if (!kill.blArmed) {
        return false;
    }
    if (kill.blDue) {
        return true;
    }
    if (kill.strCall == "*" || kill.strCall == szCall) {
        kill.blDue = ++kill.iUses == kill.iAt;
    }
    return false;
}

void ResetAfterFork()
{
    // The child continues with the parent's table; only the lock must be
    // usable.  The kill is meant for the process that read it.
    FaultTable &table = Table();
    new (&table.lock) std::mutex;
    table.kill = Kill();
}

}  // namespace

bool FaultHit(const char *szCall)
{
    // Set only after the fork handler below was registered.
    if (g_blNoFaults.load(std::memory_order_acquire)) {
        return false;
    }
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, ResetAfterFork); });
    FaultTable &table = Table();
    bool blFail = false;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (!table.blFileRead) {
            ReadControlFileLocked(table);
        }
        if (Empty(table)) {
            g_blNoFaults.store(true, std::memory_order_release);
            return false;
        }
        if (KillNow(table.kill, szCall)) {
            KillSelf();
        }
        auto named = table.faults.find(szCall);
        if (named != table.faults.end() && CountUse(named->second)) {
            blFail = true;
        }
        auto any = table.faults.find("*");
        if (any != table.faults.end() && CountUse(any->second)) {
            blFail = true;
        }
        if (blFail) {
            ++table.iInjected;
        }
    }
    if (blFail) {
        // The one exception to the last error naming the recording unit: an
        // injected failure names the failed call, at line 0.
        MLIBCErrSetEx(MLIBC_ERR_INJECTED, szCall, 0);
    }
    return blFail;
}

}  // namespace merohost

extern "C" void MHostFaultSet(const char *szCall, int nth, int blSticky)
{
    if (szCall == nullptr || nth < 1) {
        return;
    }
    merohost::FaultTable &table = merohost::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!table.blFileRead) {
        merohost::ReadControlFileLocked(table);
    }
    merohost::g_blNoFaults.store(false, std::memory_order_release);
    merohost::Fault &fault = table.faults[szCall];
    fault.iAt = nth;
    fault.blSticky = blSticky != 0;
    fault.iUses = 0;
}

extern "C" void MHostFaultClear(void)
{
    merohost::FaultTable &table = merohost::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    table.blFileRead = true;  // a clear also drops the control file's faults
    table.faults.clear();
    table.kill = merohost::Kill();
    table.iInjected = 0;
}

extern "C" int MHostFaultInjected(void)
{
    merohost::FaultTable &table = merohost::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.iInjected;
}
