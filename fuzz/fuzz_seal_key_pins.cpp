// The file of the box's trusted sealing key as a crash, a full disk or
// another writer may have left it, read through its parse and through the
// request class's checks of a key seen over plain http and over verified
// https.  Input: a flags byte (1: first use allowed, 2: take a first key),
// then the file's text.
// A file that does not parse is never written over and no key is trusted
// from it; one that does says the same after it is written again, gives the
// verdict its key calls for, and holds a key taken over https afterwards.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "merohost_fault.h"
#include "seal_key_pins.h"
#include "server_seal_key.h"
#include "support/box_only.h"

namespace {

using merohost::SealKeyVerdict;

const std::string STR_KEY_A(32, '\x11');
const std::string STR_KEY_B(32, '\x22');
constexpr uint8_t B_FIRST_USE = 1;
constexpr uint8_t B_TAKE = 2;
constexpr size_t CB_MAX_PINS_READ = 4 * 1024 * 1024;

std::string PinsText()
{
    std::string strText;
    if (merobase::ReadWholeFile(MHOST_SEAL_KEYS, CB_MAX_PINS_READ, strText) != merobase::ReadResult::kOk) {
        abort();  // the file is always there: written by this target or replaced whole
    }
    return strText;
}

bool SamePins(const merohost::SealKeyPins &a, const merohost::SealKeyPins &b)
{
    return a.blHasKey == b.blHasKey && (!a.blHasKey || (a.strKey == b.strKey && a.source == b.source));
}

// What the file holds now; aborts when it does not parse.
merohost::SealKeyPins StoredPins()
{
    merohost::SealKeyPins pins;
    std::string strWhy;
    if (!merohost::ParseSealKeyPins(PinsText(), pins, strWhy)) {
        abort();
    }
    return pins;
}

// The verdict the held pins call for on key A seen over plain http.
SealKeyVerdict Expected(const merohost::SealKeyPins &pins, bool blFirstUse)
{
    if (pins.blHasKey) {
        return pins.strKey == STR_KEY_A ? SealKeyVerdict::kTrusted : SealKeyVerdict::kDiffers;
    }
    return blFirstUse ? SealKeyVerdict::kLearnt : SealKeyVerdict::kUntrusted;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzinput::RequireBox("fuzz_seal_key_pins");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    if (cbData < 1) {
        return 0;
    }
    const bool blFirstUse = (pData[0] & B_FIRST_USE) != 0;
    const bool blTake = (pData[0] & B_TAKE) != 0;
    const std::string strFile(reinterpret_cast<const char *>(pData + 1), cbData - 1);

    merohost::SealKeyPins pins;
    std::string strWhy;
    const bool blParsed = merohost::ParseSealKeyPins(strFile, pins, strWhy);
    if (blParsed) {
        merohost::SealKeyPins again;
        if (!merohost::ParseSealKeyPins(merohost::FormatSealKeyPins(pins), again, strWhy) || !SamePins(pins, again)) {
            abort();  // written, it says something else
        }
    }

    if (merobase::WriteFileAtomically(MHOST_SEAL_KEYS, strFile) != 0) {
        abort();
    }
    // Written past the platform, the file would be seen within a second;
    // this process is told at once.
    MHostSealKeysChanged();
    const SealKeyVerdict verdict = merohost::CheckHttpSealKey(STR_KEY_A, blFirstUse, blTake, strWhy);
    if (!blParsed) {
        // Never trusted, never written over, not even by a key over https.
        if (verdict != SealKeyVerdict::kUnusable || merohost::IsHeldSealKey(STR_KEY_A) ||
            merohost::TakeHttpsSealKey(STR_KEY_B, strWhy) || PinsText() != strFile) {
            abort();
        }
        return 0;
    }
    if (verdict != Expected(pins, blFirstUse)) {
        abort();
    }
    const bool blTaken = verdict == SealKeyVerdict::kLearnt && blTake;
    if (blTaken ? !SamePins(StoredPins(), {true, STR_KEY_A, merohost::SealKeySource::kFirstUse})
                : PinsText() != strFile) {
        abort();  // a first key taken is held; nothing else changes the file
    }
    if (merohost::IsHeldSealKey(STR_KEY_A) != (blTaken || verdict == SealKeyVerdict::kTrusted)) {
        abort();
    }
    // A key published over verified https becomes the server's key.
    if (!merohost::TakeHttpsSealKey(STR_KEY_B, strWhy) ||
        !SamePins(StoredPins(), {true, STR_KEY_B, merohost::SealKeySource::kHttps}) ||
        !merohost::IsHeldSealKey(STR_KEY_B) ||
        merohost::CheckHttpSealKey(STR_KEY_A, blFirstUse, blTake, strWhy) != SealKeyVerdict::kDiffers) {
        abort();
    }
    return 0;
}
