// The library's JSON helpers: its names for the base's presets.
#include "util/json_text.h"

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/json_preset.h"

namespace hubjson {

std::string ToString(const Json::Value &jsValue)
{
    return merobase::WriteJson(jsValue, merobase::JsonWrite::kCompact);
}

bool FromString(const std::string &strText, Json::Value &jsValue)
{
    return merobase::ParseJson(strText, jsValue, merobase::JsonRead::kLenient);
}

bool FromFile(const std::string &strPath, Json::Value &jsValue)
{
    // Only a regular file, opened without blocking, up to the cap.
    std::string strText;
    if (merobase::ReadWholeFile(strPath, CB_FROM_FILE_MAX, strText) != merobase::ReadResult::kOk) {
        return false;
    }
    return FromString(strText, jsValue);
}

bool ToFile(const Json::Value &jsValue, const std::string &strPath)
{
    return merobase::WriteFileAtomically(strPath, merobase::WriteJson(jsValue, merobase::JsonWrite::kStyled) + "\n") ==
           0;
}

}  // namespace hubjson
