// String lists, string hashes and the string helpers of the core library.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "core_kvtext.h"
#include "fault.h"
#include "host/mlibc.h"
#include "base/failure.h"

// Keeps growable arrays of copied strings and of key/value pairs, and splits, replaces and trims C
// strings. The exported functions, apart from the two that release, first ask FaultHit and return
// failure when it says so, then check their arguments; the internal functions behind them do
// neither. Lists and hashes can be created through the caller's pointer by the first insertion,
// double their places when full, and own heap copies of the text put in, so the pointers their
// getters return are only borrowed. A hash is searched linearly over its first nItem places, where
// a null key marks an empty place.
BASE_LOG_UNIT("core_strings");

namespace {

// Smallest capacity of a list or hash. It also keeps doubling from starting at zero: a request for
// 0 gives 8 places, which then grow to 16 and 32.
const int I_MIN_PLACES = 8;

// The copy comes from strdup, so its owner releases it with free. sz must not be null; the
// exported functions check that beforehand.
char *CopyText(const char *sz)
{
    char *szCopy = strdup(sz);
    if (szCopy == nullptr) {
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
    return szCopy;
}

MLIBSZLIST *NewList(int size)
{
    MLIBSZLIST *pList = static_cast<MLIBSZLIST *>(calloc(1, sizeof(MLIBSZLIST)));
    int nAlloc = size < I_MIN_PLACES ? I_MIN_PLACES : size;
    // Only the places in use (the first nItem) are ever read.
    char **pszItem = static_cast<char **>(malloc(static_cast<size_t>(nAlloc) * sizeof(char *)));
    // Both allocations are tested together: free accepts null, so whichever one succeeded is
    // released here.
    if (pList == nullptr || pszItem == nullptr) {
        free(pList);
        free(pszItem);
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pList->nAlloc = nAlloc;
    pList->nItem = 0;
    pList->pszItem = pszItem;
    return pList;
}

// Appends a copy of sz; *ppList is created when null.
int PushItem(MLIBSZLIST **ppList, const char *sz)
{
    // A list created here stays in *ppList even if copying the text fails below; the caller then
    // holds an empty list to free.
    if (*ppList == nullptr && (*ppList = NewList(0)) == nullptr) {
        return -1;
    }
    MLIBSZLIST *pList = *ppList;
    if (pList->nItem >= pList->nAlloc) {
        int nAlloc = pList->nAlloc < I_MIN_PLACES ? I_MIN_PLACES : pList->nAlloc * 2;
        // The result goes to a local first: when realloc fails the old array is still allocated,
        // and the list keeps its items and capacity.
        char **pszItem = static_cast<char **>(realloc(pList->pszItem, static_cast<size_t>(nAlloc) * sizeof(char *)));
        if (pszItem == nullptr) {
            BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        pList->pszItem = pszItem;
        pList->nAlloc = nAlloc;
    }
    char *szCopy = CopyText(sz);
    if (szCopy == nullptr) {
        return -1;
    }
    // The count rises only once the copy exists, so every place below nItem holds a valid string.
    pList->pszItem[pList->nItem++] = szCopy;
    return 0;
}

MLIBSZHASH *NewHash(int size)
{
    MLIBSZHASH *pHash = static_cast<MLIBSZHASH *>(calloc(1, sizeof(MLIBSZHASH)));
    int nAlloc = size < I_MIN_PLACES ? I_MIN_PLACES : size;
    // Zeroed, unlike the places of a list, so that a place not yet filled already reads as empty
    // (null key and value).
    MLIBSZHASH_PAIR *pPairs = static_cast<MLIBSZHASH_PAIR *>(calloc(static_cast<size_t>(nAlloc), sizeof(MLIBSZHASH_PAIR)));
    if (pHash == nullptr || pPairs == nullptr) {
        free(pHash);
        free(pPairs);
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pHash->nAlloc = nAlloc;
    pHash->nItem = 0;
    pHash->pPairs = pPairs;
    return pHash;
}

// Returns the first pair whose key matches exactly, case included, or null. Empty places are
// skipped, since strcmp must not be given their null key.
MLIBSZHASH_PAIR *FindPair(const MLIBSZHASH *pHash, const char *szKey)
{
    for (int i = 0; i < pHash->nItem; ++i) {
        MLIBSZHASH_PAIR &pair = pHash->pPairs[i];
        if (pair.szKey != nullptr && strcmp(pair.szKey, szKey) == 0) {
            return &pair;
        }
    }
    return nullptr;
}

}  // namespace

// Used by the key-value file reader to fill a hash without counting a use of
// the exported call per pair.
namespace merohost {

namespace {

// Fills the place with copies of the key and value; -1 (the place left
// empty) when out of memory.
int FillPair(MLIBSZHASH_PAIR *pPair, const char *szKey, const char *szValue)
{
    char *szNewKey = CopyText(szKey);
    char *szNewValue = szNewKey != nullptr ? CopyText(szValue) : nullptr;
    // One test covers both failures: the value is copied only after the key was, and freeing a
    // null key does nothing.
    if (szNewValue == nullptr) {
        free(szNewKey);
        pPair->szKey = nullptr;
        pPair->szValue = nullptr;
        return -1;
    }
    pPair->szKey = szNewKey;
    pPair->szValue = szNewValue;
    return 0;
}

}  // namespace

// Appends without looking for the key, so a repeated key gets a second place and FindPair keeps
// returning the earlier one. Callers that want a value replaced use HashSet.
int HashAdd(MLIBSZHASH **ppHash, const char *szKey, const char *szValue)
{
    if (*ppHash == nullptr && (*ppHash = NewHash(0)) == nullptr) {
        return -1;
    }
    MLIBSZHASH *pHash = *ppHash;
    if (pHash->nItem >= pHash->nAlloc) {
        int nAlloc = pHash->nAlloc < I_MIN_PLACES ? I_MIN_PLACES : pHash->nAlloc * 2;
        MLIBSZHASH_PAIR *pPairs = static_cast<MLIBSZHASH_PAIR *>(
            realloc(pHash->pPairs, static_cast<size_t>(nAlloc) * sizeof(MLIBSZHASH_PAIR)));
        if (pPairs == nullptr) {
            BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        // realloc leaves the added places uninitialised; clearing them keeps unused places empty.
        // Growing from 8 to 16 clears places 8 to 15.
        memset(pPairs + pHash->nAlloc, 0, static_cast<size_t>(nAlloc - pHash->nAlloc) * sizeof(MLIBSZHASH_PAIR));
        pHash->pPairs = pPairs;
        pHash->nAlloc = nAlloc;
    }
    if (FillPair(&pHash->pPairs[pHash->nItem], szKey, szValue) != 0) {
        return -1;
    }
    ++pHash->nItem;
    return 0;
}

// Replaces the value of a key already present, otherwise fills an empty place, otherwise appends.
// The whole hash is searched for the key first, so an empty place ahead of it cannot lead to a
// duplicate.
int HashSet(MLIBSZHASH **ppHash, const char *szKey, const char *szValue)
{
    if (*ppHash == nullptr && (*ppHash = NewHash(0)) == nullptr) {
        return -1;
    }
    MLIBSZHASH *pHash = *ppHash;
    if (MLIBSZHASH_PAIR *pPair = FindPair(pHash, szKey)) {
        // Copied before the old value is freed: szValue may be that very string, as returned by
        // MLIBCSzHashGetValue, and on failure the old value stays.
        char *szNewValue = CopyText(szValue);
        if (szNewValue == nullptr) {
            return -1;
        }
        free(pPair->szValue);
        pPair->szValue = szNewValue;
        return 0;
    }
    for (int i = 0; i < pHash->nItem; ++i) {
        if (pHash->pPairs[i].szKey == nullptr) {
            return FillPair(&pHash->pPairs[i], szKey, szValue);  // an empty place is used again
        }
    }
    return HashAdd(ppHash, szKey, szValue);
}

}  // namespace merohost

// ---- lists -----------------------------------------------------------------

extern "C" MLIBSZLIST *MLIBCSzListAlloc(int size)
{
    if (merohost::FaultHit("MLIBCSzListAlloc")) {
        return nullptr;
    }
    if (size < 0) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return NewList(size);
}

extern "C" int MLIBCSzListPush(MLIBSZLIST **ppList, const char *sz)
{
    if (merohost::FaultHit("MLIBCSzListPush")) {
        return -1;
    }
    if (ppList == nullptr || sz == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return PushItem(ppList, sz);
}

extern "C" const char *MLIBCSzListGet(const MLIBSZLIST *pList, int i)
{
    if (merohost::FaultHit("MLIBCSzListGet")) {
        return nullptr;
    }
    // Bounded by nItem, not nAlloc: the places beyond it were never initialised.
    if (pList == nullptr || i < 0 || i >= pList->nItem) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    // Still owned by the list: the caller must not free it, and it ends with MLIBCSzListFree.
    return pList->pszItem[i];
}

// Releasing is never made to fail: a skipped release would only leak.
extern "C" void MLIBCSzListFree(MLIBSZLIST *pList)
{
    if (pList == nullptr) {
        return;
    }
    for (int i = 0; i < pList->nItem; ++i) {
        free(pList->pszItem[i]);
    }
    free(pList->pszItem);
    free(pList);
}

// ---- hashes ----------------------------------------------------------------

extern "C" MLIBSZHASH *MLIBCSzHashAlloc(int size)
{
    if (merohost::FaultHit("MLIBCSzHashAlloc")) {
        return nullptr;
    }
    if (size < 0) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return NewHash(size);
}

extern "C" int MLIBCSzHashSetValue(MLIBSZHASH **ppHash, const char *szKey, const char *szValue)
{
    if (merohost::FaultHit("MLIBCSzHashSetValue")) {
        return -1;
    }
    if (ppHash == nullptr || szKey == nullptr || szValue == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return merohost::HashSet(ppHash, szKey, szValue);
}

// The returned text belongs to the hash and is valid until that key is set again or the hash is
// freed. A missing key gives null with MLIBC_ERR_NOT_FOUND, which tells it from a bad argument.
extern "C" const char *MLIBCSzHashGetValue(const MLIBSZHASH *pHash, const char *szKey)
{
    if (merohost::FaultHit("MLIBCSzHashGetValue")) {
        return nullptr;
    }
    if (pHash == nullptr || szKey == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    const MLIBSZHASH_PAIR *pPair = FindPair(pHash, szKey);
    if (pPair == nullptr) {
        BASE_ERR(MLIBC_ERR_NOT_FOUND);
        return nullptr;
    }
    return pPair->szValue;
}

extern "C" void MLIBCSzHashFree(MLIBSZHASH *pHash)
{
    if (pHash == nullptr) {
        return;
    }
    // Empty places need no test here, as freeing their null pointers does nothing.
    for (int i = 0; i < pHash->nItem; ++i) {
        free(pHash->pPairs[i].szKey);
        free(pHash->pPairs[i].szValue);
    }
    free(pHash->pPairs);
    free(pHash);
}

// ---- string helpers ----------------------------------------------------------

extern "C" int MLIBCStrTok(const char *szText, const char *szDelims, MLIBSZLIST **ppList)
{
    if (merohost::FaultHit("MLIBCStrTok")) {
        return -1;
    }
    if (szText == nullptr || szDelims == nullptr || ppList == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int iCount = 0;
    const char *p = szText;
    while (*p != '\0') {
        size_t cbSkip = strspn(p, szDelims);
        p += cbSkip;
        size_t cbToken = strcspn(p, szDelims);
        // Only delimiters were left, as after the last token of "a,".
        if (cbToken == 0) {
            break;
        }
        std::string strToken(p, cbToken);
        if (PushItem(ppList, strToken.c_str()) != 0) {
            return -1;
        }
        ++iCount;
        p += cbToken;
    }
    return iCount;
}

// Replaces in place, left to right, and returns the number of replacements. cbBuf is the size of
// the whole buffer, terminator included. With "-" replaced by "--" in "a-b-c", 8 bytes give
// "a--b--c" and 2; with 7 bytes the second hit would need 8, so the result is "a--b-c" and 1.
extern "C" int MLIBCStrReplace(char *szBuf, const char *szPattern, const char *szReplacement, int flags, size_t cbBuf)
{
    (void)flags;  // every occurrence is replaced, whatever the flags
    if (merohost::FaultHit("MLIBCStrReplace")) {
        return -1;
    }
    // The search for the terminator stops at cbBuf, so text that does not end inside the buffer is
    // refused before strstr could run past it.
    const char *pEnd = szBuf == nullptr ? nullptr : static_cast<const char *>(memchr(szBuf, '\0', cbBuf));
    if (pEnd == nullptr || szPattern == nullptr || szReplacement == nullptr || szPattern[0] == '\0') {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Pattern or replacement may point into the buffer: then they are copied first.
    const auto inBuffer = [&](const char *sz) { return sz >= szBuf && sz < szBuf + cbBuf; };
    // Declared out here because the views may refer to them until the loop ends.
    std::string strPatternCopy, strReplacementCopy;
    std::string_view strPattern(szPattern), strReplacement(szReplacement);
    if (inBuffer(szPattern)) {
        strPatternCopy = szPattern;
        strPattern = strPatternCopy;
    }
    if (inBuffer(szReplacement)) {
        strReplacementCopy = szReplacement;
        strReplacement = strReplacementCopy;
    }
    size_t cbLen = static_cast<size_t>(pEnd - szBuf);
    int iCount = 0;
    size_t iPos = 0;
    while (iPos + strPattern.size() <= cbLen) {
        // strstr needs a terminated pattern; the view qualifies because it spans a whole C string
        // or std::string.
        char *pHit = strstr(szBuf + iPos, strPattern.data());
        if (pHit == nullptr) {
            break;
        }
        size_t iHit = static_cast<size_t>(pHit - szBuf);
        size_t cbNewLen = cbLen - strPattern.size() + strReplacement.size();
        if (cbNewLen + 1 > cbBuf) {
            break;  // the result would not fit: replacing ends here
        }
        // Shifts the rest of the text, with its terminator (the + 1), before the replacement is
        // written, as a longer replacement would otherwise overwrite it. The ranges can overlap,
        // hence memmove.
        memmove(szBuf + iHit + strReplacement.size(), szBuf + iHit + strPattern.size(),
                cbLen - iHit - strPattern.size() + 1);
        memcpy(szBuf + iHit, strReplacement.data(), strReplacement.size());
        cbLen = cbNewLen;
        // Continues behind the inserted text, so a replacement that contains the pattern is not
        // replaced again and the loop ends.
        iPos = iHit + strReplacement.size();
        ++iCount;
    }
    return iCount;
}

// Returns the trimmed length. szDst has no size argument: it must hold the result and its
// terminator, at most strlen(szSrc) + 1 bytes. Trimming spaces from "  ab " gives iStart 2 and
// iEnd 4, so "ab" and 2.
extern "C" int MLIBCStrTrim(const char *szSrc, char *szDst, const char *szChars)
{
    if (merohost::FaultHit("MLIBCStrTrim")) {
        return -1;
    }
    if (szSrc == nullptr || szDst == nullptr || szChars == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The set to strip is a handful of characters: looked up where it stands.
    const auto strip = [szChars](char c) { return c != '\0' && strchr(szChars, c) != nullptr; };
    const size_t cbLen = strlen(szSrc);
    size_t iStart = 0;
    while (iStart < cbLen && strip(szSrc[iStart])) {
        ++iStart;
    }
    size_t iEnd = cbLen;
    // Stopping at iStart makes text of nothing but stripped characters come out as an empty string
    // with length 0.
    while (iEnd > iStart && strip(szSrc[iEnd - 1])) {
        --iEnd;
    }
    memmove(szDst, szSrc + iStart, iEnd - iStart);  // szDst may be szSrc
    szDst[iEnd - iStart] = '\0';
    return static_cast<int>(iEnd - iStart);
}

// Cuts the next token out of the caller's writable text by overwriting its delimiter, and moves
// the cursor past it; the result points into that text and is not freed. Unlike MLIBCStrTok, one
// delimiter is taken per call, so "a,,b" gives "a", "" and "b".
extern "C" char *MLIBCStrTokIndex(char **pszCursor, const char *szDelims)
{
    if (merohost::FaultHit("MLIBCStrTokIndex")) {
        return nullptr;
    }
    if (pszCursor == nullptr || szDelims == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    char *szStart = *pszCursor;
    // The end of the text, where the cursor rests after the last token; a delimiter at the very
    // end therefore yields no further empty token.
    if (szStart == nullptr || *szStart == '\0') {
        BASE_ERR(MLIBC_ERR_NOT_FOUND);
        return nullptr;
    }
    char *pDelim = strpbrk(szStart, szDelims);
    if (pDelim == nullptr) {
        *pszCursor = szStart + strlen(szStart);
    } else {
        *pDelim = '\0';
        *pszCursor = pDelim + 1;
    }
    return szStart;
}
