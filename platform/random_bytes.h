// Inside the platform: bytes from the kernel's cryptographic random source.
#ifndef MERO_PLATFORM_RANDOM_BYTES_H
#define MERO_PLATFORM_RANDOM_BYTES_H

#include <stddef.h>

namespace merohost {

// Fills cb bytes at pBuf (getrandom, again after an interruption); false
// when the source fails.
bool RandomBytes(void *pBuf, size_t cb);

}  // namespace merohost

#endif
