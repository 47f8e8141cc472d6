// Inside the platform: which sealing key a secret may be sealed to over
// plain http.  The key belongs to the HUB server, not to a host name: the
// box holds one key, taken from a connection test over verified https (the
// join; a server rotates its key this way), pinned by the administrator
// beforehand for a box that must join over http only, or, only where the
// settings allow first use, the first key seen over http.  Every plain-http
// endpoint the box reaches, whatever its host text, is held to that key; a
// key never taken so is refused.
#ifndef MERO_PLATFORM_SERVER_SEAL_KEY_H
#define MERO_PLATFORM_SERVER_SEAL_KEY_H

#include <string>

namespace merohost {

enum class SealKeyVerdict {
    kTrusted,    // the key is the server's key
    kLearnt,     // no key was held, first use is allowed: this one is now the server's
    kUntrusted,  // no key is held and first use is not allowed
    kDiffers,    // another key is the server's
    kUnusable,   // the file of the trusted key cannot be read or written
};

// A key (raw 32 bytes) a server published over plain http, against the
// server's key.  blFirstUse: the settings allow taking the first key seen;
// blTake: take it then (a test only asks whether it would be taken, and
// gives kLearnt without keeping it).  strWhy: the reason of a refusal, fit
// for a log line.
SealKeyVerdict CheckHttpSealKey(const std::string &strKey, bool blFirstUse, bool blTake, std::string &strWhy);

// True when strKey (raw) is the server's key the box holds now.  The file
// is read again only when it changed, so a key a process keeps for an
// origin is used only while it is still the trusted one.
bool IsHeldSealKey(const std::string &strKey);

// A key the server published over verified https: it becomes the server's
// key, replacing the one held.  False (strWhy) when it cannot be kept.
bool TakeHttpsSealKey(const std::string &strKey, std::string &strWhy);

}  // namespace merohost

#endif
