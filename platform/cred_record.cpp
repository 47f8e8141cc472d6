// Credential records and sessions in memory: allocation, item getters and
// setters, and the lists the store hands out.
#include "cred_record.h"

#include <string.h>
#include <syslog.h>

#include <new>

#include "fault.h"
#include "host/mlibc.h"
#include "base/failure.h"

// Gives C callers opaque credential and session objects and copies values in and out of them. Each
// item call turns its record pointer into the address of one field, or null for a null record, and
// hands it to a shared text or number helper, which checks for an injected fault first, then the
// arguments, and only then touches the data. The callers own what the alloc calls return and give
// it back through the matching free call. Records may be chained through their link, and the
// record free calls release whole chains. No locking is done here, so threads sharing a record
// must arrange their own.
BASE_LOG_UNIT("cred_record");

namespace {


// Copies the text into the caller's buffer, cut to fit and NUL-terminated.
int CopyOut(char *szBuf, size_t cbBuf, const std::string &strText)
{
    // Room is kept for the terminator: with cbBuf 4, "https" is cut to 3 bytes and comes out as
    // "htt". cbBuf must be at least 1, because 0 - 1 would wrap to a huge size; GetText checks
    // this before calling.
    size_t cbCopy = strText.size() < cbBuf - 1 ? strText.size() : cbBuf - 1;
    memcpy(szBuf, strText.data(), cbCopy);
    szBuf[cbCopy] = '\0';
    // A cut text also returns 0, so the caller cannot tell from the result that its buffer was too
    // small.
    return 0;
}

// Shared body of the text getters. On a fault or a bad argument the buffer is left untouched, so a
// caller that reads it regardless must have set it beforehand.
int GetText(const char *szCall, char *szBuf, size_t cbBuf, const std::string *pText)
{
    if (merohost::FaultHit(szCall)) {
        return -1;
    }
    BASE_CHECK_ARG(szBuf != nullptr && cbBuf > 0, -1);
    // Null here means that the caller's record or session was null.
    BASE_CHECK_ARG(pText != nullptr, -1);
    return CopyOut(szBuf, cbBuf, *pText);
}

int GetNumber(const char *szCall, int64_t *pOut, const int64_t *pValue)
{
    if (merohost::FaultHit(szCall)) {
        return -1;
    }
    BASE_CHECK_ARG(pOut != nullptr, -1);
    BASE_CHECK_ARG(pValue != nullptr, -1);
    *pOut = *pValue;
    return 0;
}

// Shared body of the text setters; the field gets its own copy, so the caller may release szValue
// afterwards. An empty string is accepted, a null one is not.
int SetText(const char *szCall, std::string *pText, const char *szValue)
{
    if (merohost::FaultHit(szCall)) {
        return -1;
    }
    BASE_CHECK_ARG(pText != nullptr, -1);
    BASE_CHECK_ARG(szValue != nullptr, -1);
    // The setters are called through C linkage, so running out of memory is turned into an error
    // code here; the field then keeps its old text.
    try {
        pText->assign(szValue);
    } catch (const std::bad_alloc &) {
        return BASE_ERR_LOG(MLIBC_ERR_OUT_OF_MEMORY, LOG_ERR, "Out of memory");
    }
    return 0;
}

int SetNumber(const char *szCall, int64_t *pValue, int64_t lValue)
{
    if (merohost::FaultHit(szCall)) {
        return -1;
    }
    BASE_CHECK_ARG(pValue != nullptr, -1);
    *pValue = lValue;
    return 0;
}

void FreeChain(MERO_CRED *pCred)
{
    while (pCred != nullptr) {
        // The link must be read before the delete, as it lives inside the record being released.
        MERO_CRED *pNext = pCred->pNext;
        delete pCred;
        pCred = pNext;
    }
}

}  // namespace

namespace merohost {

void CredSetDefaults(MERO_CRED *pCred)
{
    // Assigning a fresh record also resets the link to null, which would cut off and leak the rest
    // of a list; it is saved here and put back afterwards.
    MERO_CRED *pNext = pCred->pNext;
    *pCred = _tag_mero_cred_();
    pCred->pNext = pNext;
}

void CredSessSetDefaults(MERO_CRED_SESS *pSess)
{
    *pSess = _tag_mero_cred_sess_();
}


}  // namespace merohost

// ---- credential records -----------------------------------------------------

