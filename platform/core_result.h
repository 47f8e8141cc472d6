// Inside the platform: the result list that the core library allocates and
// other host components (the local-account service) fill and read.
#ifndef MERO_PLATFORM_CORE_RESULT_H
#define MERO_PLATFORM_CORE_RESULT_H

#include "host/mlibc.h"

// Rows of text, in the order added.
struct _tag_MLIBMRESULT {
    MLIBSZLIST *pRows;
};

#endif
