// WebAPI answers and connection candidates from the server: parsing the
// answer text and a candidate never crashes; a bad candidate only throws
// std::invalid_argument.
#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>

#include "host/mero_hub_connect.h"
#include "util/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    const std::string strText(reinterpret_cast<const char *>(pData), cbData);
    Json::Value jsValue;
    if (!hubjson::FromString(strText, jsValue)) {
        return 0;
    }
    hubjson::ToString(jsValue);
    const Json::Value jsList = jsValue.isArray() ? jsValue : Json::Value(Json::arrayValue);
    for (Json::ArrayIndex i = 0; i < jsList.size() && i < 16; ++i) {
        try {
            MERO::HUB::ParseConnectionCandidateFromJSON(jsList[i]);
        } catch (const std::invalid_argument &) {
        }
    }
    try {
        MERO::HUB::ParseConnectionCandidateFromJSON(jsValue);
    } catch (const std::invalid_argument &) {
    }
    return 0;
}
