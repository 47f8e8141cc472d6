// The sealing keys the box knows per host (seal_key_pins.h).
#include "seal_key_pins.h"

#include <string.h>

#include <json/json.h>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/json_preset.h"
#include "state_lock.h"
#include "wire/wire.h"

namespace merohost {
namespace {

constexpr size_t CB_MAX_PINS = 1024 * 1024;

bool ReadPins(Json::Value &jsPins, std::string &strWhy)
{
    std::string strText;
    const merobase::ReadResult result = merobase::ReadWholeFile(MHOST_SEAL_KEYS, CB_MAX_PINS, strText);
    if (result == merobase::ReadResult::kMissing) {
        jsPins = Json::Value(Json::objectValue);
        return true;
    }
    if (result != merobase::ReadResult::kOk ||
        !merobase::ParseJson(strText, jsPins, merobase::JsonRead::kStrict) || !jsPins.isObject()) {
        strWhy = "the box's known sealing keys [" MHOST_SEAL_KEYS "] cannot be read";
        return false;
    }
    return true;
}

bool WritePins(const Json::Value &jsPins, std::string &strWhy)
{
    const int iErr =
        merobase::WriteFileAtomically(MHOST_SEAL_KEYS, merobase::WriteJson(jsPins, merobase::JsonWrite::kStyled) + "\n");
    if (iErr != 0) {
        strWhy = "the box's known sealing keys [" MHOST_SEAL_KEYS "] cannot be written: " + std::string(strerror(iErr));
        return false;
    }
    return true;
}

// The host's key against the known ones, under their lock between
// processes: known, or another one known (kept unless blReplace), or
// stored as the host's key.
PinResult Pin(const std::string &strHost, const std::string &strKey, bool blReplace, std::string &strWhy)
{
    try {
        StateLock lock(MHOST_DIR, MHOST_SEAL_KEYS_LOCK, true);
        if (!lock.Ok()) {
            strWhy = "the box's known sealing keys cannot be locked";
            return PinResult::kUnusable;
        }
        Json::Value jsPins;
        if (!ReadPins(jsPins, strWhy)) return PinResult::kUnusable;
        const std::string strEncoded = merowire::Base64Encode(strKey);
        if (jsPins.isMember(strHost)) {
            if (jsPins[strHost].asString() == strEncoded) return PinResult::kKnown;
            if (!blReplace) return PinResult::kDiffers;
        }
        jsPins[strHost] = strEncoded;
        return WritePins(jsPins, strWhy) ? PinResult::kLearnt : PinResult::kUnusable;
    } catch (const std::exception &e) {
        strWhy = std::string("the box's known sealing keys cannot be used: ") + e.what();
        return PinResult::kUnusable;
    }
}

}  // namespace

bool SealKeyOf(const Json::Value &jsAnswer, std::string &strKey)
{
    if (!jsAnswer.isObject()) return false;
    const Json::Value &jsKey = jsAnswer["seal_key"];
    return jsKey.isString() && merowire::Base64Decode(jsKey.asString(), strKey) && strKey.size() == 32;
}

PinResult CheckSealKey(const std::string &strHost, const std::string &strKey, std::string &strWhy)
{
    return Pin(strHost, strKey, false, strWhy);
}

bool TrustSealKey(const std::string &strHost, const std::string &strKey, std::string &strWhy)
{
    return Pin(strHost, strKey, true, strWhy) != PinResult::kUnusable;
}

}  // namespace merohost
