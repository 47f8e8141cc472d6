// JSON reading and writing presets: every JSON text of the box is read and
// written through one of these, so the differences between texts are chosen
// here and nowhere else.
//
// Reading:
//   kLenient  jsoncpp's defaults: comments allowed, text after the value
//             ignored.  For what the box has always read this way: server
//             answers, handler answers, files the box itself wrote.
//   kStrict   the whole text must be one value (text after it fails).  For
//             what a person or a test types: command-line arguments, hubsim's
//             control requests and the bodies it receives.
// Writing (both keep UTF-8 as it is, never \u escapes):
//   kCompact  one line, no spaces: log lines, request parameters, stored
//             extra information, JSON lines files, answers on the wire.
//   kStyled   one member a line, tab-indented: files people may read
//             (settings, badge state).
//   kStyledForPeople  the same with two spaces: what the CLI prints.
#ifndef MERO_BASE_JSON_PRESET_H
#define MERO_BASE_JSON_PRESET_H

#include <string>

#include <json/json.h>

namespace merobase {

enum class JsonRead { kLenient, kStrict };
enum class JsonWrite { kCompact, kStyled, kStyledForPeople };

// Parses strText into jsValue; true on success, jsValue untouched on failure
// (pErrors, when given, then holds jsoncpp's description).  Never throws: a
// text the reader gives up on by throwing (nested deeper than its limit, no
// memory) fails like any other text that does not parse.  Each thread keeps
// one reader per preset, as building a reader costs more than a typical parse.
bool ParseJson(const std::string &strText, Json::Value &jsValue, JsonRead preset, std::string *pErrors = nullptr);
bool ParseJson(const char *pBegin, const char *pEnd, Json::Value &jsValue, JsonRead preset,
               std::string *pErrors = nullptr);

// Reads of a value from outside (an answer, a stored file) that never throw,
// whatever its type; jsoncpp's own accessors throw on a value of another kind.
//
// The member szName of an object; a null value when jsValue is no object or
// has no such member.
const Json::Value &JsonMember(const Json::Value &jsValue, const char *szName);
// The value read as a bool where jsoncpp converts it (null, a flag, a
// number); false for a text, an array or an object.
bool JsonTrue(const Json::Value &jsValue);
// The value read as an int where jsoncpp converts it (null, a flag, a number
// within int's range, a fraction cut); iOther for anything else.
int JsonInt(const Json::Value &jsValue, int iOther);

// The value's JSON text in the preset's layout (no newline at the end).
std::string WriteJson(const Json::Value &jsValue, JsonWrite preset);

// Writes the value's text in the preset's layout to a stream (for writers
// that reuse one stream writer per thread).
void WriteJson(const Json::Value &jsValue, JsonWrite preset, std::ostream &out);

}  // namespace merobase

#endif
