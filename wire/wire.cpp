// The WebAPI wire format: form encoding and base64 (the sealing of bodies
// is seal.cpp).
#include "wire/wire.h"

#include <string.h>

#include <algorithm>

namespace merowire {

// ---- form encoding -----------------------------------------------------------

namespace {

// Converts name/value pairs to and from percent-encoded form text, and bytes to and from base64 in
// a standard and a URL alphabet. Form encoding goes through one append routine that copies
// unreserved runs and escapes the other bytes; form decoding splits on the separators first and
// percent-decodes the pieces afterwards. Both base64 variants share one encoder and one decoder,
// told apart by alphabet and padding flag. Decoders build their result in a local and swap it out
// only on success, so a false return leaves the caller's output unchanged.
constexpr bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Takes both letter cases, although the encoder writes only upper-case digits; -1 marks a
// character that is no hex digit.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace {

// The unreserved characters, one flag per byte value.
struct UnreservedTable {
    bool rgbl[256] = {};
    constexpr UnreservedTable()
    {
        for (int c = 0; c < 256; ++c) rgbl[c] = IsUnreserved(static_cast<unsigned char>(c));
    }
};
// Computed at compile time, so the encoding loop does one table lookup per byte.
constexpr UnreservedTable RG_UNRESERVED;

// Appends strText percent-encoded: unreserved runs are copied whole.
void AppendUrlEncoded(const std::string &strText, std::string &strOut)
{
    static const char szHex[] = "0123456789ABCDEF";
    const char *p = strText.data();
    const char *pEnd = p + strText.size();
    while (p < pEnd) {
        const char *pRun = p;
        while (p < pEnd && RG_UNRESERVED.rgbl[static_cast<unsigned char>(*p)]) ++p;
        strOut.append(pRun, static_cast<size_t>(p - pRun));
        if (p == pEnd) break;
        // The unsigned type keeps bytes from 0x80 up from becoming negative indexes in the shift
        // below. For example '/' is 0x2F, giving digits 2 and F, so "%2F"; a space becomes "%20",
        // not '+'.
        const unsigned char c = static_cast<unsigned char>(*p++);
        const char szEscape[3] = {'%', szHex[c >> 4], szHex[c & 0x0F]};
        strOut.append(szEscape, sizeof(szEscape));
    }
}

}  // namespace

std::string UrlEncode(const std::string &strText)
{
    std::string strOut;
    // Room for a quarter more is only a guess, as an escape turns one byte into three; the string
    // still grows if needed.
    strOut.reserve(strText.size() + strText.size() / 4);
    AppendUrlEncoded(strText, strOut);
    return strOut;
}

bool UrlDecode(const std::string &strText, std::string &strOut)
{
    std::string strResult;
    strResult.reserve(strText.size());
    for (size_t i = 0; i < strText.size(); ++i) {
        char c = strText[i];
        if (c == '+') {
            strResult += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: "%41" has i + 2 = 2 below size 3 and passes,
            // while "%4" has 2 >= 2 and fails.
            if (i + 2 >= strText.size()) return false;
            int iHigh = HexValue(strText[i + 1]);
            int iLow = HexValue(strText[i + 2]);
            if (iHigh < 0 || iLow < 0) return false;
            strResult += static_cast<char>((iHigh << 4) | iLow);
            // Skips the two digits; the loop's own ++i steps past the '%'.
            i += 2;
        } else {
            strResult += c;
        }
    }
    strOut.swap(strResult);
    return true;
}

void AppendFormField(const std::string &strName, const std::string &strValue, std::string &strForm)
{
    // Text already in strForm counts as earlier fields, so a form can be built up over several
    // calls.
    if (!strForm.empty()) strForm += '&';
    AppendUrlEncoded(strName, strForm);
    strForm += '=';
    AppendUrlEncoded(strValue, strForm);
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>> &fields)
{
    std::string strOut;
    size_t cbGuess = 0;
    // The 2 covers the '=' and the '&' of each field.
    for (const auto &field : fields) cbGuess += field.first.size() + field.second.size() + 2;
    strOut.reserve(cbGuess + cbGuess / 4);
    for (const auto &field : fields) AppendFormField(field.first, field.second, strOut);
    return strOut;
}

bool DecodeForm(const std::string &strBody, std::map<std::string, std::string> &fields)
{
    std::map<std::string, std::string> result;
    size_t iStart = 0;
    // The <= lets the last piece, possibly empty, be handled; iStart then becomes size + 1 and
    // ends the loop. An empty body thus succeeds with no fields.
    while (iStart <= strBody.size()) {
        size_t iEnd = strBody.find('&', iStart);
        if (iEnd == std::string::npos) iEnd = strBody.size();
        std::string strPiece = strBody.substr(iStart, iEnd - iStart);
        // Empty pieces are skipped, so "a=1&&b=2" and a trailing '&' are accepted.
        if (!strPiece.empty()) {
            size_t iEq = strPiece.find('=');
            std::string strName, strValue;
            // Decoding after the split keeps an escaped "%26" or "%3D" as data. Without '=', iEq
            // is npos and substr takes the whole piece as a name with an empty value.
            if (!UrlDecode(strPiece.substr(0, iEq), strName)) return false;
            if (iEq != std::string::npos && !UrlDecode(strPiece.substr(iEq + 1), strValue)) return false;
            if (strName.empty()) return false;
            result[strName] = strValue;
        }
        iStart = iEnd + 1;
    }
    fields.swap(result);
    return true;
}

// ---- base64 --------------------------------------------------------------------

namespace {

const char SZ_STD_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char SZ_URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode64(const std::string &strBytes, const char *szAlphabet, bool blPad)
{
    std::string strOut;
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, exact when
    // padded.
    strOut.reserve((strBytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(strBytes.data());
    for (; i + 3 <= strBytes.size(); i += 3) {
        uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        strOut += szAlphabet[(v >> 18) & 63];
        strOut += szAlphabet[(v >> 12) & 63];
        strOut += szAlphabet[(v >> 6) & 63];
        strOut += szAlphabet[v & 63];
    }
    // One leftover byte needs two characters, two bytes need three; the unused low bits stay zero,
    // as Decode64 demands.
    size_t iRest = strBytes.size() - i;
    if (iRest == 1) {
        uint32_t v = p[i] << 16;
        strOut += szAlphabet[(v >> 18) & 63];
        strOut += szAlphabet[(v >> 12) & 63];
        if (blPad) strOut += "==";
    } else if (iRest == 2) {
        uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        strOut += szAlphabet[(v >> 18) & 63];
        strOut += szAlphabet[(v >> 12) & 63];
        strOut += szAlphabet[(v >> 6) & 63];
        if (blPad) strOut += '=';
    }
    return strOut;
}

int Value64(char c, const char *szAlphabet)
{
    // The length 64 leaves out the terminating zero, so a NUL character in the text is not taken
    // for value 64.
    const char *pHit = static_cast<const char *>(memchr(szAlphabet, c, 64));
    return pHit ? static_cast<int>(pHit - szAlphabet) : -1;
}

// blPadded: the text must be padded to a multiple of 4; otherwise it must not be padded.
bool Decode64(const std::string &strText, const char *szAlphabet, bool blPadded, std::string &strBytes)
{
    std::string strBody = strText;
    if (blPadded) {
        if (strBody.size() % 4 != 0) return false;
        size_t nPad = 0;
        // At most two '=' are removed; a further one stays in the body and fails the alphabet
        // lookup.
        while (nPad < 2 && !strBody.empty() && strBody[strBody.size() - 1] == '=') {
            strBody.pop_back();
            ++nPad;
        }
    }
    // A single character over a multiple of four carries 6 bits, too few for a byte.
    if (strBody.size() % 4 == 1) return false;
    std::string strOut;
    strOut.reserve(strBody.size() / 4 * 3 + 2);
    uint32_t v = 0;
    int nBits = 0;
    for (char c : strBody) {
        int iVal = Value64(c, szAlphabet);
        if (iVal < 0) return false;
        // Old bits shift out of the top harmlessly, since at most 12 low bits are still needed.
        // "QQ==" gives 16, 16: v = 0x410, the byte 0x41 is taken and the 4 bits left are zero;
        // "QR==" leaves 1 and is refused.
        v = (v << 6) | static_cast<uint32_t>(iVal);
        nBits += 6;
        if (nBits >= 8) {
            nBits -= 8;
            strOut += static_cast<char>((v >> nBits) & 0xFF);
        }
    }
    // The bits left over must be zero (one canonical text per byte string).
    if (nBits > 0 && (v & ((1u << nBits) - 1)) != 0) return false;
    strBytes.swap(strOut);
    return true;
}

}  // namespace

std::string Base64Encode(const std::string &strBytes) { return Encode64(strBytes, SZ_STD_ALPHABET, true); }

bool Base64Decode(const std::string &strText, std::string &strBytes)
{
    return Decode64(strText, SZ_STD_ALPHABET, true, strBytes);
}

std::string Base64UrlEncode(const std::string &strBytes) { return Encode64(strBytes, SZ_URL_ALPHABET, false); }

bool Base64UrlDecode(const std::string &strText, std::string &strBytes)
{
    return Decode64(strText, SZ_URL_ALPHABET, false, strBytes);
}

}  // namespace merowire
