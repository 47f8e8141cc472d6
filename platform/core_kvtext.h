// Inside the core library: the text form of key="value" lines, shared by the
// key-value files and the sectioned files.
#ifndef MERO_PLATFORM_CORE_KVTEXT_H
#define MERO_PLATFORM_CORE_KVTEXT_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_read.h"

#include "host/mlibc.h"

namespace merohost {

// True when szKey may be stored: not empty, no '=', quote, backslash, white
// space or line break.
bool KvKeyValid(const char *szKey);

// Splits one line (without its line break) into key and value: key="value"
// with the escapes \\ \" \n \r \t inside the quotes, or key=value (value up to
// the end of the line, trailing white space dropped).  White space around
// the key and before the value is skipped.  False for any other line.
bool KvParseLine(const std::string &strLine, std::string *pKey, std::string *pValue);

// The parts of one line as KvParseLine reads it, without copying: the key,
// and the value as written (between the quotes, escapes still in it, when
// *pblQuoted; otherwise up to the end, trailing white space dropped).
bool KvSplitLine(std::string_view line, std::string_view *pKey, std::string_view *pRaw, bool *pblQuoted);
// Writes the quoted value raw without its escapes to pOut, which may be
// raw.data() itself (the text only gets shorter); the length written.
size_t KvUnescape(std::string_view raw, char *pOut);

// key="value" with the value escaped (no line break added).
std::string KvFormatLine(const std::string &strKey, const std::string &strValue);

// Copies strValue into the caller's buffer, cut to fit; the copied length + 1.
int KvCopyOut(std::string_view value, char *szBuf, int cbBuf);

// The pairs of a small settings or state file of key="value" lines, in
// order; empty lines are skipped.  *pblAllParsed is false when some other
// line did not parse (it is left out).  The read's result.
merobase::ReadResult KvReadPairs(const std::string &strPath, size_t cbMax,
                                 std::vector<std::pair<std::string, std::string>> &pairs, bool *pblAllParsed);

// Adds a pair to a hash without counting a use of the exported call.
int HashSet(MLIBSZHASH **ppHash, const char *szKey, const char *szValue);
// Adds a key the caller knows is not in the hash yet, at its end, without
// looking for it (a file's pairs are added in one pass so).
int HashAdd(MLIBSZHASH **ppHash, const char *szKey, const char *szValue);

}  // namespace merohost

#endif
