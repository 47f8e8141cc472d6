// Inside the platform: the servers' sealing keys the WebAPI transfer has
// learnt, kept in memory once per process, by origin (scheme://host:port).
// A kept key is used only while it is the HUB server's key the box holds
// (server_seal_key.h).
#ifndef MERO_PLATFORM_SEAL_KEY_CACHE_H
#define MERO_PLATFORM_SEAL_KEY_CACHE_H

#include <string>

namespace merohost {

// The key learnt for that origin; false when none is.
bool CachedKey(const std::string &strOrigin, std::string &strKey);

void StoreKey(const std::string &strOrigin, const std::string &strKey);

// Forgets the server's sealing key learnt for that origin (scheme://host:port).
void ForgetSealKey(const std::string &strOrigin);

}  // namespace merohost

#endif
