// The web desktop's string parser: desktop texts carry HTML character
// references ("&amp;", "&quot;", "&#8364;", ...) because the desktop shows
// them in a browser; the parser turns them into the plain UTF-8 text they
// stand for.  One pass: "&amp;lt;" becomes "&lt;", not "<".  A reference
// that is unknown, unterminated, or names no valid character (zero, a
// surrogate, beyond U+10FFFF) stays as written.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fault.h"
#include "host/mero_pane.h"

namespace {

struct NamedReference {
    const char *szName;  // between '&' and ';'
    const char *szText;  // UTF-8
};

constexpr NamedReference RG_NAMED_REFERENCES[] = {
    {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"},
};

// A numeric reference's digits at most ("&#1114111;", "&#x10FFFF;").
constexpr size_t CB_MAX_DIGITS = 8;

void AppendUtf8(uint32_t cp, std::string &strOut)
{
    if (cp < 0x80) {
        strOut += static_cast<char>(cp);
    } else if (cp < 0x800) {
        strOut += static_cast<char>(0xC0 | (cp >> 6));
        strOut += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        strOut += static_cast<char>(0xE0 | (cp >> 12));
        strOut += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        strOut += static_cast<char>(0xF0 | (cp >> 18));
        strOut += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        strOut += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int DigitValue(char c, int iBase)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (iBase == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (iBase == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The reference starting at strText[i] ('&'): true with its text appended
// and its length in cbUsed.
bool ResolveReference(const std::string &strText, size_t i, std::string &strOut, size_t &cbUsed)
{
    // Only a short stretch is searched: the longest reference is "&#x" and its digits.
    const size_t cbLook = std::min(strText.size() - i - 1, CB_MAX_DIGITS + 3);
    const void *pSemi = memchr(strText.data() + i + 1, ';', cbLook);
    if (pSemi == nullptr) {
        return false;
    }
    const size_t iSemi = static_cast<size_t>(static_cast<const char *>(pSemi) - strText.data());
    if (iSemi == i + 1) {
        return false;
    }
    const std::string_view strName(strText.data() + i + 1, iSemi - i - 1);
    cbUsed = iSemi - i + 1;
    if (strName[0] != '#') {
        for (const NamedReference &ref : RG_NAMED_REFERENCES) {
            if (strName == ref.szName) {
                strOut += ref.szText;
                return true;
            }
        }
        return false;
    }
    int iBase = 10;
    size_t iDigit = 1;
    if (strName.size() > 1 && (strName[1] == 'x' || strName[1] == 'X')) {
        iBase = 16;
        iDigit = 2;
    }
    if (iDigit >= strName.size() || strName.size() - iDigit > CB_MAX_DIGITS) {
        return false;
    }
    uint32_t cp = 0;
    for (; iDigit < strName.size(); ++iDigit) {
        const int iValue = DigitValue(strName[iDigit], iBase);
        if (iValue < 0) {
            return false;
        }
        cp = cp * static_cast<uint32_t>(iBase) + static_cast<uint32_t>(iValue);
        if (cp > 0x10FFFF) {
            return false;
        }
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    AppendUtf8(cp, strOut);
    return true;
}

}  // namespace

namespace MERO {
namespace PANE {

std::string StringParser::ReplaceStringText(const std::string &strText)
{
    if (merohost::FaultHit("MERO::PANE::StringParser::ReplaceStringText")) {
        throw std::runtime_error("MERO::PANE::StringParser::ReplaceStringText failed (injected)");
    }
    std::string strOut;
    strOut.reserve(strText.size());
    size_t i = 0;
    while (i < strText.size()) {
        const size_t iAmp = strText.find('&', i);
        if (iAmp == std::string::npos) {
            strOut.append(strText, i, std::string::npos);
            break;
        }
        strOut.append(strText, i, iAmp - i);
        size_t cbUsed = 0;
        if (ResolveReference(strText, iAmp, strOut, cbUsed)) {
            i = iAmp + cbUsed;
        } else {
            strOut += '&';
            i = iAmp + 1;
        }
    }
    return strOut;
}

}  // namespace PANE
}  // namespace MERO
