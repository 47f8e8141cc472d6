// The HUB server's sealing key: which key a secret may be sealed to over
// plain http (server_seal_key.h), and the administrator's calls that pin or
// forget it (host/mero_seal_key.h).
#include "server_seal_key.h"

#include <syslog.h>

#include <mutex>

#include "base/failure.h"
#include "base/file_identity.h"
#include "fault.h"
#include "host/mero_seal_key.h"
#include "seal_key_pins.h"
#include "wire/wire.h"

BASE_LOG_UNIT("server_seal_key");

namespace merohost {

bool IsHeldSealKey(const std::string &strKey)
{
    struct Kept {
        std::mutex lock;
        bool blKept = false;
        merobase::FileIdentity id;
        SealKeyPins pins;
    };
    static Kept *pKept = new Kept;  // used until exit
    bool blSettled = false;
    const merobase::FileIdentity id = merobase::IdentityOf(MHOST_SEAL_KEYS, false, blSettled);
    std::lock_guard<std::mutex> guard(pKept->lock);
    if (!pKept->blKept || pKept->id != id) {
        std::string strWhy;
        SealKeyPins pins;
        const bool blRead = UpdateSealKeyPins(
            [&](SealKeyPins &held) {
                pins = held;
                return false;
            },
            strWhy);
        pKept->blKept = blRead && blSettled;
        pKept->id = id;
        pKept->pins = blRead ? pins : SealKeyPins();
    }
    return pKept->pins.blHasKey && pKept->pins.strKey == strKey;
}

SealKeyVerdict CheckHttpSealKey(const std::string &strKey, bool blFirstUse, bool blTake, std::string &strWhy)
{
    SealKeyVerdict verdict = SealKeyVerdict::kUnusable;
    SealKeySource held = SealKeySource::kHttps;
    const bool blRead = UpdateSealKeyPins(
        [&](SealKeyPins &pins) {
            if (pins.blHasKey) {
                verdict = pins.strKey == strKey ? SealKeyVerdict::kTrusted : SealKeyVerdict::kDiffers;
                held = pins.source;
                return false;
            }
            if (!blFirstUse) {
                verdict = SealKeyVerdict::kUntrusted;
                return false;
            }
            verdict = SealKeyVerdict::kLearnt;
            if (!blTake) return false;
            pins.blHasKey = true;
            pins.strKey = strKey;
            pins.source = SealKeySource::kFirstUse;
            return true;
        },
        strWhy);
    if (!blRead) return SealKeyVerdict::kUnusable;
    if (verdict == SealKeyVerdict::kLearnt && blTake) {
        BASE_LOG(LOG_WARNING, "The first sealing key seen over plain http is now the HUB server's key (first use allowed)");
    }
    switch (verdict) {
    case SealKeyVerdict::kDiffers:
        strWhy = std::string("the server's sealing key is not the one this box holds for its HUB server (") +
                 SealKeySourceName(held) + ")";
        break;
    case SealKeyVerdict::kUntrusted:
        strWhy = "no sealing key of the HUB server was learnt over verified https or pinned by the administrator, "
                 "and first use is not allowed (seal_first_use)";
        break;
    default:
        break;
    }
    return verdict;
}

bool TakeHttpsSealKey(const std::string &strKey, std::string &strWhy)
{
    return UpdateSealKeyPins(
        [&](SealKeyPins &pins) {
            if (pins.blHasKey && pins.strKey == strKey && pins.source == SealKeySource::kHttps) return false;
            if (pins.blHasKey && pins.strKey != strKey) {
                BASE_LOG(LOG_NOTICE, "The HUB server published another sealing key over verified https; it replaces the %s one",
                         SealKeySourceName(pins.source));
            }
            pins.blHasKey = true;
            pins.strKey = strKey;
            pins.source = SealKeySource::kHttps;
            return true;
        },
        strWhy);
}

}  // namespace merohost

namespace MERO {
namespace SealKey {

bool Pin(const std::string &strKeyBase64, std::string &strWhy)
{
    if (merohost::FaultHit("MERO::SealKey::Pin")) {
        strWhy = "the platform failed (injected fault)";
        return false;
    }
    std::string strKey;
    if (!merowire::Base64Decode(strKeyBase64, strKey) || strKey.size() != 32) {
        strWhy = "a sealing key is base64 of 32 bytes";
        BASE_LOG(LOG_ERR, "Not pinned: %s", strWhy.c_str());
        return false;
    }
    const bool blPinned = merohost::UpdateSealKeyPins(
        [&](merohost::SealKeyPins &pins) {
            pins.blHasKey = true;
            pins.strKey = strKey;
            pins.source = merohost::SealKeySource::kPinned;
            return true;
        },
        strWhy);
    if (!blPinned) BASE_LOG(LOG_ERR, "Not pinned: %s", strWhy.c_str());
    return blPinned;
}

bool Get(std::string &strKeyBase64, std::string &strSource, std::string &strWhy)
{
    strKeyBase64.clear();
    strSource.clear();
    strWhy.clear();
    if (merohost::FaultHit("MERO::SealKey::Get")) {
        strWhy = "the platform failed (injected fault)";
        return false;
    }
    merohost::SealKeyPins held;
    if (!merohost::UpdateSealKeyPins(
            [&](merohost::SealKeyPins &pins) {
                held = pins;
                return false;
            },
            strWhy)) {
        return false;
    }
    if (!held.blHasKey) return false;
    strKeyBase64 = merowire::Base64Encode(held.strKey);
    strSource = merohost::SealKeySourceName(held.source);
    return true;
}

bool Forget(std::string &strWhy)
{
    if (merohost::FaultHit("MERO::SealKey::Forget")) {
        strWhy = "the platform failed (injected fault)";
        return false;
    }
    const bool blForgot = merohost::UpdateSealKeyPins(
        [](merohost::SealKeyPins &pins) {
            const bool blHad = pins.blHasKey;
            pins = merohost::SealKeyPins();
            return blHad;
        },
        strWhy);
    if (!blForgot) BASE_LOG(LOG_ERR, "Not forgotten: %s", strWhy.c_str());
    return blForgot;
}

}  // namespace SealKey
}  // namespace MERO
