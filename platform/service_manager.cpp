// The box's service manager: units (daemons and targets) with their active
// and enabled state and a count of their reloads, kept in files of the box
// (see service_state.h).
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "base/atomic_write.h"
#include "base/failure.h"
#include "base/file_read.h"
#include "core_kvtext.h"
#include "fault.h"
#include "host/mero_service.h"
#include "host/mlibc.h"
#include "service_state.h"

// Keeps the state of each unit in a small text file and answers the platform's service calls from
// it. Calls that change a unit pass a small lambda to ChangeUnit, which loads the state, applies
// the lambda and saves the result under the exclusive lock; queries go through ReadUnitFlag under
// the shared one. No state stays in memory between calls, so each call works on what was last
// written, by whichever process. Names are checked before a path is built from them.
BASE_LOG_UNIT("service_manager");

namespace merohost {
namespace services {
namespace {

const size_t CB_UNIT_FILE_MAX = 64 * 1024;

// Joins the name as it is, so a name from a caller has to pass ValidUnitName first.
std::string UnitPath(const std::string &strUnit)
{
    return std::string(MHOST_SERVICES_DIR) + "/" + strUnit;
}

// Exact, lower-case match; on other text bl keeps its value.
bool ParseYesNo(const std::string &strValue, bool &bl)
{
    if (strValue != "yes" && strValue != "no") {
        return false;
    }
    bl = strValue == "yes";
    return true;
}

}  // namespace

// The name becomes a file name: with no '/' in the set and no leading '.', it cannot leave the
// services directory or be "." or "..".
bool ValidUnitName(const char *szUnit)
{
    if (szUnit == nullptr || szUnit[0] == '\0' || szUnit[0] == '.') {
        return false;
    }
    size_t n = 0;
    for (const char *p = szUnit; *p != '\0'; ++p, ++n) {
        const char c = *p;
        const bool blOk = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' ||
                          c == '.' || c == '_' || c == '-';
        // n is the number of characters before this one, so the 255th (n = 254) passes and a 256th
        // (n = 255) fails.
        if (!blOk || n >= 255) {
            return false;
        }
    }
    return true;
}

int LoadUnit(const std::string &strUnit, UnitState &state)
{
    // Starting from the defaults means a key absent from the file reads as "no" or 0. After a
    // failure state may be partly filled, so it is to be used only when 0 is returned.
    state = UnitState();
    std::vector<std::pair<std::string, std::string>> pairs;
    bool blAllParsed = true;
    switch (KvReadPairs(UnitPath(strUnit), CB_UNIT_FILE_MAX, pairs, &blAllParsed)) {
    case merobase::ReadResult::kOk:
        break;
    case merobase::ReadResult::kMissing:
        // Not an error: the first change to a unit starts from the defaults and creates its file.
        return 0;
    default:
        return BASE_ERR(MLIBC_ERR_IO);
    }
    if (!blAllParsed) {
        return BASE_ERR_LOG(MLIBC_ERR_FORMAT, LOG_ERR, "Bad line in the state of unit %s", strUnit.c_str());
    }
    // Other keys are passed over, and are gone after the next SaveUnit, which writes just these
    // three. If a key comes twice in pairs, the later value wins.
    for (const auto &pair : pairs) {
        const std::string &strKey = pair.first;
        const std::string &strValue = pair.second;
        bool blOk = true;
        if (strKey == "active") {
            blOk = ParseYesNo(strValue, state.blActive);
        } else if (strKey == "enabled") {
            blOk = ParseYesNo(strValue, state.blEnabled);
        } else if (strKey == "reloads") {
            // Digits only, so no sign or blank; the empty check is needed because
            // find_first_not_of finds nothing wrong in an empty string. At most 17 digits fit a
            // 64-bit long, which holds 19, so stol does not throw there.
            blOk = !strValue.empty() && strValue.size() < 18 &&
                   strValue.find_first_not_of("0123456789") == std::string::npos;
            state.lReloads = blOk ? std::stol(strValue) : 0;
        }
        if (!blOk) {
            return BASE_ERR_LOG(MLIBC_ERR_FORMAT, LOG_ERR, "Bad line in the state of unit %s", strUnit.c_str());
        }
    }
    return 0;
}

int SaveUnit(const std::string &strUnit, const UnitState &state)
{
    const std::string strText = KvFormatLine("active", state.blActive ? "yes" : "no") + "\n" +
                                KvFormatLine("enabled", state.blEnabled ? "yes" : "no") + "\n" +
                                KvFormatLine("reloads", std::to_string(state.lReloads)) + "\n";
    const int iErr = merobase::WriteFileAtomically(UnitPath(strUnit), strText);
    if (iErr != 0) {
        return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot write the state of unit %s: %s", strUnit.c_str(),
                            strerror(iErr));
    }
    return 0;
}

}  // namespace services
}  // namespace merohost

