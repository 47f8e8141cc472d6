// The sealing keys the box knows per host (seal_key_pins.h).
#include "seal_key_pins.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <json/json.h>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/json_preset.h"
#include "wire/wire.h"

namespace merohost {
namespace {

constexpr size_t CB_MAX_PINS = 1024 * 1024;

// Holds the lock file of the known keys while it lives (between processes).
class PinLock {
public:
    PinLock()
    {
        m_fd = open(MHOST_SEAL_KEYS_LOCK, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0) {
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~PinLock()
    {
        if (m_fd >= 0) close(m_fd);  // releases the lock
    }
    PinLock(const PinLock &) = delete;
    PinLock &operator=(const PinLock &) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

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
    if (merobase::WriteFileAtomically(MHOST_SEAL_KEYS, merobase::WriteJson(jsPins, merobase::JsonWrite::kStyled) + "\n") !=
        0) {
        strWhy = "the box's known sealing keys [" MHOST_SEAL_KEYS "] cannot be written: " + std::string(strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

PinResult CheckSealKey(const std::string &strHost, const std::string &strKey, std::string &strWhy)
{
    try {
        PinLock lock;
        if (!lock.Held()) {
            strWhy = "the box's known sealing keys cannot be locked";
            return PinResult::kUnusable;
        }
        Json::Value jsPins;
        if (!ReadPins(jsPins, strWhy)) return PinResult::kUnusable;
        const std::string strEncoded = merowire::Base64Encode(strKey);
        if (jsPins.isMember(strHost)) {
            return jsPins[strHost].asString() == strEncoded ? PinResult::kKnown : PinResult::kDiffers;
        }
        jsPins[strHost] = strEncoded;
        return WritePins(jsPins, strWhy) ? PinResult::kLearnt : PinResult::kUnusable;
    } catch (const std::exception &e) {
        strWhy = std::string("the box's known sealing keys cannot be used: ") + e.what();
        return PinResult::kUnusable;
    }
}

bool TrustSealKey(const std::string &strHost, const std::string &strKey, std::string &strWhy)
{
    try {
        PinLock lock;
        if (!lock.Held()) {
            strWhy = "the box's known sealing keys cannot be locked";
            return false;
        }
        Json::Value jsPins;
        if (!ReadPins(jsPins, strWhy)) return false;
        const std::string strEncoded = merowire::Base64Encode(strKey);
        if (jsPins[strHost].asString() == strEncoded) return true;
        jsPins[strHost] = strEncoded;
        return WritePins(jsPins, strWhy);
    } catch (const std::exception &e) {
        strWhy = std::string("the box's known sealing keys cannot be used: ") + e.what();
        return false;
    }
}

}  // namespace merohost
