// The box's random generator: text drawn from the kernel's cryptographic
// random source (getrandom), each character uniform over the alphabet's
// positions (rejection sampling, so no position is favoured).
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/random.h>

#include <exception>
#include <string>

#include "base/failure.h"
#include "fault.h"
#include "host/mero_random.h"
#include "host/mlibc.h"
#include "random_bytes.h"

BASE_LOG_UNIT("random");

namespace merohost {

bool RandomBytes(void *pBuf, size_t cb)
{
    unsigned char *pb = static_cast<unsigned char *>(pBuf);
    size_t cbDone = 0;
    while (cbDone < cb) {
        const ssize_t n = getrandom(pb + cbDone, cb - cbDone, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        cbDone += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace merohost

namespace {

// Random words drawn from the kernel at a time.
const size_t N_WORDS_PER_DRAW = 64;

// Fills the buffer from the kernel; false when the source fails.
bool Draw(uint32_t *pWords, size_t nWords)
{
    return merohost::RandomBytes(pWords, nWords * sizeof(uint32_t));
}

}  // namespace

namespace MERO {
namespace RANDOM {

MERORandom::MERORandom() = default;
MERORandom::~MERORandom() = default;

bool MERORandom::getString(const std::string &strAlphabet, size_t iLength, std::string &strOut)
{
    strOut.clear();
    if (merohost::FaultHit("MERO::RANDOM::MERORandom::getString")) {
        return false;
    }
    if (strAlphabet.empty() || strAlphabet.size() > UINT32_MAX) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    try {
        const uint64_t n = strAlphabet.size();
        // The largest multiple of n that fits: words at or above it are drawn again.
        const uint64_t ulLimit = (UINT64_C(1) << 32) - ((UINT64_C(1) << 32) % n);
        uint32_t rgWords[N_WORDS_PER_DRAW];
        size_t iNext = N_WORDS_PER_DRAW;
        strOut.reserve(iLength);
        while (strOut.size() < iLength) {
            if (iNext == N_WORDS_PER_DRAW) {
                if (!Draw(rgWords, N_WORDS_PER_DRAW)) {
                    explicit_bzero(rgWords, sizeof(rgWords));
                    explicit_bzero(&strOut[0], strOut.size());
                    strOut.clear();
                    BASE_ERR(MLIBC_ERR_IO);
                    return false;
                }
                iNext = 0;
            }
            const uint32_t w = rgWords[iNext++];
            if (w < ulLimit) {
                strOut += strAlphabet[w % n];
            }
        }
        explicit_bzero(rgWords, sizeof(rgWords));
        return true;
    } catch (const std::exception &) {
        strOut.clear();
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return false;
    }
}

}  // namespace RANDOM
}  // namespace MERO
