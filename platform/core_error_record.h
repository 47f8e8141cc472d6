// Inside the core library: how a failing call records its last error.
#ifndef MERO_PLATFORM_CORE_ERROR_RECORD_H
#define MERO_PLATFORM_CORE_ERROR_RECORD_H

#include "host/mlibc.h"

// Records code with this source file's name (without folders) and line.
#define MHOST_ERR(code) MLIBCErrSetEx((code), __FILE_NAME__, __LINE__)

#endif
