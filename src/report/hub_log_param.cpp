// Expanding one log parameter: every reference it holds to a string-table
// entry is replaced by that entry's text in the language's table.
#define HUB_LOG_UNIT "hub_send_log"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>
#include <vector>

#include "host/hub_log.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace {

// Buffers of one reference: its section, key and token, and the value found.
constexpr int CB_REFERENCE = 512;
constexpr int CB_VALUE = 1024;
// Rounds of one expansion loop at most.  Each round expands a token not
// expanded before, so a text needs as many rounds as it holds distinct
// references; this bound is far above what a desktop text holds and only
// ends expansions that would take forever.
constexpr int N_MAX_ROUNDS = 1024;

// Finds the next token of one kind: 0 with the token's text, section and key.
typedef int (*FindToken)(const char *szText, std::string &strToken, char *szSection, char *szKey);

int FindBraceToken(const char *szText, std::string &strToken, char *szSection, char *szKey)
{
    if (CheckSectionKey_tpl1(szText, szSection, szKey, CB_REFERENCE) != 0) {
        return -1;
    }
    // The token as "{%s:%s}" gives it.
    strToken.assign(1, '{').append(szSection).append(1, ':').append(szKey).append(1, '}');
    return 0;
}

int FindTranslationToken(const char *szText, std::string &strToken, char *szSection, char *szKey)
{
    char szToken[CB_REFERENCE];
    if (CheckSectionKey_tpl2(szText, szSection, szKey, szToken, CB_REFERENCE) != 0) {
        return -1;
    }
    strToken = szToken;
    return 0;
}

// Replaces the token in szBuf; false when the text stayed as it was (the
// result would not fit, or the value is the token itself).  A replacement of
// another length always changes the text's length, so only one of the same
// length needs a copy to compare with.
bool Replaced(char *szBuf, int cbBuf, const std::string &strToken, const char *szReplacement)
{
    const size_t cbBefore = strlen(szBuf);
    if (strlen(szReplacement) != strToken.size()) {
        MLIBCStrReplace(szBuf, strToken.c_str(), szReplacement, 0, static_cast<size_t>(cbBuf));
        return strlen(szBuf) != cbBefore;
    }
    if (strToken == szReplacement) {
        return false;
    }
    const std::string strBefore(szBuf, cbBefore);
    MLIBCStrReplace(szBuf, strToken.c_str(), szReplacement, 0, static_cast<size_t>(cbBuf));
    return strBefore != szBuf;
}

// Replaces tokens of one kind in szBuf, one distinct token a round, by the
// value looked up in szTable (or by the key when the lookup fails).  The loop
// also ends when a token it already expanded comes back (a value that leads
// back to its own token would expand for ever) and when a replacement leaves
// the text as it was (the result would not fit, or the value is the token).
void ExpandTokens(FindToken fnFind, const char *szTable, char *szBuf, int cbBuf)
{
    char szSection[CB_REFERENCE];
    char szKey[CB_REFERENCE];
    char szValue[CB_VALUE];
    std::string strToken;
    std::vector<std::string> expanded;
    for (int iRound = 0; iRound < N_MAX_ROUNDS && fnFind(szBuf, strToken, szSection, szKey) == 0; ++iRound) {
        for (const std::string &strDone : expanded) {
            if (strDone == strToken) {
                return;
            }
        }
        expanded.push_back(strToken);
        const char *szReplacement = szKey;
        if (MLIBCFileGetSectionValue(szTable, szSection, szKey, szValue, CB_VALUE) >= 0) {
            szReplacement = szValue;
        }
        if (!Replaced(szBuf, cbBuf, strToken, szReplacement)) {
            return;
        }
    }
}

}  // namespace

// Brace tokens are all expanded before the first translation token, so a
// brace token that a translation's value brings in stays as it is.
void ParamGet(const MLIBSZLIST *pslParams, int iIndex, const char *szTable, char *szBuf, int cbBuf)
{
    HUB_CHECK_ARG(__null != szBuf && 0 < cbBuf, );
    szBuf[0] = '\0';
    HUB_CHECK_ARG(__null != pslParams && __null != szTable, );
    HUB_CHECK_ARG(0 <= iIndex && iIndex < pslParams->nItem, );
    const char *szParam = MLIBCSzListGet(pslParams, iIndex);
    if (szParam == nullptr) {
        HUB_LOG(LOG_ERR, "Failed to get parameter %d " HUB_LASTERR_FMT, iIndex, HUB_LASTERR_ARGS);
        return;
    }
    const size_t cbCopy = strnlen(szParam, static_cast<size_t>(cbBuf) - 1);
    memcpy(szBuf, szParam, cbCopy);
    szBuf[cbCopy] = '\0';

    try {
        ExpandTokens(FindBraceToken, szTable, szBuf, cbBuf);
        ExpandTokens(FindTranslationToken, szTable, szBuf, cbBuf);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Failed to expand parameter %d: %s", iIndex, e.what());
    }
}
