// Owning pointers for the credential library's records: released through the
// host's own calls on every way out.
#ifndef MERO_HOST_MERO_CRED_PTR_H
#define MERO_HOST_MERO_CRED_PTR_H

#include <memory>

#include "host/mero_cred.h"

namespace hubhost {

struct CredFree {
    void operator()(MERO_CRED *pCred) const { MEROCredFree(pCred); }
};
struct SessFree {
    void operator()(MERO_CRED_SESS *pSess) const { MEROCredSessFree(pSess); }
};

using CredPtr = std::unique_ptr<MERO_CRED, CredFree>;
using SessPtr = std::unique_ptr<MERO_CRED_SESS, SessFree>;

}  // namespace hubhost

#endif
