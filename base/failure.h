// Failure reporting and logging of the platform, hubsim and the tools (the
// library keeps HUB_LOG and HUB_CHECK_ARG of host/hub_log.h).
//
// The host's last error (MLIBCErrSetEx, read back with MLIBCErrGet,
// MLIBCErrorGetFile and MLIBCErrorGetLine) always holds: the error code, the
// name of the source unit that recorded it (its file name without folder and
// ".cpp", for example "core_kvfile"), and the line there.  The one exception:
// a failure injected by a test records the failed call's name at line 0
// ("[0x0F00 MEROCredSave:0]"), so a log line names the call that was failed.
//
// Each source file names its unit once, at file scope after its includes:
//     BASE_LOG_UNIT("core_kvfile");
// and then:
//     BASE_LOG(LOG_ERR, "Cannot read %s", szPath);   // syslog "core_kvfile:42 Cannot read ..."
//     BASE_ERR(MLIBC_ERR_IO);                        // records the last error here; gives -1
//     return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot read %s", szPath);  // both; -1
//     BASE_CHECK_ARG(szPath != nullptr, -1);         // "Invalid argument (...)" logged and recorded
// BASE_LOG alone needs only the base (hubsim, tools); the recording macros
// need the host library (libmerohost).  Every line is cut to the syslog
// limit with a visible mark (base/log_line.h).
#ifndef MERO_BASE_FAILURE_H
#define MERO_BASE_FAILURE_H

#include <syslog.h>

#include <string>

#include "base/log_line.h"
#include "host/mlibc.h"

// Names the source unit of this file for BASE_LOG and BASE_ERR.
#define BASE_LOG_UNIT(name)                                          \
    namespace {                                                      \
    [[maybe_unused]] constexpr const char SZ_BASE_LOG_UNIT[] = name; \
    }                                                                \
    static_assert(true, "")

// One syslog line "unit:line text" at priority prio.
#define BASE_LOG(prio, fmt, ...) ::merobase::LogLine((prio), "%s:%d " fmt, SZ_BASE_LOG_UNIT, __LINE__, ##__VA_ARGS__)

// The text of a "unit:line text" line kept to be logged later (a
// std::string, cut as BASE_LOG cuts it; log it with LogLine(prio, "%s", ...)):
// BASE_LOG_TEXT("Ignoring %s", szKey).
#define BASE_LOG_TEXT(fmt, ...) ::merobase::FormatLogText("%s:%d " fmt, SZ_BASE_LOG_UNIT, __LINE__, ##__VA_ARGS__)

// The host's last error as a log line ends with it:
//   BASE_LOG(LOG_ERR, "Cannot lock %s " BASE_LASTERR_FMT, szPath, BASE_LASTERR_ARGS);
#define BASE_LASTERR_FMT "[0x%04X %s:%d]"
#define BASE_LASTERR_ARGS MLIBCErrGet(), MLIBCErrorGetFile(), MLIBCErrorGetLine()

namespace merobase {

// Records iCode as the thread's last error, recorded in unit szUnit at iLine;
// gives -1, the failure result of most host calls.
inline int RecordError(int iCode, const char *szUnit, int iLine)
{
    MLIBCErrSetEx(iCode, szUnit, iLine);
    return -1;
}

}  // namespace merobase

// Records code here as the last error; gives -1.
#define BASE_ERR(code) ::merobase::RecordError((code), SZ_BASE_LOG_UNIT, __LINE__)

// Logs "unit:line text" and records code here as the last error; gives -1.
#define BASE_ERR_LOG(code, prio, fmt, ...) (BASE_LOG((prio), fmt, ##__VA_ARGS__), BASE_ERR(code))

// A bad argument of a host call: logs "unit:line Invalid argument (cond)",
// records MLIBC_ERR_BAD_PARAMETER here and returns failValue.
#define BASE_CHECK_ARG(cond, failValue)                                                      \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            BASE_ERR_LOG(MLIBC_ERR_BAD_PARAMETER, LOG_ERR, "Invalid argument (" #cond ")"); \
            return failValue;                                                                \
        }                                                                                    \
    } while (0)

#endif
