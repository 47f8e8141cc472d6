// The text form of key="value" lines.
#include "core_kvtext.h"

#include <string.h>

namespace merohost {
namespace {

// Line feed is not counted, as the text is cut at it before a line gets here; '\r' is, so an
// unquoted value in a file with CRLF endings loses it.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// Every copy of a repeated key is kept, in file order. After a failed read pairs is empty yet
// *pblAllParsed is true, so look at the result first. A line of white space alone is not empty and
// counts as not parsed.
merobase::ReadResult KvReadPairs(const std::string &strPath, size_t cbMax,
                                 std::vector<std::pair<std::string, std::string>> &pairs, bool *pblAllParsed)
{
    pairs.clear();
    bool blAll = true;
    std::string strText;
    const merobase::ReadResult result = merobase::ReadWholeFile(strPath, cbMax, strText);
    if (result == merobase::ReadResult::kOk) {
        size_t iStart = 0;
        while (iStart < strText.size()) {
            size_t iEnd = strText.find('\n', iStart);
            if (iEnd == std::string::npos) iEnd = strText.size();
            if (iEnd > iStart) {
                std::string strKey, strValue;
                if (KvParseLine(strText.substr(iStart, iEnd - iStart), &strKey, &strValue)) {
                    pairs.emplace_back(std::move(strKey), std::move(strValue));
                } else {
                    blAll = false;
                }
            }
            iStart = iEnd + 1;
        }
    }
    if (pblAllParsed != nullptr) *pblAllParsed = blAll;
    return result;
}

// KvFormatLine writes keys without escapes, so a key accepted here must come back unchanged from
// KvSplitLine.
bool KvKeyValid(const char *szKey)
{
    if (szKey == nullptr || szKey[0] == '\0') {
        return false;
    }
    for (const char *p = szKey; *p != '\0'; ++p) {
        if (*p == '=' || *p == '"' || *p == '\\' || *p == '\n' || IsBlank(*p)) {
            return false;
        }
    }
    return true;
}

// The first '=' ends the key, so a=b=c gives key a and value b=c. The views point into line's own
// text and last only as long as it does; the outputs are set only on success. Text after the
// closing quote is ignored.
bool KvSplitLine(std::string_view line, std::string_view *pKey, std::string_view *pRaw, bool *pblQuoted)
{
    const size_t iEq = line.find('=');
    if (iEq == std::string_view::npos) {
        return false;
    }
    size_t iKeyStart = 0;
    while (iKeyStart < iEq && IsBlank(line[iKeyStart])) {
        ++iKeyStart;
    }
    size_t iKeyEnd = iEq;
    while (iKeyEnd > iKeyStart && IsBlank(line[iKeyEnd - 1])) {
        --iKeyEnd;
    }
    const std::string_view key = line.substr(iKeyStart, iKeyEnd - iKeyStart);
    if (key.empty()) {
        return false;
    }
    for (char c : key) {
        if (c == '=' || c == '"' || c == '\\' || c == '\n' || c == '\0' || IsBlank(c)) {
            return false;
        }
    }
    size_t i = iEq + 1;
    while (i < line.size() && IsBlank(line[i])) {
        ++i;
    }
    if (i < line.size() && line[i] == '"') {
        const size_t iOpen = ++i;
        for (; i < line.size(); ++i) {
            if (line[i] == '"') {
                *pKey = key;
                *pRaw = line.substr(iOpen, i - iOpen);
                *pblQuoted = true;
                return true;
            }
            if (line[i] == '\\' && i + 1 < line.size()) {
                // Stepping over the escaped character keeps \" from ending the value: "x\"y" gives
                // the raw text x\"y.
                ++i;  // \\ \" and any other escaped character
            }
        }
        return false;  // a cut line is no pair
    }
    size_t iEnd = line.size();
    while (iEnd > i && IsBlank(line[iEnd - 1])) {
        --iEnd;
    }
    *pKey = key;
    *pRaw = line.substr(i, iEnd - i);
    *pblQuoted = false;
    return true;
}

// Each character written uses up one or two read, so cbOut never passes i and working in place is
// possible: the four characters a\nb become three. A lone backslash at the end is kept.
size_t KvUnescape(std::string_view raw, char *pOut)
{
    size_t cbOut = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\' && i + 1 < raw.size()) {
            const char e = raw[++i];
            c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        pOut[cbOut++] = c;
    }
    return cbOut;
}

bool KvParseLine(const std::string &strLine, std::string *pKey, std::string *pValue)
{
    std::string_view key, raw;
    bool blQuoted = false;
    if (!KvSplitLine(strLine, &key, &raw, &blQuoted)) {
        return false;
    }
    std::string strValue(raw);
    if (blQuoted) {
        strValue.resize(KvUnescape(raw, &strValue[0]));
    }
    pKey->assign(key);
    *pValue = std::move(strValue);
    return true;
}

// A line break in the value has to be escaped, or the readers would cut the pair in two there.
std::string KvFormatLine(const std::string &strKey, const std::string &strValue)
{
    std::string strLine = strKey;
    strLine += "=\"";
    for (char c : strValue) {
        switch (c) {
        case '\\': strLine += "\\\\"; break;
        case '"': strLine += "\\\""; break;
        case '\n': strLine += "\\n"; break;
        case '\r': strLine += "\\r"; break;
        case '\t': strLine += "\\t"; break;
        default: strLine += c; break;
        }
    }
    strLine += '"';
    return strLine;
}

// cbBuf must be at least 1, as the subtraction is unsigned. "hello" into 4 bytes gives "hel" and
// returns 4, the same as an exact fit; an empty value returns 1, which MLIBCFileGetKeyValue's
// callers can tell from its 0 for a missing key.
int KvCopyOut(std::string_view value, char *szBuf, int cbBuf)
{
    size_t cbCopy = value.size();
    if (cbCopy > static_cast<size_t>(cbBuf) - 1) {
        cbCopy = static_cast<size_t>(cbBuf) - 1;
    }
    memcpy(szBuf, value.data(), cbCopy);
    szBuf[cbCopy] = '\0';
    return static_cast<int>(cbCopy) + 1;
}

}  // namespace merohost
