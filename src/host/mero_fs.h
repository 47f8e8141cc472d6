// Host file-system helpers.
#ifndef MERO_HOST_MERO_FS_H
#define MERO_HOST_MERO_FS_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates the directory and its missing parents with the mode.  szOwner null
// keeps the caller's owner; the three numbers select the host's defaults
// (recursive 1, path limit, depth limit).  0 when the directory exists
// afterwards; negative on failure with the last-error record set.
int MEROFSMkdirP(const char *szPath, const char *szOwner, int blRecursive, int cbPathMax, int iDepthMax, mode_t mode);

#ifdef __cplusplus
}
#endif

#endif
