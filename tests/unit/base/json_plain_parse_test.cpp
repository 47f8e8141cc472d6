// The quick parse of plain JSON gives what jsoncpp's reader gives, for both
// reading presets, or declines and leaves the text to jsoncpp; the compact
// text of a plain value is byte for byte what jsoncpp's writer makes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/json_plain_parse.h"
#include "base/json_preset.h"

namespace {

// The text as jsoncpp alone reads it with a preset's settings.
bool JsoncppParse(const std::string &strText, bool blStrict, Json::Value &js)
{
    Json::CharReaderBuilder builder;
    if (blStrict) {
        builder["collectComments"] = false;
        builder["failIfExtra"] = true;
    }
    std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
    std::string strErrors;
    try {
        return pReader->parse(strText.data(), strText.data() + strText.size(), &js, &strErrors);
    } catch (const std::exception &) {
        return false;
    }
}

// When the quick parse takes the text, jsoncpp takes it too, with the same
// value (of the same types: jsoncpp's == compares them) in both presets.
void ExpectSameAsJsoncpp(const std::string &strText, bool blTaken)
{
    SCOPED_TRACE(strText.substr(0, 120));
    Json::Value jsQuick;
    const bool blQuick = merobase::ParsePlainJson(strText.data(), strText.data() + strText.size(), jsQuick);
    if (blTaken) {
        EXPECT_TRUE(blQuick);
    }
    if (!blQuick) return;
    for (bool blStrict : {false, true}) {
        Json::Value jsReference;
        ASSERT_TRUE(JsoncppParse(strText, blStrict, jsReference)) << "strict " << blStrict;
        EXPECT_TRUE(jsQuick == jsReference) << "strict " << blStrict;
        EXPECT_EQ(merobase::WriteJson(jsReference, merobase::JsonWrite::kCompact),
                  merobase::WriteJson(jsQuick, merobase::JsonWrite::kCompact));
    }
}

TEST(JsonPlainParseTest, TakesPlainTextsAsJsoncppAndLeavesTheRest)
{
    struct Row {
        std::string strText;
        bool blTaken;
    } rows[] = {
        {R"({"data":"pong","success":true})", true},
        {R"( {"success" : false , "error" : {"code" : 105}} )", true},
        {"\t{\"a\":[1,-2,0,null,true,false,\"x\",[],{}]}\r\n", true},
        {R"({"a":1,"a":{"b":2}})", true},  // the last of a name stays
        {R"({"a":{"b":2},"a":"c"})", true},
        {R"({"":""})", true},
        {"\"caf\xc3\xa9 \xe2\x82\xac\"", true},
        {"123456789012345678", true},
        {"-123456789012345678", true},
        {"[[[[[[[[[[1]]]]]]]]]]", true},
        {"1234567890123456789", false},  // nineteen digits: jsoncpp's
        {"9223372036854775808", false},
        {"18446744073709551615", false},  // beyond 64 bits: counted, never multiplied
        {"-99999999999999999999999999", false},
        {"-0", false},
        {"007", false},
        {"1.5", false},
        {"1e3", false},
        {"1E3", false},
        {"12-3", false},
        {"1+2", false},
        {"-", false},
        {"", false},
        {"   ", false},
        {"\xef\xbb\xbf{}", false},  // a byte order mark
        {R"({"a":"b\"c"})", false},
        {R"({"a":"\u00e9"})", false},
        {"{\"a\":\"tab\there\"}", false},
        {R"({"a":1,})", false},
        {"[1,]", false},
        {"[,]", false},
        {"{,}", false},
        {R"({"a" 1})", false},
        {R"({a:1})", false},
        {R"({'a':1})", false},
        {"{\"a\":1} // note", false},
        {"/* note */ {}", false},
        {"{} {}", false},
        {"{}x", false},
        {"truex", false},
        {"[tru]", false},
        {"nul", false},
        {"[1 2]", false},
        {"{\"a\":1", false},
        {"[", false},
        {"\"open", false},
        {"NaN", false},
        {"Infinity", false},
        {std::string(100, '['), false},
    };
    for (const Row &row : rows) ExpectSameAsJsoncpp(row.strText, row.blTaken);
    std::string strDeep = std::string(80, '[') + std::string(80, ']');
    ExpectSameAsJsoncpp(strDeep, false);  // deeper than the quick parse goes
}

