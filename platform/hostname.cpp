// The box's host name, as the kernel holds it (the box's own UTS namespace).
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "fault.h"
#include "host/mero_lnx.h"
#include "host/mlibc.h"
#include "base/failure.h"

BASE_LOG_UNIT("hostname");

namespace {

// The caller's buffer, terminating NUL included.
constexpr size_t CB_CALLER_BUFFER = 64;

}  // namespace

// A name too long for the caller's 64 bytes fails rather than being cut: a
// cut name would name another box.
extern "C" int MEROLnxGetHostname(char *szHostname)
{
    if (merohost::FaultHit("MEROLnxGetHostname")) {
        return -1;
    }
    if (szHostname == nullptr) {
        return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
    }
    char szName[HOST_NAME_MAX + 2] = {0};
    if (gethostname(szName, sizeof(szName) - 1) != 0) {
        return BASE_ERR(MLIBC_ERR_IO);
    }
    const size_t cbName = strlen(szName);
    if (cbName == 0) {
        return BASE_ERR(MLIBC_ERR_NOT_FOUND);
    }
    if (cbName + 1 > CB_CALLER_BUFFER) {
        return BASE_ERR(MLIBC_ERR_FORMAT);
    }
    memcpy(szHostname, szName, cbName + 1);
    return 0;
}
