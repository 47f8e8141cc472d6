// One syslog line of the library, the platform, hubsim or a tool.  A line is
// never longer than a syslog daemon keeps (a datagram of several hundred KiB
// is not delivered at all): a longer one is cut, on a UTF-8 character
// boundary, and ends with a visible mark "...[cut, N bytes in all]".
#ifndef MERO_BASE_LOG_LINE_H
#define MERO_BASE_LOG_LINE_H

#include <stdarg.h>
#include <stddef.h>

#include <string>
#include <string_view>

namespace merobase {

// The most bytes of a line's text, the mark included: with the priority,
// time stamp and program name that syslog puts in front, the line stays
// within the 8 KiB a syslog daemon keeps of a line.
constexpr size_t CB_LOG_TEXT_MAX = 7936;

// printf into szLine (CB_LOG_TEXT_MAX + 1 bytes) as LogLine logs it, cut with
// the mark when longer; its length.  errno is kept, so "%m" names the error
// of the caller.  Needs no memory of its own.
size_t FormatLogText(char *szLine, const char *szFormat, va_list args) __attribute__((format(printf, 2, 0)));

// The same as a std::string, for a line kept to be logged later.
std::string FormatLogText(const char *szFormat, ...) __attribute__((format(printf, 1, 2)));

// Logs the printf text at iPriority, cut to CB_LOG_TEXT_MAX; errno is kept.
void LogLine(int iPriority, const char *szFormat, ...) __attribute__((format(printf, 2, 3)));

// Text made fit to stand inside one log line: line breaks, tabs and other
// control characters escaped ("\n", "\r", "\t", "\xHH"), so that a name
// holding them cannot begin a line of its own.
std::string EscapedForLog(std::string_view text);

}  // namespace merobase

#endif
