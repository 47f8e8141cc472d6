// Inside the platform: the servers' sealing keys the WebAPI transfer has
// learnt, kept in memory once per process, by origin (scheme://host:port),
// each imported once for sealing.  A kept key is used only while it is the
// HUB server's key the box holds (server_seal_key.h).
#ifndef MERO_PLATFORM_SEAL_KEY_CACHE_H
#define MERO_PLATFORM_SEAL_KEY_CACHE_H

#include <memory>
#include <string>

#include "wire/wire.h"

namespace merohost {

// The key learnt for that origin, ready to seal to; null when none is.
std::shared_ptr<const merowire::SealKey> CachedKey(const std::string &strOrigin);

// Keeps the key (its 32 bytes) learnt for that origin, imported; the
// imported key, null (and nothing kept) when it cannot be imported.
std::shared_ptr<const merowire::SealKey> StoreKey(const std::string &strOrigin, const std::string &strKey);

// Forgets the server's sealing key learnt for that origin (scheme://host:port).
void ForgetSealKey(const std::string &strOrigin);

}  // namespace merohost

#endif
