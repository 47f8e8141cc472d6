// Form bodies as a server or client receives them: decoding never crashes,
// and what decodes encodes back to fields that decode the same.
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "wire/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    const std::string strBody(reinterpret_cast<const char *>(pData), cbData);
    std::map<std::string, std::string> fields;
    if (!merowire::DecodeForm(strBody, fields)) {
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> ordered(fields.begin(), fields.end());
    std::map<std::string, std::string> again;
    if (!merowire::DecodeForm(merowire::EncodeForm(ordered), again) || again != fields) {
        __builtin_trap();
    }
    return 0;
}
