/*
 * Makes server text fit for a log line in two passes: the token is masked in the raw text, then
 * the result is escaped byte by byte up to the size cap. Masking comes first because escaping or
 * cutting could alter a token so that it no longer matches.
 */
#include "util/log_text.h"

#include "base/log_line.h"
#include "base/utf8_cut.h"

namespace hublog {

namespace {

void ReplaceAll(std::string &strText, const std::string &strFrom, const std::string &strTo)
{
    if (strFrom.empty()) {
        return;
    }
    // The search resumes behind the inserted text: replacing "*" by "***" from pos again would
    // find the mask itself and not end.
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
            // "a+b" becomes "a%2Bb"; c is unsigned, so byte 0xC3 indexes the table with 12 and 3.
            strOut += '%';
            strOut += SZ_HEX[c >> 4];
            strOut += SZ_HEX[c & 0x0F];
        }
    }
    return strOut;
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
        const std::string strPiece = merobase::EscapedForLog(std::string_view(&strMasked[i], 1));
        // Tested before appending, so an escape such as "\n" is kept whole or left out.
        if (strOut.size() + strPiece.size() > CB_SERVER_TEXT_MAX) {
            break;
        }
        strOut += strPiece;
    }
    if (i == strMasked.size()) {
        return strOut;
    }
    // Never end inside a UTF-8 character: an incomplete last one is dropped.
    strOut.resize(merobase::Utf8CompleteLength(strOut.data(), strOut.size()));
    return strOut + "...[cut, " + std::to_string(strText.size()) + " bytes in all]";
}

}  // namespace hublog
