// Finding the references to string-table entries inside a log parameter:
// brace tokens "{section:key}" and translation tokens "_T(section,key)".
#define HUB_LOG_UNIT "hub_send_log"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "host/hub_log.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace {

// Blanks and quotes around the section and key of a translation token.
constexpr const char SZ_TOKEN_STRIP[] = " \t\r\n\"'";
constexpr const char SZ_TOKEN_OPEN[] = "_T(";
constexpr size_t CB_TOKEN_OPEN = sizeof(SZ_TOKEN_OPEN) - 1;
// A log parameter is at most 4096 bytes (ParamGet's buffer).
constexpr size_t CB_INNER_ON_STACK = 4096;

struct FreeText {
    void operator()(char *p) const { free(p); }
};

// szPiece stripped into szOut of cbOut bytes; false when it strips to
// nothing or does not fit.  A piece longer than szOut is stripped into room
// of its own first, as blanks around it may make it fit.
bool TrimmedInto(const char *szPiece, char *szOut, int cbOut)
{
    const size_t cbPiece = strlen(szPiece);
    if (cbPiece < static_cast<size_t>(cbOut)) {
        return MLIBCStrTrim(szPiece, szOut, SZ_TOKEN_STRIP) > 0;
    }
    std::string strTrimmed(cbPiece + 1, '\0');
    const int cchTrimmed = MLIBCStrTrim(szPiece, &strTrimmed[0], SZ_TOKEN_STRIP);
    if (cchTrimmed <= 0) {
        return false;
    }
    if (cchTrimmed >= cbOut) {
        HUB_LOG(LOG_ERR, "Char string length not enough");
        return false;
    }
    memcpy(szOut, strTrimmed.data(), static_cast<size_t>(cchTrimmed) + 1);
    return true;
}

}  // namespace

// The token is the first "{", the first ":" after it and the first "}" after
// that colon; the text is only read, so no copy of it is needed.
int CheckSectionKey_tpl1(const char *szText, char *szSection, char *szKey, int cbSize)
{
    HUB_CHECK_ARG(__null != szText && __null != szSection && __null != szKey && 0 < cbSize, -1);
    const char *pOpen = strchr(szText, '{');
    if (pOpen == nullptr) {
        return -1;
    }
    const char *pColon = strchr(pOpen + 1, ':');
    if (pColon == nullptr) {
        return -1;
    }
    const char *pClose = strchr(pColon + 1, '}');
    if (pClose == nullptr) {
        return -1;
    }
    const size_t cbSection = static_cast<size_t>(pColon - pOpen - 1);
    const size_t cbKey = static_cast<size_t>(pClose - pColon - 1);
    if (cbSection > static_cast<size_t>(cbSize) - 1 || cbKey > static_cast<size_t>(cbSize) - 1) {
        return -1;
    }
    memcpy(szSection, pOpen + 1, cbSection);
    szSection[cbSection] = '\0';
    memcpy(szKey, pColon + 1, cbKey);
    szKey[cbKey] = '\0';
    return 0;
}

// The token is the first "_T(" and the first ")" after it.  Its section is
// the text after "_T(" up to the first "," and its key the text after that
// comma up to the next ")", each stripped; the comma and that ")" may lie
// beyond the token's own ")" ("_T(a) x, y)" names section "a) x", key "y").
int CheckSectionKey_tpl2(const char *szText, char *szSection, char *szKey, char *szToken, int cbSize)
{
    if (szText == nullptr) {
        return -1;
    }
    HUB_CHECK_ARG(__null != szSection && __null != szKey && __null != szToken && 0 < cbSize, -1);
    const char *pOpen = strstr(szText, SZ_TOKEN_OPEN);
    if (pOpen == nullptr) {
        return -1;
    }
    const char *pClose = strchr(pOpen, ')');
    if (pClose == nullptr) {
        return -1;
    }
    const size_t cbToken = static_cast<size_t>(pClose - pOpen + 1);
    if (cbToken >= static_cast<size_t>(cbSize)) {
        HUB_LOG(LOG_ERR, "Char string length not enough");
        return -1;
    }
    memcpy(szToken, pOpen, cbToken);
    szToken[cbToken] = '\0';

    // A private copy of the text after "_T(": on the stack when it fits, as
    // it does for the parameters of a log record.
    const char *pInnerText = pOpen + CB_TOKEN_OPEN;
    const size_t cbInner = strlen(pInnerText);
    char szInner[CB_INNER_ON_STACK];
    std::unique_ptr<char, FreeText> pInnerHeap;
    char *pCursor = szInner;
    if (cbInner < sizeof(szInner)) {
        memcpy(szInner, pInnerText, cbInner + 1);
    } else {
        pInnerHeap.reset(strndup(pInnerText, cbInner));
        if (pInnerHeap == nullptr) {
            return -1;
        }
        pCursor = pInnerHeap.get();
    }
    const char *szSectionPiece = MLIBCStrTokIndex(&pCursor, ",");
    if (szSectionPiece == nullptr || !TrimmedInto(szSectionPiece, szSection, cbSize)) {
        return -1;
    }
    const char *szKeyPiece = MLIBCStrTokIndex(&pCursor, ")");
    if (szKeyPiece == nullptr || !TrimmedInto(szKeyPiece, szKey, cbSize)) {
        return -1;
    }
    return 0;
}
