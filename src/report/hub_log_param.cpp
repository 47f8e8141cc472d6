// Expanding one log parameter: every reference it holds to a string-table
// entry is replaced by that entry's text in the language's table.
#define HUB_LOG_UNIT "hub_send_log"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>

#include "base/utf8_cut.h"
#include "host/hub_log.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace {

// Buffers of one reference: its section, key and token, and the value found.
constexpr int CB_REFERENCE = 512;
constexpr int CB_VALUE = 1024;
// Replacements one expansion loop makes at most.  An expansion that ends by
// itself makes one for each reference it meets, far fewer than this for any
// desktop text; only one that never ends (two entries that lead to each
// other) reaches it.
constexpr int N_MAX_REPLACEMENTS = 1024;

// A token's text at most: a brace token's section and key of up to
// CB_REFERENCE - 1 characters each, its three marks and the NUL.
constexpr size_t CB_TOKEN = 2 * CB_REFERENCE + 2;

// Finds the next token of one kind: 0 with the token's text (its length in
// cbToken), section and key.
typedef int (*FindToken)(const char *szText, char *szToken, size_t &cbToken, char *szSection, char *szKey);

int FindBraceToken(const char *szText, char *szToken, size_t &cbToken, char *szSection, char *szKey)
{
    if (CheckSectionKey_tpl1(szText, szSection, szKey, CB_REFERENCE) != 0) {
        return -1;
    }
    // The token as "{%s:%s}" gives it.
    const size_t cbSection = strlen(szSection);
    const size_t cbKey = strlen(szKey);
    char *p = szToken;
    *p++ = '{';
    memcpy(p, szSection, cbSection);
    p += cbSection;
    *p++ = ':';
    memcpy(p, szKey, cbKey);
    p += cbKey;
    *p++ = '}';
    *p = '\0';
    cbToken = static_cast<size_t>(p - szToken);
    return 0;
}

int FindTranslationToken(const char *szText, char *szToken, size_t &cbToken, char *szSection, char *szKey)
{
    if (CheckSectionKey_tpl2(szText, szSection, szKey, szToken, CB_REFERENCE) != 0) {
        return -1;
    }
    cbToken = strlen(szToken);
    return 0;
}

// Replaces the token in szBuf; false when the text stayed as it was (the
// result would not fit, or the value is the token itself).  A replacement of
// another length always changes the text's length, so only one of the same
// length needs a copy to compare with.
bool Replaced(char *szBuf, int cbBuf, const char *szToken, size_t cbToken, const char *szReplacement)
{
    const size_t cbBefore = strlen(szBuf);
    if (strlen(szReplacement) != cbToken) {
        MLIBCStrReplace(szBuf, szToken, szReplacement, 0, static_cast<size_t>(cbBuf));
        return strlen(szBuf) != cbBefore;
    }
    if (memcmp(szToken, szReplacement, cbToken) == 0) {
        return false;
    }
    const std::string strBefore(szBuf, cbBefore);
    MLIBCStrReplace(szBuf, szToken, szReplacement, 0, static_cast<size_t>(cbBuf));
    return strBefore != szBuf;
}

// Replaces tokens of one kind in szBuf, the first one found each round, by
// the value looked up in szTable (or by the key when the lookup fails), until
// none is left.  A token a value brings in is expanded too, also one that was
// expanded before.  The loop ends early only where it would never end by
// itself: when a replacement leaves the text as it was (the result would not
// fit, or the value is the token), and after N_MAX_REPLACEMENTS.
void ExpandTokens(FindToken fnFind, const char *szTable, char *szBuf, int cbBuf)
{
    char szSection[CB_REFERENCE];
    char szKey[CB_REFERENCE];
    char szValue[CB_VALUE];
    char szToken[CB_TOKEN];
    size_t cbToken = 0;
    for (int iRound = 0; iRound < N_MAX_REPLACEMENTS && fnFind(szBuf, szToken, cbToken, szSection, szKey) == 0;
         ++iRound) {
        const char *szReplacement = szKey;
        if (MLIBCFileGetSectionValue(szTable, szSection, szKey, szValue, CB_VALUE) >= 0) {
            merobase::Utf8DropIncompleteEnd(szValue);  // a longer value was cut at its end
            szReplacement = szValue;
        }
        if (!Replaced(szBuf, cbBuf, szToken, cbToken, szReplacement)) {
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
    const size_t cbCopy =
        merobase::Utf8CutLength(szParam, strnlen(szParam, static_cast<size_t>(cbBuf)), static_cast<size_t>(cbBuf) - 1);
    memcpy(szBuf, szParam, cbCopy);
    szBuf[cbCopy] = '\0';

    try {
        ExpandTokens(FindBraceToken, szTable, szBuf, cbBuf);
        ExpandTokens(FindTranslationToken, szTable, szBuf, cbBuf);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Failed to expand parameter %d: %s", iIndex, e.what());
    }
}
