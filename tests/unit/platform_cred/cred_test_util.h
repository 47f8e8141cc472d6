// Small helpers for the credential store tests: owned records and sessions,
// and reading their text items.
#ifndef MEROHUB_TESTS_CRED_TEST_UTIL_H
#define MEROHUB_TESTS_CRED_TEST_UTIL_H

#include <stdint.h>

#include <memory>
#include <string>

#include "base/host_ptr.h"
#include "host/mero_cred.h"

namespace credtest {

using merobase::CredPtr;
using merobase::SessPtr;

// A record with the fields the library writes; not saved.
inline CredPtr MakeCred(const std::string &strApp, const std::string &strHost, int64_t lPort = 5001)
{
    CredPtr pCred(MEROCredAlloc());
    if (pCred) {
        MEROCredItemSetApplication(pCred.get(), strApp.c_str());
        MEROCredItemSetHost(pCred.get(), strHost.c_str());
        MEROCredItemSetPort(pCred.get(), lPort);
        MEROCredItemSetOwner(pCred.get(), 1024);
    }
    return pCred;
}

// A text item read through its getter with a buffer of 1024 bytes.
template <typename Getter, typename Record>
std::string Text(Getter fnGet, const Record *pRecord)
{
    char szBuf[1024] = "unset";
    if (fnGet(szBuf, sizeof(szBuf), pRecord) != 0) {
        return "<failed>";
    }
    return szBuf;
}

inline int64_t Id(const MERO_CRED *pCred)
{
    int64_t lId = -100;
    return MEROCredItemGetID(&lId, pCred) == 0 ? lId : -100;
}

}  // namespace credtest

#endif