extern "C" MERO_CRED *MEROCredAlloc(void)
{
    if (merohost::FaultHit("MEROCredAlloc")) {
        return nullptr;
    }
    // The nothrow form makes a failed allocation a null pointer, which is reported below as an
    // error.
    MERO_CRED *pCred = new (std::nothrow) _tag_mero_cred_;
    if (pCred == nullptr) {
        BASE_ERR_LOG(MLIBC_ERR_OUT_OF_MEMORY, LOG_ERR, "Out of memory");
    }
    return pCred;
}

// A release cannot fail: an injected fault is counted but the memory is
// released all the same, so that no fault leaks a record.
extern "C" void MEROCredFree(MERO_CRED *pCred)
{
    merohost::FaultHit("MEROCredFree");
    // Releases this record and all that follow it in its chain, so a single record must be
    // unlinked before it is freed alone. Null is accepted and does nothing.
    FreeChain(pCred);
}

extern "C" void MEROCredListFree(MERO_CRED **ppList)
{
    merohost::FaultHit("MEROCredListFree");
    if (ppList == nullptr) {
        return;
    }
    // The caller's pointer is cleared after this, so a second call on the same variable finds an
    // empty list.
    FreeChain(*ppList);
    *ppList = nullptr;
}

// Null is returned at the end of the list, but also for a null record or an injected fault. The
// result still belongs to the list.
extern "C" MERO_CRED *MEROCredListNext(const MERO_CRED *pCred)
{
    if (merohost::FaultHit("MEROCredListNext")) {
        return nullptr;
    }
    BASE_CHECK_ARG(pCred != nullptr, nullptr);
    return pCred->pNext;
}

// A filter callback: pArg must point to a NUL-terminated application name. The match is exact and
// case-sensitive, and a fault or null argument counts as no match.
extern "C" int MEROCredKeepByApplication(const MERO_CRED *pCred, const void *pArg)
{
    if (merohost::FaultHit("MEROCredKeepByApplication")) {
        return 0;
    }
    BASE_CHECK_ARG(pCred != nullptr && pArg != nullptr, 0);
    return pCred->strApplication == static_cast<const char *>(pArg) ? 1 : 0;
}

extern "C" int MEROCredItemGetHost(char *szBuf, size_t cbBuf, const MERO_CRED *pCred)
{
    return GetText("MEROCredItemGetHost", szBuf, cbBuf, pCred ? &pCred->strHost : nullptr);
}

extern "C" int MEROCredItemGetProtocol(char *szBuf, size_t cbBuf, const MERO_CRED *pCred)
{
    return GetText("MEROCredItemGetProtocol", szBuf, cbBuf, pCred ? &pCred->strProtocol : nullptr);
}

extern "C" int MEROCredItemGetExtraInfo(char *szBuf, size_t cbBuf, const MERO_CRED *pCred)
{
    return GetText("MEROCredItemGetExtraInfo", szBuf, cbBuf, pCred ? &pCred->strExtraInfo : nullptr);
}

extern "C" int MEROCredItemGetApplication(char *szBuf, size_t cbBuf, const MERO_CRED *pCred)
{
    return GetText("MEROCredItemGetApplication", szBuf, cbBuf, pCred ? &pCred->strApplication : nullptr);
}

extern "C" int MEROCredItemGetPort(int64_t *pPort, const MERO_CRED *pCred)
{
    return GetNumber("MEROCredItemGetPort", pPort, pCred ? &pCred->lPort : nullptr);
}

extern "C" int MEROCredItemGetID(int64_t *pId, const MERO_CRED *pCred)
{
    if (GetNumber("MEROCredItemGetID", pId, pCred ? &pCred->lId : nullptr) < 0) {
        return -1;
    }
    // A record not stored yet has no usable ID, so this reports "not found"; the negative value
    // has already been written to *pId by then.
    if (*pId < 0) {
        return BASE_ERR(MLIBC_ERR_NOT_FOUND);
    }
    return 0;
}

extern "C" int MEROCredItemGetOwner(int64_t *pOwner, const MERO_CRED *pCred)
{
    return GetNumber("MEROCredItemGetOwner", pOwner, pCred ? &pCred->lOwner : nullptr);
}

extern "C" int MEROCredItemGetCreateTime(int64_t *pTime, const MERO_CRED *pCred)
{
    return GetNumber("MEROCredItemGetCreateTime", pTime, pCred ? &pCred->lCreateTime : nullptr);
}

extern "C" int MEROCredItemGetModifyTime(int64_t *pTime, const MERO_CRED *pCred)
{
    return GetNumber("MEROCredItemGetModifyTime", pTime, pCred ? &pCred->lModifyTime : nullptr);
}

extern "C" int MEROCredItemSetHost(MERO_CRED *pCred, const char *szHost)
{
    return SetText("MEROCredItemSetHost", pCred ? &pCred->strHost : nullptr, szHost);
}

