// Masking the secrets in a text meant for a log line (secret_mask.h).
#include "secret_mask.h"

#include <algorithm>

namespace merohost {
namespace {

// A secret this long is taken to be the secret wherever it appears; a
// shorter one may be an ordinary piece of a word.
constexpr size_t CB_MASK_ANYWHERE = 8;
const char SZ_MASK[] = "***";

bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when the secret at iAt is not the piece of a longer word: at each
// end that is a word character, the neighbour is none.
bool StandsWhole(const std::string &strText, size_t iAt, const std::string &strSecret)
{
    const size_t iEnd = iAt + strSecret.size();
    if (IsWordChar(strSecret.front()) && iAt > 0 && IsWordChar(strText[iAt - 1])) return false;
    if (IsWordChar(strSecret.back()) && iEnd < strText.size() && IsWordChar(strText[iEnd])) return false;
    return true;
}

}  // namespace

std::string MaskSecrets(std::string strText, const std::vector<std::string> &secrets)
{
    // The longest first, so that a secret holding a shorter one is masked whole.
    std::vector<const std::string *> sorted;
    for (const std::string &strSecret : secrets) {
        if (!strSecret.empty()) sorted.push_back(&strSecret);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string *pA, const std::string *pB) { return pA->size() > pB->size(); });
    for (const std::string *pSecret : sorted) {
        const std::string &strSecret = *pSecret;
        const bool blAnywhere = strSecret.size() >= CB_MASK_ANYWHERE;
        size_t iFrom = 0;
        size_t iAt;
        while ((iAt = strText.find(strSecret, iFrom)) != std::string::npos) {
            if (blAnywhere || StandsWhole(strText, iAt, strSecret)) {
                strText.replace(iAt, strSecret.size(), SZ_MASK);
                iFrom = iAt + sizeof(SZ_MASK) - 1;  // never searched again: a secret "*" ends
            } else {
                iFrom = iAt + 1;
            }
        }
    }
    return strText;
}

}  // namespace merohost
