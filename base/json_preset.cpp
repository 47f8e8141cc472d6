#include "base/json_preset.h"
#include "base/json_plain_parse.h"

#include <string.h>

#include <exception>
#include <memory>
#include <sstream>
#include <string>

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
    bool blParsed = false;
    try {
        // A plain text is parsed quickly, as jsoncpp would; every other text by jsoncpp itself.
        if (ParsePlainJson(pBegin, pEnd, jsParsed)) {
            jsValue.swap(jsParsed);
            return true;
        }
        jsParsed = Json::Value();
        blParsed = ThreadReader(preset).parse(pBegin, pEnd, &jsParsed, &strErrors);
    } catch (const std::exception &e) {
        strErrors = e.what();  // "Exceeded stackLimit in readValue()." and the like
    }
    if (!blParsed) {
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

const Json::Value &JsonMember(const Json::Value &jsValue, const char *szName)
{
    static const Json::Value jsNull;
    if (!jsValue.isObject()) {
        return jsNull;
    }
    const Json::Value *pMember = jsValue.find(szName, szName + strlen(szName));
    return pMember != nullptr ? *pMember : jsNull;
}

bool JsonTrue(const Json::Value &jsValue)
{
    return jsValue.isConvertibleTo(Json::booleanValue) && jsValue.asBool();
}

int JsonInt(const Json::Value &jsValue, int iOther)
{
    return jsValue.isConvertibleTo(Json::intValue) ? jsValue.asInt() : iOther;
}

void WriteJson(const Json::Value &jsValue, JsonWrite preset, std::ostream &out)
{
    ThreadWriter(preset).write(jsValue, &out);
}

std::string WriteJson(const Json::Value &jsValue, JsonWrite preset)
{
    // A compact number, truth value or null is its plain text, as jsoncpp
    // writes it, without a stream (every parameter of every request is one).
    if (preset == JsonWrite::kCompact) {
        switch (jsValue.type()) {
        case Json::nullValue:
            return "null";
        case Json::booleanValue:
            return jsValue.asBool() ? "true" : "false";
        case Json::intValue:
            return std::to_string(jsValue.asLargestInt());
        case Json::uintValue:
            return std::to_string(jsValue.asLargestUInt());
        default:
            break;
        }
    }
    // One stream per thread, emptied for each text (the request class
    // writes every parameter of every request through here).
    thread_local std::ostringstream out;
    out.str(std::string());
    out.clear();
    WriteJson(jsValue, preset, out);
    return out.str();
}

}  // namespace merobase
