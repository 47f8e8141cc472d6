// The reference finders of the log texts on any parameter text, with buffers
// of any size from 1 byte up: they never write past the buffers, and what
// they give is a token that is really in the text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "merohubclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    if (cbData < 2) {
        return 0;
    }
    const int cbSize = 1 + ((pData[0] << 8 | pData[1]) % 700);
    const std::string strText(reinterpret_cast<const char *>(pData + 2), cbData - 2);  // may hold NULs: cut there
    std::vector<char> section(static_cast<size_t>(cbSize)), key(static_cast<size_t>(cbSize)),
        token(static_cast<size_t>(cbSize));
    if (CheckSectionKey_tpl1(strText.c_str(), section.data(), key.data(), cbSize) == 0) {
        const std::string strToken = "{" + std::string(section.data()) + ":" + key.data() + "}";
        if (strstr(strText.c_str(), strToken.c_str()) == nullptr) {
            abort();  // the token found must stand in the text as it was rebuilt
        }
    }
    if (CheckSectionKey_tpl2(strText.c_str(), section.data(), key.data(), token.data(), cbSize) == 0) {
        if (strstr(strText.c_str(), token.data()) == nullptr || section.data()[0] == '\0' || key.data()[0] == '\0') {
            abort();
        }
    }
    return 0;
}
