// A fuzz input taken apart into the texts it carries, separated by NULs.
#ifndef MEROHUB_FUZZ_INPUT_PARTS_H
#define MEROHUB_FUZZ_INPUT_PARTS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace fuzzinput {

// The NUL-separated parts of the input, at most nMax: the last part keeps
// the rest, NULs included.  An empty input is one empty part.
inline std::vector<std::string> SplitAtNul(const uint8_t *pData, size_t cbData, size_t nMax)
{
    std::vector<std::string> parts;
    const char *p = reinterpret_cast<const char *>(pData);
    const char *pEnd = p + cbData;
    while (parts.size() + 1 < nMax) {
        const char *pNul = static_cast<const char *>(memchr(p, '\0', static_cast<size_t>(pEnd - p)));
        if (pNul == nullptr) {
            break;
        }
        parts.emplace_back(p, pNul);
        p = pNul + 1;
    }
    parts.emplace_back(p, pEnd);
    return parts;
}

}  // namespace fuzzinput

#endif
