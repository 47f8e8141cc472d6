// JSON helpers shared by the library's units, on top of jsoncpp.
#ifndef MEROHUB_UTIL_JSON_TEXT_H
#define MEROHUB_UTIL_JSON_TEXT_H

#include <string>

#include <json/json.h>

namespace hubjson {

// The value's JSON text on one line, object members sorted by name
// ({"a":1,"b":"x"}); used in log lines and stored texts.
std::string ToString(const Json::Value &jsValue);
// Parses text into jsValue (comments accepted); true on success, jsValue
// untouched on failure.
bool FromString(const std::string &strText, Json::Value &jsValue);
// Loads a file's JSON into jsValue; false when it cannot be read or parsed.
bool FromFile(const std::string &strPath, Json::Value &jsValue);
// Writes the value's JSON text to the file, replacing it whole (temporary
// file beside it, fsync, rename); true on success.
bool ToFile(const Json::Value &jsValue, const std::string &strPath);

}  // namespace hubjson

#endif
