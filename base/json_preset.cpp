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

// A text jsoncpp writes as it is between quotes: printable ASCII without a
// quote or backslash.
bool IsPlainText(const char *p, const char *pEnd)
{
    for (; p < pEnd; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

bool HasComment(const Json::Value &jsValue)
{
    return jsValue.hasComment(Json::commentBefore) || jsValue.hasComment(Json::commentAfterOnSameLine) ||
           jsValue.hasComment(Json::commentAfter);
}

// Appends the compact text of a value made only of objects, arrays, plain
// texts, integers, truth values and null, without comments, byte for byte as
// jsoncpp's compact writer makes it; false (strOut then in no defined state)
// for any other value, which jsoncpp's writer then writes.
bool AppendPlainCompact(const Json::Value &jsValue, int nDepth, std::string &strOut)
{
    if (nDepth > 64 || HasComment(jsValue)) return false;
    switch (jsValue.type()) {
    case Json::nullValue:
        strOut += "null";
        return true;
    case Json::booleanValue:
        strOut += jsValue.asBool() ? "true" : "false";
        return true;
    case Json::intValue:
        strOut += std::to_string(jsValue.asLargestInt());
        return true;
    case Json::uintValue:
        strOut += std::to_string(jsValue.asLargestUInt());
        return true;
    case Json::stringValue: {
        const char *pBegin = nullptr, *pEnd = nullptr;
        if (!jsValue.getString(&pBegin, &pEnd) || !IsPlainText(pBegin, pEnd)) return false;
        strOut.append(1, '"').append(pBegin, static_cast<size_t>(pEnd - pBegin)).append(1, '"');
        return true;
    }
    case Json::arrayValue: {
        strOut += '[';
        for (Json::ArrayIndex i = 0; i < jsValue.size(); ++i) {
            if (i > 0) strOut += ',';
            if (!AppendPlainCompact(jsValue[i], nDepth + 1, strOut)) return false;
        }
        strOut += ']';
        return true;
    }
    case Json::objectValue: {
        strOut += '{';
        bool blFirst = true;
        for (auto it = jsValue.begin(); it != jsValue.end(); ++it) {
            char const *pNameEnd = nullptr;
            char const *pName = it.memberName(&pNameEnd);
            if (pName == nullptr || !IsPlainText(pName, pNameEnd)) return false;
            if (!blFirst) strOut += ',';
            blFirst = false;
            strOut.append(1, '"').append(pName, static_cast<size_t>(pNameEnd - pName)).append("\":");
            if (!AppendPlainCompact(*it, nDepth + 1, strOut)) return false;
        }
        strOut += '}';
        return true;
    }
    default:
        return false;  // a fraction: jsoncpp's own number format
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
    // A compact plain value (a number, truth value or null: every parameter
    // of every request is one; a connection candidate, an answer) is written
    // in one pass, as jsoncpp writes it, without a stream.
    if (preset == JsonWrite::kCompact) {
        std::string strPlain;
        if (AppendPlainCompact(jsValue, 0, strPlain)) return strPlain;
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
