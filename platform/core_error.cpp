// The thread-local last-error record of the core library.
#include <string.h>

#include "host/mlibc.h"

namespace {

struct LastError {
    int iCode = MLIBC_ERR_NONE;
    char szFile[128] = "";
    int iLine = 0;
};

thread_local LastError g_lastError;

}  // namespace

extern "C" void MLIBCErrSetEx(int code, const char *szFile, int line)
{
    // No fault check here: the fault check itself records through this call.
    g_lastError.iCode = code;
    g_lastError.iLine = line;
    if (szFile == nullptr) {
        g_lastError.szFile[0] = '\0';
        return;
    }
    strncpy(g_lastError.szFile, szFile, sizeof(g_lastError.szFile) - 1);
    g_lastError.szFile[sizeof(g_lastError.szFile) - 1] = '\0';
}

extern "C" int MLIBCErrGet(void)
{
    return g_lastError.iCode;
}

extern "C" const char *MLIBCErrorGetFile(void)
{
    return g_lastError.szFile;
}

extern "C" int MLIBCErrorGetLine(void)
{
    return g_lastError.iLine;
}
