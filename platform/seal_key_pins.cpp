// The file of the box's trusted sealing key (seal_key_pins.h).
#include "seal_key_pins.h"

#include <errno.h>
#include <string.h>
#include <syslog.h>

#include "base/atomic_write.h"
#include "base/failure.h"
#include "base/file_read.h"
#include "base/json_preset.h"
#include "state_lock.h"
#include "wire/wire.h"

// Keeps one small JSON document on disk that several processes share, and converts it between text
// and SealKeyPins. A change takes the exclusive lock, reads the file, lets the caller's function
// edit the pins, writes them back and then moves the change counter on; a read does the first half
// under the shared lock. The parsing and formatting functions touch no file and take no lock.
// Failures come back as false with a reason in strWhy.
BASE_LOG_UNIT("seal_key_pins");

namespace merohost {
namespace {

constexpr size_t CB_MAX_PINS = 1024 * 1024;

// The sources the parser accepts. A new SealKeySource needs an entry here and a text in
// SealKeySourceName, or a file written with it is refused at the next read.
const SealKeySource RG_SOURCES[] = {SealKeySource::kHttps, SealKeySource::kPinned, SealKeySource::kFirstUse};

// Takes no lock itself: the callers hold the StateLock. A missing file counts as success with no
// key, which lets the first update create it.
bool ReadPins(SealKeyPins &pins, std::string &strWhy)
{
    std::string strText;
    const merobase::ReadResult result = merobase::ReadWholeFile(MHOST_SEAL_KEYS, CB_MAX_PINS, strText);
    if (result == merobase::ReadResult::kMissing) {
        pins = SealKeyPins();
        return true;
    }
    std::string strFormat;
    if (result != merobase::ReadResult::kOk) {
        // Why the read was refused; an error of the read itself says its errno.
        strFormat = result == merobase::ReadResult::kError ? strerror(errno) : merobase::ReadResultText(result);
    } else if (ParseSealKeyPins(strText, pins, strFormat)) {
        return true;
    }
    strWhy = "the box's trusted sealing key [" MHOST_SEAL_KEYS "] cannot be read: " + strFormat;
    return false;
}

// The error code is the return value here, so the message is built from iErr and not from errno.
bool WritePins(const SealKeyPins &pins, std::string &strWhy)
{
    const int iErr = merobase::WriteFileAtomically(MHOST_SEAL_KEYS, FormatSealKeyPins(pins));
    if (iErr != 0) {
        strWhy = "the box's trusted sealing key [" MHOST_SEAL_KEYS "] cannot be written: " + std::string(strerror(iErr));
        return false;
    }
    return true;
}

}  // namespace

ChangeCounter &SealKeyChanges()
{
    static ChangeCounter *pChanges = new ChangeCounter(MHOST_SEAL_KEYS_CHANGES);  // used until exit
    return *pChanges;
}

const char *SealKeySourceName(SealKeySource source)
{
    switch (source) {
    case SealKeySource::kHttps:
        return "https";
    case SealKeySource::kPinned:
        return "pinned";
    case SealKeySource::kFirstUse:
        return "first use";
    }
    return "https";
}

bool DecodeSealKey(const std::string &strBase64, std::string &strKey)
{
    // strKey may already be overwritten when this returns false: text that decodes to 31 bytes
    // fails only at the size check. A fitting key is 44 base64 characters, padding included.
    return merowire::Base64Decode(strBase64, strKey) && strKey.size() == CB_SEAL_KEY;
}

bool SealKeyOf(const Json::Value &jsAnswer, std::string &strKey)
{
    if (!jsAnswer.isObject()) return false;
    const Json::Value &jsKey = jsAnswer["seal_key"];
    return jsKey.isString() && DecodeSealKey(jsKey.asString(), strKey);
}

bool ParseSealKeyPins(const std::string &strText, SealKeyPins &pins, std::string &strWhy)
{
    // Cleared first and filled only once key and source have both been accepted, so a refused text
    // leaves no key and no half-filled pins.
    pins = SealKeyPins();
    Json::Value jsPins;
    if (!merobase::ParseJson(strText, jsPins, merobase::JsonRead::kStrict) || !jsPins.isObject()) {
        strWhy = "not a JSON object";
        return false;
    }
    if (!jsPins.isMember("server")) return true;
    const Json::Value &jsServer = jsPins["server"];
    std::string strKey;
    if (!jsServer.isObject() || !jsServer["key"].isString() || !DecodeSealKey(jsServer["key"].asString(), strKey)) {
        strWhy = "\"server\" holds no \"key\" of 32 bytes in base64";
        return false;
    }
    const Json::Value &jsSource = jsServer["source"];
    // The match is exact. A missing, non-string or differently spelt source such as "HTTPS"
    // matches nothing and the whole text is refused, rather than falling back to the default
    // kHttps.
    for (SealKeySource source : RG_SOURCES) {
        if (jsSource.isString() && jsSource.asString() == SealKeySourceName(source)) {
            pins.blHasKey = true;
            pins.strKey = strKey;
            pins.source = source;
            return true;
        }
    }
    strWhy = "\"server\" names no \"source\" of \"https\", \"pinned\" or \"first use\"";
    return false;
}

std::string FormatSealKeyPins(const SealKeyPins &pins)
{
    // Typed as an object so that pins without a key give {} and not null, which ParseSealKeyPins
    // would refuse.
    Json::Value jsPins(Json::objectValue);
    if (pins.blHasKey) {
        jsPins["server"]["key"] = merowire::Base64Encode(pins.strKey);
        jsPins["server"]["source"] = SealKeySourceName(pins.source);
    }
    return merobase::WriteJson(jsPins, merobase::JsonWrite::kStyled) + "\n";
}

bool UpdateSealKeyPins(const std::function<bool(SealKeyPins &pins)> &fnChange, std::string &strWhy)
{
    try {
        // Held from the read to the counter's move; otherwise two updaters could start from the
        // same pins and one change would be lost.
        StateLock lock(MHOST_DIR, MHOST_SEAL_KEYS_LOCK, true);
        if (!lock.Ok()) {
            strWhy = "the box's trusted sealing key cannot be locked";
            return false;
        }
        SealKeyPins pins;
        if (!ReadPins(pins, strWhy)) return false;
        // Declining to change anything is a success: the file and the counter stay as they are.
        if (!fnChange(pins)) return true;
        if (!WritePins(pins, strWhy)) return false;
        // Comes after the write, so a failed write does not move the counter. By now the new key
        // is stored, so a counter failure is only logged and the update still succeeds.
        if (!SealKeyChanges().Bump()) {
            BASE_LOG(LOG_WARNING, "The change counter [%s] cannot be used; other processes see the new sealing key "
                                  "within a second",
                     MHOST_SEAL_KEYS_CHANGES);
        }
        return true;
    } catch (const std::exception &e) {
        strWhy = std::string("the box's trusted sealing key cannot be used: ") + e.what();
        return false;
    }
}

bool ReadSealKeyPins(const std::function<void(const SealKeyPins &pins)> &fnRead, std::string &strWhy)
{
    try {
        StateLock lock(MHOST_DIR, MHOST_SEAL_KEYS_LOCK, false);
        if (!lock.Ok()) {
            strWhy = "the box's trusted sealing key cannot be locked";
            return false;
        }
        SealKeyPins pins;
        if (!ReadPins(pins, strWhy)) return false;
        // The pins are local to this call, so fnRead must copy what it wants to keep.
        fnRead(pins);
        return true;
    } catch (const std::exception &e) {
        strWhy = std::string("the box's trusted sealing key cannot be used: ") + e.what();
        return false;
    }
}

}  // namespace merohost
