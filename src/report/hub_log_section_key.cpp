// Finding the references to string-table entries inside a log parameter:
// brace tokens "{section:key}" and translation tokens "_T(section,key)".
#define HUB_LOG_UNIT "hub_send_log"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "host/hub_log.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace {

// Blanks and quotes around the section and key of a translation token.
constexpr const char SZ_TOKEN_STRIP[] = " \t\r\n\"'";
constexpr const char SZ_TOKEN_OPEN[] = "_T(";
constexpr size_t CB_TOKEN_OPEN = sizeof(SZ_TOKEN_OPEN) - 1;
constexpr size_t CB_INNER_ON_STACK = 512;

struct FreeText {
    void operator()(char *p) const { free(p); }
};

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

// Section and key are taken from inside the token only: a comma after its
// closing parenthesis belongs to the text around it, not to the token.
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

    // A private copy of what lies between "_T(" and ")": on the stack when
    // it fits, as it does for the tokens of the desktop's texts.
    const char *pInnerText = pOpen + CB_TOKEN_OPEN;
    const size_t cbInner = cbToken - CB_TOKEN_OPEN - 1;
    char szInner[CB_INNER_ON_STACK];
    std::unique_ptr<char, FreeText> pInnerHeap;
    char *pCursor = szInner;
    if (cbInner < sizeof(szInner)) {
        memcpy(szInner, pInnerText, cbInner);
        szInner[cbInner] = '\0';
    } else {
        pInnerHeap.reset(strndup(pInnerText, cbInner));
        if (pInnerHeap == nullptr) {
            return -1;
        }
        pCursor = pInnerHeap.get();
    }
    const char *szSectionPiece = MLIBCStrTokIndex(&pCursor, ",");
    if (szSectionPiece == nullptr || MLIBCStrTrim(szSectionPiece, szSection, SZ_TOKEN_STRIP) <= 0) {
        return -1;
    }
    const char *szKeyPiece = MLIBCStrTokIndex(&pCursor, ")");
    if (szKeyPiece == nullptr || MLIBCStrTrim(szKeyPiece, szKey, SZ_TOKEN_STRIP) <= 0) {
        return -1;
    }
    return 0;
}
