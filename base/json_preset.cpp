#include "base/json_preset.h"

#include <memory>
#include <sstream>

namespace merobase {
namespace {

Json::CharReader *NewReader(JsonRead preset)
{
    Json::CharReaderBuilder builder;  // jsoncpp's defaults: comments allowed
    if (preset == JsonRead::kStrict) {
        builder["collectComments"] = false;
        builder["failIfExtra"] = true;
    }
    return builder.newCharReader();
}

Json::CharReader &ThreadReader(JsonRead preset)
{
    thread_local std::unique_ptr<Json::CharReader> pLenient(NewReader(JsonRead::kLenient));
    thread_local std::unique_ptr<Json::CharReader> pStrict(NewReader(JsonRead::kStrict));
    return preset == JsonRead::kStrict ? *pStrict : *pLenient;
}

Json::StreamWriter *NewWriter(JsonWrite preset)
{
    Json::StreamWriterBuilder builder;
    builder["emitUTF8"] = true;
    switch (preset) {
    case JsonWrite::kCompact:
        builder["indentation"] = "";
        break;
    case JsonWrite::kStyled:
        builder["indentation"] = "\t";
        break;
    case JsonWrite::kStyledForPeople:
        builder["indentation"] = "  ";
        break;
    }
    return builder.newStreamWriter();
}

Json::StreamWriter &ThreadWriter(JsonWrite preset)
{
    thread_local std::unique_ptr<Json::StreamWriter> pCompact(NewWriter(JsonWrite::kCompact));
    thread_local std::unique_ptr<Json::StreamWriter> pStyled(NewWriter(JsonWrite::kStyled));
    thread_local std::unique_ptr<Json::StreamWriter> pPeople(NewWriter(JsonWrite::kStyledForPeople));
    switch (preset) {
    case JsonWrite::kStyled:
        return *pStyled;
    case JsonWrite::kStyledForPeople:
        return *pPeople;
    case JsonWrite::kCompact:
    default:
        return *pCompact;
    }
}

}  // namespace

bool ParseJson(const char *pBegin, const char *pEnd, Json::Value &jsValue, JsonRead preset, std::string *pErrors)
{
    Json::Value jsParsed;
    std::string strErrors;
    if (!ThreadReader(preset).parse(pBegin, pEnd, &jsParsed, &strErrors)) {
        if (pErrors != nullptr) {
            *pErrors = strErrors;
        }
        return false;
    }
    jsValue.swap(jsParsed);
    return true;
}

bool ParseJson(const std::string &strText, Json::Value &jsValue, JsonRead preset, std::string *pErrors)
{
    return ParseJson(strText.data(), strText.data() + strText.size(), jsValue, preset, pErrors);
}

void WriteJson(const Json::Value &jsValue, JsonWrite preset, std::ostream &out)
{
    ThreadWriter(preset).write(jsValue, &out);
}

std::string WriteJson(const Json::Value &jsValue, JsonWrite preset)
{
    std::ostringstream out;
    WriteJson(jsValue, preset, out);
    return out.str();
}

}  // namespace merobase
