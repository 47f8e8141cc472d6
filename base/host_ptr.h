// Owning pointers for host records: each releases its record through the
// host's own call on every way out.  Built only on the declarations in
// src/host/, so the library, the platform, the tools and tests share them.
//     merobase::CredPtr pCred(MEROCredAlloc());   // MEROCredFree at scope end
#ifndef MERO_BASE_HOST_PTR_H
#define MERO_BASE_HOST_PTR_H

#include <memory>

#include "host/mero_cred.h"
#include "host/mlibc.h"

namespace merobase {

// Calls the host's release function fnFree for a non-null record.
template <typename T, void (*fnFree)(T *)>
struct HostFree {
    void operator()(T *p) const { fnFree(p); }
};

template <typename T, void (*fnFree)(T *)>
using HostPtr = std::unique_ptr<T, HostFree<T, fnFree>>;

using CredPtr = HostPtr<MERO_CRED, MEROCredFree>;           // one credential record
using CredListPtr = HostPtr<MERO_CRED *, MEROCredListFree>;  // a list of MEROCredListGet
using SessPtr = HostPtr<MERO_CRED_SESS, MEROCredSessFree>;  // one session
using SzListPtr = HostPtr<MLIBSZLIST, MLIBCSzListFree>;     // a list of C strings
using SzHashPtr = HostPtr<MLIBSZHASH, MLIBCSzHashFree>;     // a string hash
using MResultPtr = HostPtr<MLIBMRESULT, MLIBCMResultFree>;  // a result list

}  // namespace merobase

#endif
