// The text form of key="value" lines.
#include "core_kvtext.h"

#include <string.h>

namespace merohost {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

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

bool KvParseLine(const std::string &strLine, std::string *pKey, std::string *pValue)
{
    size_t iEq = strLine.find('=');
    if (iEq == std::string::npos) {
        return false;
    }
    size_t iKeyStart = 0;
    while (iKeyStart < iEq && IsBlank(strLine[iKeyStart])) {
        ++iKeyStart;
    }
    size_t iKeyEnd = iEq;
    while (iKeyEnd > iKeyStart && IsBlank(strLine[iKeyEnd - 1])) {
        --iKeyEnd;
    }
    std::string strKey = strLine.substr(iKeyStart, iKeyEnd - iKeyStart);
    if (!KvKeyValid(strKey.c_str())) {
        return false;
    }
    size_t i = iEq + 1;
    while (i < strLine.size() && IsBlank(strLine[i])) {
        ++i;
    }
    std::string strValue;
    if (i < strLine.size() && strLine[i] == '"') {
        bool blClosed = false;
        for (++i; i < strLine.size(); ++i) {
            char c = strLine[i];
            if (c == '"') {
                blClosed = true;
                break;
            }
            if (c == '\\' && i + 1 < strLine.size()) {
                char e = strLine[++i];
                switch (e) {
                case 'n': strValue += '\n'; break;
                case 'r': strValue += '\r'; break;
                case 't': strValue += '\t'; break;
                default: strValue += e; break;  // \\ \" and any other escaped character
                }
                continue;
            }
            strValue += c;
        }
        if (!blClosed) {
            return false;  // a cut line is no pair
        }
    } else {
        size_t iEnd = strLine.size();
        while (iEnd > i && IsBlank(strLine[iEnd - 1])) {
            --iEnd;
        }
        strValue = strLine.substr(i, iEnd - i);
    }
    *pKey = strKey;
    *pValue = strValue;
    return true;
}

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

int KvCopyOut(const std::string &strValue, char *szBuf, int cbBuf)
{
    size_t cbCopy = strValue.size();
    if (cbCopy > static_cast<size_t>(cbBuf) - 1) {
        cbCopy = static_cast<size_t>(cbBuf) - 1;
    }
    memcpy(szBuf, strValue.data(), cbCopy);
    szBuf[cbCopy] = '\0';
    return static_cast<int>(cbCopy) + 1;
}

}  // namespace merohost
