// The severities of the log records the box pushes to its HUB server, and
// the conversions between a severity's number and its name.
#define HUB_LOG_UNIT "hub_send_log"

#include <string>

#include "merohubclient.h"

namespace {

// The name given for a number the table does not hold, and the number for
// a name it does not hold.
constexpr const char SZ_DEFAULT_NAME[] = "info";
constexpr int I_DEFAULT_LEVEL = 6;

}  // namespace

// Every walk starts at the first row and stops at the first negative level.
const LogLevelEntry gMEROHUBClientLogLevelTable[9] = {
    {0, "emerg"}, {1, "alert"}, {2, "crit"}, {3, "err"}, {4, "warning"},
    {5, "notice"}, {6, "info"}, {7, "debug"}, {-1, ""},
};

std::string MEROHUBClientLogLevelIntToStr(int iLevel)
{
    for (const LogLevelEntry *pRow = gMEROHUBClientLogLevelTable; pRow->iLevel >= 0; ++pRow) {
        if (pRow->iLevel == iLevel) {
            return pRow->strName;
        }
    }
    return SZ_DEFAULT_NAME;
}

int MEROHUBClientLogLevelStrToInt(const std::string &strName)
{
    for (const LogLevelEntry *pRow = gMEROHUBClientLogLevelTable; pRow->iLevel >= 0; ++pRow) {
        if (pRow->strName == strName) {
            return pRow->iLevel;
        }
    }
    return I_DEFAULT_LEVEL;
}
