#include "util/log_text.h"

#include <stdio.h>

namespace hublog {

namespace {

void ReplaceAll(std::string &strText, const std::string &strFrom, const std::string &strTo)
{
    if (strFrom.empty()) {
        return;
    }
    for (size_t pos = strText.find(strFrom); pos != std::string::npos;
         pos = strText.find(strFrom, pos + strTo.size())) {
        strText.replace(pos, strFrom.size(), strTo);
    }
}

// The token as a form field carries it (the request a server may echo).
std::string UrlEncoded(const std::string &strText)
{
    static const char SZ_HEX[] = "0123456789ABCDEF";
    std::string strOut;
    for (unsigned char c : strText) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            strOut += static_cast<char>(c);
        } else {
            strOut += '%';
            strOut += SZ_HEX[c >> 4];
            strOut += SZ_HEX[c & 0x0F];
        }
    }
    return strOut;
}

std::string Escaped(unsigned char c)
{
    switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    if (c < 0x20 || c == 0x7F) {
        char szBuf[8];
        snprintf(szBuf, sizeof(szBuf), "\\x%02X", c);
        return szBuf;
    }
    return std::string(1, static_cast<char>(c));
}

}  // namespace

std::string ServerText(const std::string &strText, const std::string &strToken)
{
    std::string strMasked = strText;
    ReplaceAll(strMasked, strToken, SZ_TOKEN_MASK);
    ReplaceAll(strMasked, UrlEncoded(strToken), SZ_TOKEN_MASK);

    std::string strOut;
    size_t i = 0;
    for (; i < strMasked.size(); ++i) {
        const std::string strPiece = Escaped(static_cast<unsigned char>(strMasked[i]));
        if (strOut.size() + strPiece.size() > CB_SERVER_TEXT_MAX) {
            break;
        }
        strOut += strPiece;
    }
    if (i == strMasked.size()) {
        return strOut;
    }
    // Never end inside a UTF-8 character: an incomplete last one is dropped.
    size_t cbLead = strOut.size();
    while (cbLead > 0 && strOut.size() - cbLead < 3 && (static_cast<unsigned char>(strOut[cbLead - 1]) & 0xC0) == 0x80) {
        --cbLead;
    }
    if (cbLead > 0) {
        const unsigned char cLead = static_cast<unsigned char>(strOut[cbLead - 1]);
        const size_t cbChar = (cLead & 0xE0) == 0xC0 ? 2 : (cLead & 0xF0) == 0xE0 ? 3 : (cLead & 0xF8) == 0xF0 ? 4 : 1;
        if (cbChar > 1 && strOut.size() - (cbLead - 1) < cbChar) {
            strOut.resize(cbLead - 1);
        }
    }
    return strOut + "...[cut, " + std::to_string(strText.size()) + " bytes in all]";
}

}  // namespace hublog
