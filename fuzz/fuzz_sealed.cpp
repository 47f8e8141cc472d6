// Sealed request envelopes and sealed answers from the wire: opening never
// crashes and never accepts what was not sealed with the key.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "wire/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    static merowire::KeyPair server;
    static const bool blKeys = merowire::GenerateKeyPair(server);
    if (!blKeys) {
        return 0;
    }
    const std::string strInput(reinterpret_cast<const char *>(pData), cbData);
    std::string strPlain, strAnswerKey;
    if (merowire::OpenRequest(server, strInput, strPlain, strAnswerKey)) {
        __builtin_trap();  // random bytes cannot carry a valid tag
    }
    const std::string strKey(32, '\x5a');
    if (merowire::OpenAnswer(strKey, strInput, strPlain)) {
        __builtin_trap();
    }
    std::string strBytes;
    merowire::Base64UrlDecode(strInput, strBytes);
    merowire::Base64Decode(strInput, strBytes);
    return 0;
}
