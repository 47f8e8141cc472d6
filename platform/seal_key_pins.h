// The file of the box's trusted sealing key, shared by every process of the
// box: the key of the HUB server that the request class holds every
// plain-http endpoint to (server_seal_key.h says when a key is taken).
//
//   {"server": {"key": "<base64 of 32 bytes>", "source": "https" | "pinned" | "first use"}}
//
// Members other than "server" are ignored; a file without "server" holds no key.
#ifndef MERO_PLATFORM_SEAL_KEY_PINS_H
#define MERO_PLATFORM_SEAL_KEY_PINS_H

#include <stddef.h>

#include <functional>
#include <string>

#include <json/json.h>

#include "base/box_names.h"
#include "change_counter.h"

#define MHOST_SEAL_KEYS MHOST_DIR "/seal_keys.json"
#define MHOST_SEAL_KEYS_LOCK MHOST_DIR "/seal_keys.lock"
// The change counter of the file (change_counter.h), moved on by every write.
#define MHOST_SEAL_KEYS_CHANGES MHOST_DIR "/seal_keys.changes"

namespace merohost {

// Where the box has its server's key from.
enum class SealKeySource {
    kHttps,     // a connection test over verified https
    kPinned,    // the administrator pinned it
    kFirstUse,  // the first key seen over plain http, where the settings allow that
};

// "https", "pinned", "first use": the texts of the file and of log lines.
const char *SealKeySourceName(SealKeySource source);

struct SealKeyPins {
    bool blHasKey = false;
    std::string strKey;  // the raw 32 bytes
    SealKeySource source = SealKeySource::kHttps;
};

// The length of a sealing key, in bytes.
constexpr size_t CB_SEAL_KEY = 32;

// True when strBase64 is base64 of a sealing key (exactly CB_SEAL_KEY
// bytes), decoded into strKey.
bool DecodeSealKey(const std::string &strBase64, std::string &strKey);

// The sealing key a MERO.API.Info answer publishes: its "seal_key", base64
// of 32 bytes, decoded into strKey; false when it has none that fits.
bool SealKeyOf(const Json::Value &jsAnswer, std::string &strKey);

// The pins of the file's text; false (strWhy) when the text is not of the
// file's format (not a JSON object, a "server" that is not as above).
bool ParseSealKeyPins(const std::string &strText, SealKeyPins &pins, std::string &strWhy);
// The file's text of the pins.
std::string FormatSealKeyPins(const SealKeyPins &pins);

// Under the file's lock between processes: the pins as stored (none when the
// file is missing) are handed to fnChange, which may change them and returns
// true to have them written; a write moves the file's change counter on.
// False (strWhy) when the file cannot be locked, read or written.
bool UpdateSealKeyPins(const std::function<bool(SealKeyPins &pins)> &fnChange, std::string &strWhy);
// The same for a reader: under the file's lock taken shared (writers wait,
// so the change counter stands still), the pins as stored are handed to
// fnRead.  False (strWhy) when the file cannot be locked or read.
bool ReadSealKeyPins(const std::function<void(const SealKeyPins &pins)> &fnRead, std::string &strWhy);

// The file's change counter, one per process: every process of the box that
// keeps what it read of the file compares it (server_seal_key.cpp).
ChangeCounter &SealKeyChanges();

}  // namespace merohost

#endif
