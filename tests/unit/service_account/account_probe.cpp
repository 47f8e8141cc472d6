// Forwards the two calls to the box platform after noting what passed.
#include "account_probe.h"

#include <dlfcn.h>

#include <mutex>

#include "host/mero_account.h"

namespace accountprobe {

bool g_blDeleteKeepsAccount = false;

std::mutex &PasswordsLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::string> &Passwords()
{
    // Built on first use, so a call that comes before this file's globals are set up still finds a
    // valid list.
    static std::vector<std::string> passwords;
    return passwords;
}

void Reset()
{
    std::lock_guard<std::mutex> guard(PasswordsLock());
    Passwords().clear();
    g_blDeleteKeepsAccount = false;
}

}  // namespace accountprobe

extern "C" int MLIBUserShadowPasswordSet(MLIBUSERSHADOW *pShadow, const char *szPassword)
{
    using Fn = int (*)(MLIBUSERSHADOW *, const char *);
    // RTLD_NEXT skips this definition and finds the platform's; a call by plain name would come
    // straight back here.
    static Fn fnReal = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "MLIBUserShadowPasswordSet"));
    if (szPassword != nullptr) {
        // The password is noted before forwarding, so one the platform then refuses is listed too.
        // The lock ends with this block and is not held during the platform call.
        std::lock_guard<std::mutex> guard(accountprobe::PasswordsLock());
        accountprobe::Passwords().push_back(szPassword);
    }
    return fnReal(pShadow, szPassword);
}

extern "C" int MEROLocalAccountUserDelete(const char *const *rgszNames, int nNames, MLIBMRESULT **ppResult)
{
    using Fn = int (*)(const char *const *, int, MLIBMRESULT **);
    static Fn fnReal = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "MEROLocalAccountUserDelete"));
    // The caller's result pointer is left untouched on this path.
    if (accountprobe::g_blDeleteKeepsAccount) {
        return 0;
    }
    return fnReal(rgszNames, nNames, ppResult);
}
