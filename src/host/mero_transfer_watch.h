// Host request class, for a program that shows a download as it runs: the
// progress of every exchange of this process whose answer goes into a
// stream (MERO::CredRequest::SetRespStream, as the file download uses it),
// taken from the transfer itself, and how it ended.  The library does not
// use it; the box's tools do.
#ifndef MERO_HOST_MERO_TRANSFER_WATCH_H
#define MERO_HOST_MERO_TRANSFER_WATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where a download stands.
typedef struct {
    int64_t cbReceived;  // bytes of the answer received so far
    int64_t cbTotal;     // bytes the answer announced; -1 while unknown
    int64_t lElapsedMs;  // since the exchange began
} MERO_TRANSFER_PROGRESS;

// How a download ended.
typedef struct {
    int iError;          // 0, or the request's error number (MERO::CRED_REQ_ERR_*; 21: not modified)
    long lStatus;        // the HTTP status, 0 when none came
    int64_t cbReceived;  // bytes of the answer received
    int64_t lElapsedMs;
    const char *szDetail;  // why it failed, fit for a person (no secrets); "" when it did not
} MERO_TRANSFER_END;

typedef void (*MERO_TRANSFER_PROGRESS_FN)(const MERO_TRANSFER_PROGRESS *pProgress, void *pContext);
typedef void (*MERO_TRANSFER_END_FN)(const MERO_TRANSFER_END *pEnd, void *pContext);

// From now on fnProgress is called on the downloading thread while a
// download runs (often: as bytes arrive, and at least once a second), and
// fnEnd once when it ended; either may be null.  Both null stop the watch.
// The functions must return quickly and must not start a request.
void MEROTransferWatch(MERO_TRANSFER_PROGRESS_FN fnProgress, MERO_TRANSFER_END_FN fnEnd, void *pContext);

#ifdef __cplusplus
}
#endif

#endif
