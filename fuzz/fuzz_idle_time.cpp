// The idle-time record (/tmp/hub_idle_time) and the disks' idle timer file
// as other programs, a crash or a hostile writer may have left them, read
// through the platform's key-value and timer reads and the library's walk of
// the records.  Input: the record file's text; after a NUL, the timer
// file's text (no NUL: no timer file).
// Whatever they hold, asking twice hands on the same value, which is then
// recorded for this process, and setting it back stores it in the timer and
// removes this process's record.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/box_names.h"
#include "host/mero_disk.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "support/box_only.h"
#include "support/input_parts.h"

namespace {

// This process's recorded value; false when it has none.
bool OwnRecord(uint64_t &ullValue)
{
    char szPid[16];
    snprintf(szPid, sizeof(szPid), "%d", static_cast<int>(getpid()));
    char szValue[32] = "";
    if (MLIBCFileGetKeyValue(SZ_HUB_IDLE_TIME_FILE, szPid, szValue, sizeof(szValue), 0) <= 0) {
        return false;
    }
    ullValue = strtoull(szValue, nullptr, 10);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzinput::RequireBox("fuzz_idle_time");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    const std::vector<std::string> parts = fuzzinput::SplitAtNul(pData, cbData, 2);
    if (merobase::WriteFileAtomically(SZ_HUB_IDLE_TIME_FILE, parts[0]) != 0) {
        abort();
    }
    if (parts.size() > 1) {
        if (merobase::WriteFileAtomically(MHOST_DISK_IDLE_TIMER, parts[1]) != 0) {
            abort();
        }
    } else {
        unlink(MHOST_DISK_IDLE_TIMER);
    }

    uint64_t ullFirst = 0;
    const int iFirst = MEROHUBIdleTimeGet(ullFirst);
    if (iFirst != 0) {
        if (iFirst != -1) {
            abort();
        }
        return 0;
    }
    uint64_t ullRecorded = 0;
    if (!OwnRecord(ullRecorded) || ullRecorded != ullFirst) {
        abort();  // handed on without being recorded for this process
    }
    uint64_t ullSecond = 0;
    if (MEROHUBIdleTimeGet(ullSecond) != 0 || ullSecond != ullFirst) {
        abort();  // the same asker, nothing changed: the same value
    }
    const int iSet = MEROHUBIdleTimeSet(ullFirst);
    if (iSet != 0) {
        if (iSet != -1) {
            abort();
        }
        return 0;
    }
    uint64_t ullTimer = 0;
    if (MERODiskAllIdleTimerGet(&ullTimer) != 0 || ullTimer != ullFirst || OwnRecord(ullRecorded)) {
        abort();  // not set back, or still recorded for this process
    }
    return 0;
}
