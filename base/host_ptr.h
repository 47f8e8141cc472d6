// Owning pointers for host records: each releases its record through the
// host's own call on every way out (null is never released).  Built only on the declarations in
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
using SessPtr = HostPtr<MERO_CRED_SESS, MEROCredSessFree>;  // one session
using SzListPtr = HostPtr<MLIBSZLIST, MLIBCSzListFree>;     // a list of C strings
using SzHashPtr = HostPtr<MLIBSZHASH, MLIBCSzHashFree>;     // a string hash
using MResultPtr = HostPtr<MLIBMRESULT, MLIBCMResultFree>;  // a result list

// A list of credential records (MEROCredListGet) is released as a whole.
struct CredListFree {
    void operator()(MERO_CRED *pList) const { MEROCredListFree(&pList); }
};
using CredListPtr = std::unique_ptr<MERO_CRED, CredListFree>;

// An owned record that host calls fill or replace through its address
// (T **): MEROCredListGet fills a list, MLIBCSzHashSetValue may grow a hash.
//     merobase::CredListSlot list;  MEROCredListGet(list.Address(), fnKeep, pArg);
template <typename T, typename Free>
class HostSlot {
public:
    HostSlot() = default;
    explicit HostSlot(T *p) : m_p(p) {}
    ~HostSlot()
    {
        if (m_p != nullptr) {
            Free()(m_p);
        }
    }
    HostSlot(const HostSlot &) = delete;
    HostSlot &operator=(const HostSlot &) = delete;

    T **Address() { return &m_p; }
    T *Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T *m_p = nullptr;
};

using CredListSlot = HostSlot<MERO_CRED, CredListFree>;
using SzHashSlot = HostSlot<MLIBSZHASH, HostFree<MLIBSZHASH, MLIBCSzHashFree>>;
using SzListSlot = HostSlot<MLIBSZLIST, HostFree<MLIBSZLIST, MLIBCSzListFree>>;

}  // namespace merobase

#endif