extern "C" int MEROCredItemSetProtocol(MERO_CRED *pCred, const char *szProtocol)
{
    return SetText("MEROCredItemSetProtocol", pCred ? &pCred->strProtocol : nullptr, szProtocol);
}

extern "C" int MEROCredItemSetApplication(MERO_CRED *pCred, const char *szApplication)
{
    return SetText("MEROCredItemSetApplication", pCred ? &pCred->strApplication : nullptr, szApplication);
}

extern "C" int MEROCredItemSetExtraInfo(MERO_CRED *pCred, const char *szExtraInfo)
{
    return SetText("MEROCredItemSetExtraInfo", pCred ? &pCred->strExtraInfo : nullptr, szExtraInfo);
}

extern "C" int MEROCredItemSetPort(MERO_CRED *pCred, int64_t port)
{
    return SetNumber("MEROCredItemSetPort", pCred ? &pCred->lPort : nullptr, port);
}

// Any negative ID means "not stored yet": the next save adds the record.
extern "C" int MEROCredItemSetID(MERO_CRED *pCred, int64_t id)
{
    // For example, -7 is stored as MERO_CRED_ID_NONE, while 0 and 7 are kept as they are.
    return SetNumber("MEROCredItemSetID", pCred ? &pCred->lId : nullptr, id < 0 ? MERO_CRED_ID_NONE : id);
}

extern "C" int MEROCredItemSetOwner(MERO_CRED *pCred, int64_t owner)
{
    return SetNumber("MEROCredItemSetOwner", pCred ? &pCred->lOwner : nullptr, owner);
}

extern "C" int MEROCredItemSetCreateTime(MERO_CRED *pCred, int64_t time)
{
    return SetNumber("MEROCredItemSetCreateTime", pCred ? &pCred->lCreateTime : nullptr, time);
}

extern "C" int MEROCredItemSetModifyTime(MERO_CRED *pCred, int64_t time)
{
    return SetNumber("MEROCredItemSetModifyTime", pCred ? &pCred->lModifyTime : nullptr, time);
}

// ---- sessions ------------------------------------------------------------------

extern "C" MERO_CRED_SESS *MEROCredSessAlloc(void)
{
    if (merohost::FaultHit("MEROCredSessAlloc")) {
        return nullptr;
    }
    MERO_CRED_SESS *pSess = new (std::nothrow) _tag_mero_cred_sess_;
    if (pSess == nullptr) {
        BASE_ERR_LOG(MLIBC_ERR_OUT_OF_MEMORY, LOG_ERR, "Out of memory");
    }
    return pSess;
}

extern "C" void MEROCredSessFree(MERO_CRED_SESS *pSess)
{
    merohost::FaultHit("MEROCredSessFree");
    // Sessions are not chained, so one delete is enough, and deleting null does nothing.
    delete pSess;
}

extern "C" int MEROCredSessItemSetID(MERO_CRED_SESS *pSess, int64_t id)
{
    return SetNumber("MEROCredSessItemSetID", pSess ? &pSess->lId : nullptr, id < 0 ? MERO_CRED_ID_NONE : id);
}

extern "C" int MEROCredSessItemSetAccessToken(MERO_CRED_SESS *pSess, const char *szToken)
{
    return SetText("MEROCredSessItemSetAccessToken", pSess ? &pSess->strAccessToken : nullptr, szToken);
}

extern "C" int MEROCredSessItemSetCsrfToken(MERO_CRED_SESS *pSess, const char *szToken)
{
    return SetText("MEROCredSessItemSetCsrfToken", pSess ? &pSess->strCsrfToken : nullptr, szToken);
}

extern "C" int MEROCredSessItemGetID(int64_t *pId, const MERO_CRED_SESS *pSess)
{
    // Unlike the record's ID getter, this returns 0 for a session without an ID and hands out the
    // negative value.
    return GetNumber("MEROCredSessItemGetID", pId, pSess ? &pSess->lId : nullptr);
}

extern "C" int MEROCredSessItemGetAccessToken(char *szBuf, size_t cbBuf, const MERO_CRED_SESS *pSess)
{
    return GetText("MEROCredSessItemGetAccessToken", szBuf, cbBuf, pSess ? &pSess->strAccessToken : nullptr);
}

extern "C" int MEROCredSessItemGetCsrfToken(char *szBuf, size_t cbBuf, const MERO_CRED_SESS *pSess)
{
    return GetText("MEROCredSessItemGetCsrfToken", szBuf, cbBuf, pSess ? &pSess->strCsrfToken : nullptr);
}
