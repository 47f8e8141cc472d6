/*
 * Makes log text of bounded length: the va_list FormatLogText formats and cuts in the caller's
 * buffer, and the std::string version and LogLine run through it with a buffer on the stack.
 * EscapedForLog stands apart and works on a piece of text, without a length limit.
 */
#include "base/log_line.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "base/utf8_cut.h"

namespace merobase {

size_t FormatLogText(char *szLine, const char *szFormat, va_list args)
{
    const int iErrno = errno;
    // The result is the length the whole text needs, even when less was stored, so it both reveals
    // a cut and supplies the mark's byte count.
    const int cbAll = vsnprintf(szLine, CB_LOG_TEXT_MAX + 1, szFormat, args);
    errno = iErrno;
    if (cbAll < 0) {
        static const char SZ_UNFORMATTED[] = "(a log line that could not be formatted)";
        memcpy(szLine, SZ_UNFORMATTED, sizeof(SZ_UNFORMATTED));
        return sizeof(SZ_UNFORMATTED) - 1;
    }
    if (static_cast<size_t>(cbAll) <= CB_LOG_TEXT_MAX) {
        return static_cast<size_t>(cbAll);
    }
    // The buffer holds the text's first CB_LOG_TEXT_MAX bytes: enough to cut
    // it anywhere before them.
    char szMark[64];
    // For 10000 bytes the mark takes 28, which leaves at most 7908 bytes of text before it.
    const int cbMark = snprintf(szMark, sizeof(szMark), "...[cut, %d bytes in all]", cbAll);
    const size_t cbKeep = Utf8CutLength(szLine, static_cast<size_t>(cbAll), CB_LOG_TEXT_MAX - cbMark);
    memcpy(szLine + cbKeep, szMark, static_cast<size_t>(cbMark) + 1);
    return cbKeep + static_cast<size_t>(cbMark);
}

std::string FormatLogText(const char *szFormat, ...)
{
    char szLine[CB_LOG_TEXT_MAX + 1];
    va_list args;
    va_start(args, szFormat);
    const size_t cbLine = FormatLogText(szLine, szFormat, args);
    va_end(args);
    return std::string(szLine, cbLine);
}

void LogLine(int iPriority, const char *szFormat, ...)
{
    const int iErrno = errno;
    char szLine[CB_LOG_TEXT_MAX + 1];
    va_list args;
    va_start(args, szFormat);
    FormatLogText(szLine, szFormat, args);
    va_end(args);
    // Goes through "%s" so that a percent sign in the finished text is not taken as a format
    // again.
    syslog(iPriority, "%s", szLine);
    errno = iErrno;
}

std::string EscapedForLog(std::string_view text)
{
    std::string strOut;
    strOut.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that bytes of UTF-8 characters (0x80 and up) do not compare as below 0x20
        // and get escaped.
        const unsigned char uc = static_cast<unsigned char>(c);
        switch (uc) {
        case '\n': strOut += "\\n"; continue;
        case '\r': strOut += "\\r"; continue;
        case '\t': strOut += "\\t"; continue;
        default: break;
        }
        if (uc < 0x20 || uc == 0x7F) {
            char szHex[8];
            snprintf(szHex, sizeof(szHex), "\\x%02X", uc);
            strOut += szHex;
        } else {
            strOut += c;
        }
    }
    return strOut;
}

}  // namespace merobase
