// The library's logging helper.  Every line goes to syslog and begins with
// "unit:line ", the unit being the source unit's name (HUB_LOG_UNIT, defined
// by each source file before it includes this header).  A line longer than
// syslog keeps is cut with a visible mark (base/log_line.h).
//
// The unit names, and the odd spellings of the logged texts ("Invaild
// Argument", "__null" in a failed condition, a "unit:line" prefix doubled in
// the text, "hub_send_notificatioin"), copy the box's own log texts on
// purpose, so that lines read the same as the box's: they must not be
// corrected.  One unit name may cover several files (docs/code-map.md,
// "Where a log line comes from").
#ifndef MERO_HOST_HUB_LOG_H
#define MERO_HOST_HUB_LOG_H

#include <syslog.h>

#include "base/log_line.h"
#include "host/mlibc.h"

#ifndef HUB_LOG_UNIT
#error "define HUB_LOG_UNIT (the source unit's name) before including host/hub_log.h"
#endif

// HUB_LOG(LOG_ERR, "Bad parameters") logs "hub_server_credential:42 Bad parameters".
#define HUB_LOG(prio, fmt, ...) ::merobase::LogLine((prio), "%s:%d " fmt, HUB_LOG_UNIT, __LINE__, ##__VA_ARGS__)

// The host's last error, read right after a failing host call:
//   HUB_LOG(LOG_ERR, "Failed to alloc MERO_CRED. " HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
#define HUB_LASTERR_FMT "[0x%04X %s:%d]"
#define HUB_LASTERR_ARGS MLIBCErrGet(), MLIBCErrorGetFile(), MLIBCErrorGetLine()

// An exported function that got a null where it needs a value: logs the
// failed condition, records the invalid-argument error and returns failValue.
#define HUB_CHECK_ARG(cond, failValue)                                          \
    do {                                                                        \
        if (!(cond)) {                                                          \
            HUB_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", #cond, 0);         \
            MLIBCErrSetEx(MLIBC_ERR_BAD_PARAMETER, HUB_LOG_UNIT, __LINE__);     \
            return failValue;                                                   \
        }                                                                       \
    } while (0)

#endif
