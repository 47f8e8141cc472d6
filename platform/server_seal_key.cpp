// The HUB server's sealing key: which key a secret may be sealed to over
// plain http (server_seal_key.h), and the administrator's calls that pin or
// forget it (host/mero_seal_key.h).
#include "server_seal_key.h"

#include <syslog.h>

#include <chrono>
#include <mutex>

#include "base/failure.h"
#include "base/file_identity.h"
#include "fault.h"
#include "merohost_fault.h"
#include "host/mero_seal_key.h"
#include "seal_key_pins.h"
#include "wire/wire.h"

BASE_LOG_UNIT("server_seal_key");

namespace merohost {

namespace {

// How long a kept key is trusted without a look at its file itself: a change
// made through the platform's calls moves the change counter on and is seen
// at once; one made otherwise (an editor) within this time.
constexpr auto L_LOOK_INTERVAL = std::chrono::seconds(1);

// The key file as this process last read it.
struct KeptPins {
    std::mutex lock;
    bool blKept = false;            // pins hold what the file held at counter value ullCount
    uint64_t ullCount = 0;
    bool blCounted = false;         // the counter was available when the file was read
    merobase::FileIdentity id;      // the file's identity then
    bool blSettled = false;
    std::chrono::steady_clock::time_point tNextLook;
    SealKeyPins pins;
};

KeptPins &Kept()
{
    static KeptPins *pKept = new KeptPins;  // used until exit
    return *pKept;
}

// Reads the file again (lock held).
void ReadKept(KeptPins &kept)
{
    bool blSettled = false;
    const merobase::FileIdentity id = merobase::IdentityOf(MHOST_SEAL_KEYS, false, blSettled);  // before the read
    std::string strWhy;
    SealKeyPins pins;
    uint64_t ullCount = 0;
    bool blCounted = false;
    const bool blRead = ReadSealKeyPins(
        [&](const SealKeyPins &held) {
            // Under the file's lock the counter stands still: a change after it moves it on.
            blCounted = SealKeyChanges().Read(ullCount);
            pins = held;
        },
        strWhy);
    kept.blKept = blRead;
    kept.ullCount = ullCount;
    kept.blCounted = blCounted;
    kept.id = id;
    kept.blSettled = blSettled;
    kept.tNextLook = std::chrono::steady_clock::now() + L_LOOK_INTERVAL;
    kept.pins = blRead ? pins : SealKeyPins();
}

// True when what the process keeps is still what the file holds (lock held).
bool KeptIsCurrent(KeptPins &kept)
{
    if (!kept.blKept) return false;
    uint64_t ullCount = 0;
    if (kept.blCounted) {
        if (!SealKeyChanges().Read(ullCount) || ullCount != kept.ullCount) return false;
        if (std::chrono::steady_clock::now() < kept.tNextLook) return true;  // asks the kernel nothing
    }
    // Without the counter at every use, with it once in a while: the file
    // itself, read again also when it had not settled when it was read.
    bool blSettled = false;
    if (!kept.blSettled || merobase::IdentityOf(MHOST_SEAL_KEYS, false, blSettled) != kept.id) {
        // Possibly changed without the counter moving on: its file may be another one now.
        if (kept.blCounted) SealKeyChanges().LookAgain();
        return false;
    }
    kept.tNextLook = std::chrono::steady_clock::now() + L_LOOK_INTERVAL;
    return true;
}

}  // namespace

bool IsHeldSealKey(const std::string &strKey)
{
    KeptPins &kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    if (!KeptIsCurrent(kept)) ReadKept(kept);
    return kept.pins.blHasKey && kept.pins.strKey == strKey;
}

SealKeyVerdict CheckHttpSealKey(const std::string &strKey, bool blFirstUse, bool blTake, std::string &strWhy)
{
    SealKeyVerdict verdict = SealKeyVerdict::kUnusable;
    SealKeySource held = SealKeySource::kHttps;
    // What can take no key only reads the file.
    const auto fnCheck = [&](SealKeyPins &pins) {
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
    };
    const bool blRead = blFirstUse && blTake ? UpdateSealKeyPins(fnCheck, strWhy)
                                             : ReadSealKeyPins(
                                                   [&](const SealKeyPins &stored) {
                                                       SealKeyPins pins = stored;
                                                       fnCheck(pins);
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
    if (!merohost::DecodeSealKey(strKeyBase64, strKey)) {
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
    if (!merohost::ReadSealKeyPins([&](const merohost::SealKeyPins &pins) { held = pins; }, strWhy)) {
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

extern "C" void MHostSealKeysChanged(void)
{
    merohost::KeptPins &kept = merohost::Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    kept.blKept = false;
    merohost::SealKeyChanges().LookAgain();
}
