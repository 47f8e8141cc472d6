// The sealing keys this box knows for its servers, one per host, kept on disk
// for every process of the box.  A host's key is learnt the first time the
// box sees one for it, preferably over verified https (the connection test
// of the join); over plain http a different key than the known one is
// refused, so that a man in the middle on the http port cannot have the box
// seal its token to him.  A server rotates its key by publishing the new one
// over https (docs/request-class.md).
#ifndef MERO_PLATFORM_SEAL_KEY_PINS_H
#define MERO_PLATFORM_SEAL_KEY_PINS_H

#include <string>

#include <json/json.h>

#include "base/box_names.h"

// host -> base64 of the 32-byte key (JSON object), and its lock file.
#define MHOST_SEAL_KEYS MHOST_DIR "/seal_keys.json"
#define MHOST_SEAL_KEYS_LOCK MHOST_DIR "/seal_keys.lock"

namespace merohost {

enum class PinResult {
    kKnown,      // the key is the one known for the host
    kLearnt,     // no key was known for the host: this one is now
    kDiffers,    // another key is known for the host: refuse this one
    kUnusable,   // the file of known keys cannot be read or written (strWhy says why)
};

// The sealing key a MERO.API.Info answer publishes: its "seal_key", base64
// of 32 bytes, decoded into strKey; false when it has none that fits.
bool SealKeyOf(const Json::Value &jsAnswer, std::string &strKey);

// A key learnt over plain http (raw 32 bytes) for strHost.
PinResult CheckSealKey(const std::string &strHost, const std::string &strKey, std::string &strWhy);

// A key the server published over verified https: it becomes the host's key
// (the way a server rotates its key).  False (strWhy) when it cannot be kept.
bool TrustSealKey(const std::string &strHost, const std::string &strKey, std::string &strWhy);

}  // namespace merohost

#endif