// ---- reloading, starting, stopping, enabling ----------------------------------
// The stand-in has no processes behind its units: starting and stopping set
// the active state, enabling and disabling the enabled state.

namespace {

// Changes one unit's state under the services lock; false (the last error
// recorded) when the name is not a unit name or the state cannot be kept.
template <typename Change>
bool ChangeUnit(const char *szCall, const char *szUnit, Change change)
{
    if (merohost::FaultHit(szCall)) {
        return false;
    }
    if (!merohost::services::ValidUnitName(szUnit)) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    try {
        // Taken before the load and held until SaveUnit has returned. Were the load outside it,
        // two reloads at once could both read 4 and both write 5, losing one.
        merohost::services::ServicesLock lock;
        merohost::services::UnitState state;
        if (!lock.Ok() || merohost::services::LoadUnit(szUnit, state) < 0) {
            return false;
        }
        const merohost::services::UnitState old = state;
        change(state);
        // An unchanged state is a success without a write: starting an active unit leaves its file
        // alone, and stopping a unit without a file creates none. A field added to UnitState must
        // be compared here too, or a change to it alone is never saved.
        if (old.blActive == state.blActive && old.blEnabled == state.blEnabled && old.lReloads == state.lReloads) {
            return true;
        }
        return merohost::services::SaveUnit(szUnit, state) == 0;
    } catch (const std::exception &) {
        // Callers include extern "C" functions, so an exception becomes a recorded error and a
        // plain false.
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return false;
    }
}

// One field of a unit's state, read under the shared services lock: 1 or 0,
// negative when it cannot be read.
int ReadUnitFlag(const char *szCall, const char *szUnit, bool merohost::services::UnitState::*pFlag)
{
    if (merohost::FaultHit(szCall)) {
        return -1;
    }
    if (!merohost::services::ValidUnitName(szUnit)) {
        return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
    }
    try {
        // Shared, as nothing is written: readers do not hold up one another, but none reads in the
        // middle of a change.
        merohost::StateLock lock(MHOST_SERVICES_DIR, MHOST_SERVICES_LOCK, false);
        merohost::services::UnitState state;
        if (!lock.Ok() || merohost::services::LoadUnit(szUnit, state) < 0) {
            return -1;
        }
        return state.*pFlag ? 1 : 0;
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

}  // namespace

// A reload only counts: the stand-in has no processes behind its units, and
// an inactive unit stays inactive.
extern "C" bool MEROCSystemdReload(const char *szUnit)
{
    return ChangeUnit("MEROCSystemdReload", szUnit, [](merohost::services::UnitState &state) {
        // The count differs after each reload, so this call does write the file each time it
        // succeeds.
        ++state.lReloads;
    });
}

extern "C" bool MEROCSystemdStart(const char *szUnit)
{
    return ChangeUnit("MEROCSystemdStart", szUnit, [](merohost::services::UnitState &state) {
        state.blActive = true;
    });
}

extern "C" bool MEROCSystemdStop(const char *szUnit)
{
    return ChangeUnit("MEROCSystemdStop", szUnit, [](merohost::services::UnitState &state) {
        state.blActive = false;
    });
}

extern "C" int MEROCSystemdActiveStatusGet(const char *szUnit)
{
    const int iActive = ReadUnitFlag("MEROCSystemdActiveStatusGet", szUnit, &merohost::services::UnitState::blActive);
    // Passed on before the mapping below, which would otherwise report a failed read as inactive.
    if (iActive < 0) {
        return iActive;
    }
    return iActive == 1 ? MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE : MERO_SYSTEMD_ACTIVE_STATUS_INACTIVE;
}

bool MEROSystemdEnable(const std::string &strUnit)
{
    return ChangeUnit("MEROSystemdEnable", strUnit.c_str(), [](merohost::services::UnitState &state) {
        state.blEnabled = true;
    });
}

bool MEROSystemdDisable(const std::string &strUnit)
{
    return ChangeUnit("MEROSystemdDisable", strUnit.c_str(), [](merohost::services::UnitState &state) {
        state.blEnabled = false;
    });
}

int MEROSystemdIsEnabled(const std::string &strUnit)
{
    // A failure is negative and so true as a condition: callers have to compare with 1 or test for
    // above 0.
    return ReadUnitFlag("MEROSystemdIsEnabled", strUnit.c_str(), &merohost::services::UnitState::blEnabled);
}
