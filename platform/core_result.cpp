// Result lists: rows of text that host services hand back to their callers.
#include "core_result.h"

#include <stdlib.h>

#include "fault.h"
#include "host/mlibc.h"
#include "base/failure.h"

BASE_LOG_UNIT("core_result");

extern "C" MLIBMRESULT *MLIBCMResultAlloc(void)
{
    if (merohost::FaultHit("MLIBCMResultAlloc")) {
        return nullptr;
    }
    MLIBMRESULT *pResult = static_cast<MLIBMRESULT *>(calloc(1, sizeof(MLIBMRESULT)));
    if (pResult == nullptr) {
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pResult->pRows = MLIBCSzListAlloc(0);
    if (pResult->pRows == nullptr) {
        free(pResult);
        return nullptr;  // the list's allocation recorded the error
    }
    return pResult;
}

// Releasing is never made to fail: a skipped release would only leak.
extern "C" void MLIBCMResultFree(MLIBMRESULT *pResult)
{
    if (pResult == nullptr) {
        return;
    }
    MLIBCSzListFree(pResult->pRows);
    free(pResult);
}
