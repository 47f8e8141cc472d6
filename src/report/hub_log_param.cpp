// Expanding one log parameter: every reference it holds to a string-table
// entry is replaced by that entry's text in the language's table.
#define HUB_LOG_UNIT "hub_send_log"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>
#include <string_view>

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

// A token's text at most: a brace token's section and key of up to
// CB_REFERENCE - 1 characters each, its three marks and the NUL.
constexpr size_t CB_TOKEN = 2 * CB_REFERENCE + 2;
// The tokens one loop expanded, kept on the stack while they fit.
constexpr size_t CB_SEEN_ON_STACK = 2048;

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

// The tokens a loop expanded so far, each followed by a NUL: on the stack
// while they fit (a parameter holds only a few), on the heap beyond.
class SeenTokens {
public:
    // True when the token was seen before; otherwise it is added.
    bool SeenElseAdd(const char *szToken, size_t cbToken)
    {
        const std::string_view token(szToken, cbToken);
        const std::string_view seen = m_strHeap.empty() ? std::string_view(m_szStack, m_cbStack) : m_strHeap;
        for (size_t i = 0; i < seen.size();) {
            const size_t iEnd = seen.find('\0', i);
            if (seen.substr(i, iEnd - i) == token) {
                return true;
            }
            i = iEnd + 1;
        }
        if (m_strHeap.empty() && m_cbStack + cbToken + 1 <= sizeof(m_szStack)) {
            memcpy(m_szStack + m_cbStack, szToken, cbToken + 1);
            m_cbStack += cbToken + 1;
            return false;
        }
        if (m_strHeap.empty()) {
            m_strHeap.assign(m_szStack, m_cbStack);
        }
        m_strHeap.append(szToken, cbToken + 1);
        return false;
    }

private:
    char m_szStack[CB_SEEN_ON_STACK];
    size_t m_cbStack = 0;
    std::string m_strHeap;
};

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
    char szToken[CB_TOKEN];
    size_t cbToken = 0;
    SeenTokens seen;
    for (int iRound = 0; iRound < N_MAX_ROUNDS && fnFind(szBuf, szToken, cbToken, szSection, szKey) == 0; ++iRound) {
        if (seen.SeenElseAdd(szToken, cbToken)) {
            return;
        }
        const char *szReplacement = szKey;
        if (MLIBCFileGetSectionValue(szTable, szSection, szKey, szValue, CB_VALUE) >= 0) {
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
