// Server text in the box's log lines.  What a server answers is outside
// input: it may quote the box's own access token back, hold line breaks that
// would forge further log lines, or be far longer than a syslog line can be.
#ifndef MEROHUB_UTIL_LOG_TEXT_H
#define MEROHUB_UTIL_LOG_TEXT_H

#include <stddef.h>

#include <string>

namespace hublog {

// The longest server text a log line carries (after escaping), so that the
// whole line stays well below the 8 KiB a syslog daemon keeps of a line.
constexpr size_t CB_SERVER_TEXT_MAX = 2048;
// Stands for the box's access token wherever it appears.
constexpr const char *SZ_TOKEN_MASK = "***";

// strText made fit for one log line: every occurrence of strToken (as it is
// and URL-encoded) replaced by SZ_TOKEN_MASK, line breaks, tabs and other
// control characters escaped ("\n", "\r", "\t", "\xHH"), and anything past
// CB_SERVER_TEXT_MAX bytes cut off (never inside a character) with the mark
// "...[cut, N bytes in all]".  An empty token masks nothing.
std::string ServerText(const std::string &strText, const std::string &strToken);

}  // namespace hublog

#endif
