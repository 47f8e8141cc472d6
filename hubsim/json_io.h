// JSON text in and out for hubsim (compact, UTF-8 kept as it is).
#ifndef HUBSIM_JSON_IO_H
#define HUBSIM_JSON_IO_H

#include <string>

#include <json/json.h>

namespace hubsim {

// Compact JSON text of the value.
std::string JsonText(const Json::Value &jsValue);
// Parses a whole text; false when it is not JSON.
bool ParseJson(const std::string &strText, Json::Value &jsValue);
// Writes strText to strPath through a temporary file and a rename.
bool WriteFileAtomically(const std::string &strPath, const std::string &strText, std::string &strError);

}  // namespace hubsim

#endif
