// Fault injection: counts uses of each platform call and fails the chosen one.
#include "fault.h"

#include <pthread.h>
#include <string.h>

#include <fstream>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "host/mlibc.h"

namespace merohost {
namespace {

struct Fault {
    int iAt = 0;        // the use that fails, counted from when it was set
    bool blSticky = false;
    int iUses = 0;      // uses since the fault was set
};

struct FaultTable {
    std::mutex lock;
    std::map<std::string, Fault> faults;  // by call name, "*" for all calls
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

void ReadControlFileLocked(FaultTable &table)
{
    table.blFileRead = true;
    std::ifstream in(MHOST_FAULT_FILE);
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strCall, strSticky;
        int iAt = 0;
        if (!(fields >> strCall >> iAt) || iAt < 1) {
            continue;
        }
        fields >> strSticky;
        Fault &fault = table.faults[strCall];
        fault.iAt = iAt;
        fault.blSticky = strSticky == "sticky";
        fault.iUses = 0;
    }
}

// Counts one use of the fault; true when this use fails.
bool CountUse(Fault &fault)
{
    ++fault.iUses;
    return fault.iUses == fault.iAt || (fault.blSticky && fault.iUses > fault.iAt);
}

void ResetAfterFork()
{
    // The child continues with the parent's table; only the lock must be usable.
    new (&Table().lock) std::mutex;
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
        if (table.faults.empty()) {
            g_blNoFaults.store(true, std::memory_order_release);
            return false;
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
    table.iInjected = 0;
}

extern "C" int MHostFaultInjected(void)
{
    merohost::FaultTable &table = merohost::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.iInjected;
}
