// A quick parse of the plain JSON texts the box reads most (server answers,
// stored records): objects, arrays, strings without escapes, integers, true,
// false and null, with no comment and nothing after the value.  It gives the
// value jsoncpp's reader gives for the same text, or declines, and the
// caller then hands the text to jsoncpp (json_preset.h): every text it does
// not take (escapes, fractions, exponents, comments, control characters,
// deep nesting, anything malformed) is left to jsoncpp, whose result and
// error are then the answer.
#ifndef MERO_BASE_JSON_PLAIN_PARSE_H
#define MERO_BASE_JSON_PLAIN_PARSE_H

#include <json/json.h>

namespace merobase {

// True with jsValue set when the text is plain JSON as above; false (jsValue
// then in no defined state) when it declines.
bool ParsePlainJson(const char *pBegin, const char *pEnd, Json::Value &jsValue);

}  // namespace merobase

#endif
