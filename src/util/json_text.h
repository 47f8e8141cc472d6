// JSON helpers shared by the library's units, on top of jsoncpp.
#ifndef MEROHUB_UTIL_JSON_TEXT_H
#define MEROHUB_UTIL_JSON_TEXT_H

#include <stddef.h>

#include <string>

#include <json/json.h>

namespace hubjson {

// The value's JSON text on one line, object members sorted by name
// ({"a":1,"b":"x"}); used in log lines and stored texts.
std::string ToString(const Json::Value &jsValue);
// Parses text into jsValue (comments accepted); true on success, jsValue
// untouched on failure.  Never throws: text nested too deep fails like any
// other text that does not parse.
bool FromString(const std::string &strText, Json::Value &jsValue);
// The largest file FromFile loads (far above any real connection list).
constexpr size_t CB_FROM_FILE_MAX = 1024 * 1024;
// Loads a file's JSON into jsValue; false when it cannot be read or parsed
// (nesting too deep included), or when it is not a regular file or larger
// than CB_FROM_FILE_MAX.
bool FromFile(const std::string &strPath, Json::Value &jsValue);
// Writes the value's JSON text to the file, replacing it whole (temporary
// file beside it, fsync, rename); true on success.
bool ToFile(const Json::Value &jsValue, const std::string &strPath);

}  // namespace hubjson

#endif
