// Host calls that can be made to throw, to reach the transport's exception
// handlers: each wraps the platform's own call and throws when armed.  The
// transport's code in this test program binds to these definitions.
#include <dlfcn.h>

#include <atomic>
#include <stdexcept>

#include "host/mero_cred.h"
#include "host/mlibc.h"
#include "transport_fixture.h"

namespace transporttest {

const char *const SZ_THROWN_MESSAGE = "host call interrupted";

namespace {
std::atomic<bool> g_blThrowSessLoad{false};
std::atomic<bool> g_blThrowFileExist{false};
std::atomic<int> g_nThrowCredSave{0};

template <typename Fn>
Fn Real(const char *szName)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, szName));
}
}  // namespace

void ThrowFromSessLoad(bool blArm)
{
    g_blThrowSessLoad = blArm;
}

void ThrowFromFileExist(bool blArm)
{
    g_blThrowFileExist = blArm;
}

void ThrowFromCredSave(int nth)
{
    g_nThrowCredSave = nth;
}

}  // namespace transporttest

extern "C" int MEROCredSessLoad(int64_t id, MERO_CRED_SESS *pSess)
{
    if (transporttest::g_blThrowSessLoad.exchange(false)) {
        throw std::runtime_error(transporttest::SZ_THROWN_MESSAGE);
    }
    static auto fnReal = transporttest::Real<int (*)(int64_t, MERO_CRED_SESS *)>("MEROCredSessLoad");
    return fnReal(id, pSess);
}

extern "C" int MLIBCFileExist(const char *szPath)
{
    if (transporttest::g_blThrowFileExist.exchange(false)) {
        throw std::runtime_error(transporttest::SZ_THROWN_MESSAGE);
    }
    static auto fnReal = transporttest::Real<int (*)(const char *)>("MLIBCFileExist");
    return fnReal(szPath);
}

extern "C" int MEROCredSave(MERO_CRED *pCred)
{
    if (transporttest::g_nThrowCredSave > 0 && transporttest::g_nThrowCredSave.fetch_sub(1) == 1) {
        throw std::runtime_error(transporttest::SZ_THROWN_MESSAGE);
    }
    static auto fnReal = transporttest::Real<int (*)(MERO_CRED *)>("MEROCredSave");
    return fnReal(pCred);
}
