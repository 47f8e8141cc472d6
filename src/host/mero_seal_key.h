// Host: the HUB server's sealing key that the request class holds every
// plain-http endpoint to (encryption mode 2, docs/request-class.md).  The
// box takes it over verified https at the join; an administrator whose box
// must join over plain http only pins the server's key beforehand.  Used by
// merohubctl's seal-key commands, not by the library.
#ifndef MERO_HOST_MERO_SEAL_KEY_H
#define MERO_HOST_MERO_SEAL_KEY_H

#include <string>

namespace MERO {
namespace SealKey {

// Pins strKeyBase64 (base64 of the server's 32-byte key) as the server's
// key, replacing the one held.  False with strWhy when it is no such key or
// cannot be kept.
bool Pin(const std::string &strKeyBase64, std::string &strWhy);

// The key held (base64) and where it is from ("https", "pinned", "first
// use").  False with an empty strWhy when no key is held; false with strWhy
// when the box's file of it cannot be read.
bool Get(std::string &strKeyBase64, std::string &strSource, std::string &strWhy);

// Forgets the key held (the box takes one again over https, or from a new
// pin).  False with strWhy when the file cannot be changed.
bool Forget(std::string &strWhy);

}  // namespace SealKey
}  // namespace MERO

#endif
