// WebAPI answers and connection candidates from the server: parsing the
// answer text, reading the members the answer is sorted by, and a candidate
// never crash or throw, except a bad candidate std::invalid_argument.  The text made fit for a log line (with a token
// taken from the input's first bytes) never holds a line break and stays
// within its bound.
#include <stddef.h>
#include <stdint.h>

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/json_preset.h"
#include "host/mero_hub_connect.h"
#include "util/json_text.h"
#include "util/log_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    const std::string strText(reinterpret_cast<const char *>(pData), cbData);
    const size_t cbToken = cbData > 0 ? std::min<size_t>(pData[0] % 17, cbData - 1) : 0;
    const std::string strShown = hublog::ServerText(strText.substr(cbToken + (cbData > 0 ? 1 : 0)),
                                                    strText.substr(cbData > 0 ? 1 : 0, cbToken));
    if (strShown.find_first_of("\r\n") != std::string::npos || strShown.size() > hublog::CB_SERVER_TEXT_MAX + 64) {
        abort();
    }
    Json::Value jsValue;
    if (!hubjson::FromString(strText, jsValue)) {
        return 0;
    }
    hubjson::ToString(jsValue);
    merobase::JsonTrue(merobase::JsonMember(jsValue, "success"));
    merobase::JsonInt(merobase::JsonMember(merobase::JsonMember(jsValue, "error"), "code"), 0);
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