// The compact text as jsoncpp's writer makes it with the preset's settings.
std::string JsoncppCompact(const Json::Value &js)
{
    Json::StreamWriterBuilder builder;
    builder["emitUTF8"] = true;
    builder["indentation"] = "";
    return Json::writeString(builder, js);
}

// Every value jsoncpp reads of the text (comments collected, escapes,
// fractions) is written by the compact preset as jsoncpp writes it.
void ExpectWrittenAsJsoncpp(const std::string &strText)
{
    Json::Value js;
    if (!JsoncppParse(strText, false, js)) return;
    EXPECT_EQ(JsoncppCompact(js), merobase::WriteJson(js, merobase::JsonWrite::kCompact)) << strText.substr(0, 120);
}

TEST(JsonPlainParseTest, CompactTextsAreJsoncppsOwn)
{
    for (const char *szText : {R"({"host":"127.0.0.1","port":5001,"protocol":"https"})", R"([{"a":[]},{},[],"",0,-7])",
                               "{\"del\":\"\x7f\",\"e\":\"caf\xc3\xa9\",\"q\":\"a\\\"b\",\"c\":\"\\u0001\"}",
                               R"({"big":18446744073709551615,"neg":-9223372036854775808,"f":1.5})",
                               "{\"a\":1 // after\n}", "/* before */ [1]", "{\"k\\u0000x\":1}"}) {
        ExpectWrittenAsJsoncpp(szText);
    }
}

// Texts of the grammar's pieces, cut and spliced at random: whatever the
// quick parse takes, jsoncpp reads alike, and what jsoncpp reads the compact
// preset writes as jsoncpp does.
TEST(JsonPlainParseTest, RandomTextsReadAsJsoncppReadsThem)
{
    const std::vector<std::string> pieces = {"{", "}", "[", "]", ",", ":", " ", "\"a\"", "\"\"", "\"b c\"", "\"\x7f\xc3\xa9\"",
                                             "\"\\n\"", "1.25", "/*c*/",
                                             "1", "-1", "0", "12", "true", "false", "null", "\\", "/", ".", "e",
                                             "\"", "x", "\t", "\n", "-", "99999999999999999999"};
    std::mt19937 random(23);
    int nTaken = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string strText;
        const int nPieces = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < nPieces; ++k) strText += pieces[random() % pieces.size()];
        Json::Value js;
        if (merobase::ParsePlainJson(strText.data(), strText.data() + strText.size(), js)) ++nTaken;
        ExpectSameAsJsoncpp(strText, false);
        ExpectWrittenAsJsoncpp(strText);
        if (HasFailure()) return;
    }
    EXPECT_GT(nTaken, 100);  // the texts reach the quick parse's paths, not only its refusals
}

// Through the preset reader: a plain text and one left to jsoncpp give the
// same results as before, and a text nested too deep still fails.
TEST(JsonPlainParseTest, ThePresetsReadPlainAndOtherTextsAlike)
{
    Json::Value js;
    ASSERT_TRUE(merobase::ParseJson(R"({"success":true,"data":{"n":1}})", js, merobase::JsonRead::kStrict));
    EXPECT_EQ(1, js["data"]["n"].asInt());
    EXPECT_TRUE(js["data"]["n"].isInt());
    ASSERT_TRUE(merobase::ParseJson("{\"a\":1} trailing", js, merobase::JsonRead::kLenient));
    EXPECT_EQ(1, js["a"].asInt());
    EXPECT_FALSE(merobase::ParseJson("{\"a\":1} trailing", js, merobase::JsonRead::kStrict));
    EXPECT_FALSE(merobase::ParseJson(std::string(5000, '[') + std::string(5000, ']'), js, merobase::JsonRead::kLenient));
}

}  // namespace
