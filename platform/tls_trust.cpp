// The trusted certificates of the request class's TLS connections.
//
// libcurl would parse the whole system CA bundle for every new connection.
// Here each new connection gets a store of its own with the system CA
// folder, from which a certificate is read by its subject's hash only when a
// chain needs it (so no connection parses the bundle), and the box CA file.
// A store is never shared between connections: the certificates the folder
// lookup adds while one chain is verified are not read by another handshake
// at the same time.
#include "tls_trust.h"

#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "base/failure.h"
#include "base/file_read.h"
#include "base/log_line.h"

BASE_LOG_UNIT("tls_trust");

namespace merohost {
namespace {


// What libcurl itself sets on a store it fills for a verified connection
// (no CRL file, partial chains allowed).
const unsigned long L_STORE_FLAGS = X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN;

// The largest CA file read (a bundle of every public CA is about 200 KiB).
constexpr size_t CB_MAX_CA_FILE = 4 * 1024 * 1024;


// Where the system's trusted certificates are, as libcurl was built to
// trust them, asked once.
struct SystemTrust {
    bool blKnown = false;
    std::string strCaPath;    // the system CA folder, looked up by hash
    std::string strCaBundle;  // the system bundle: read only when there is no folder
};

struct TrustState {
    std::mutex lock;
    SystemTrust system;
};

TrustState &State()
{
    static TrustState *pState = new TrustState;  // used until exit
    return *pState;
}

// A fork never happens while the state is being changed: the child starts
// with the lock free.
void BeforeFork() { State().lock.lock(); }
void AfterFork() { State().lock.unlock(); }

// Where libcurl would look for the system's certificates.  Under the lock.
void LearnSystem(CURL *pCurl, SystemTrust &system)
{
    if (system.blKnown) return;
    char *szCaInfo = nullptr;
    char *szCaPath = nullptr;
    curl_easy_getinfo(pCurl, CURLINFO_CAINFO, &szCaInfo);
    curl_easy_getinfo(pCurl, CURLINFO_CAPATH, &szCaPath);
    system.strCaBundle = szCaInfo != nullptr ? szCaInfo : "";
    // A folder that is not there would trust nothing: the bundle is read instead.
    system.strCaPath = szCaPath != nullptr && access(szCaPath, R_OK | X_OK) == 0 ? szCaPath : "";
    system.blKnown = true;
}

// Adds every certificate of the PEM text to the store; false when it holds
// none or one cannot be added.
bool AddPemCertificates(X509_STORE *pStore, const std::string &strPem)
{
    BIO *pBio = BIO_new_mem_buf(strPem.data(), static_cast<int>(strPem.size()));
    if (pBio == nullptr) return false;
    STACK_OF(X509_INFO) *pInfos = PEM_X509_INFO_read_bio(pBio, nullptr, nullptr, nullptr);
    BIO_free(pBio);
    if (pInfos == nullptr) {
        ERR_clear_error();  // nothing of it is left for the handshake's own error report
        return false;
    }
    int nAdded = 0;
    bool blOk = true;
    for (int i = 0; i < sk_X509_INFO_num(pInfos) && blOk; ++i) {
        X509_INFO *pInfo = sk_X509_INFO_value(pInfos, i);
        if (pInfo->x509 != nullptr) {
            blOk = X509_STORE_add_cert(pStore, pInfo->x509) == 1;
            ++nAdded;
        }
        if (pInfo->crl != nullptr && blOk) blOk = X509_STORE_add_crl(pStore, pInfo->crl) == 1;
    }
    sk_X509_INFO_pop_free(pInfos, X509_INFO_free);
    return blOk && nAdded > 0;
}

// A new store: the system folder, whose certificates are read one by one by
// their subject's hash when a chain needs them (the whole bundle is never
// parsed), and the CA file's certificates (strCaPem, when there is one).
// Without a system folder the system bundle is read whole.  Null (logged)
// when out of memory or the system's certificates cannot be used;
// blCaFailed is set when the CA file's certificates cannot be used.
X509_STORE *BuildStore(const SystemTrust &system, const std::string *pstrCaPem, bool &blCaFailed)
{
    X509_STORE *pStore = X509_STORE_new();
    if (pStore == nullptr) {
        BASE_LOG(LOG_ERR, "Cannot build the trusted CA store: out of memory");
        return nullptr;
    }
    bool blOk = X509_STORE_set_flags(pStore, L_STORE_FLAGS) == 1;
    if (blOk && !system.strCaPath.empty()) {
        blOk = X509_STORE_load_path(pStore, system.strCaPath.c_str()) == 1;
        if (!blOk) BASE_LOG(LOG_ERR, "Cannot use the system CA folder [%s]", system.strCaPath.c_str());
    } else if (blOk && !system.strCaBundle.empty()) {
        blOk = X509_STORE_load_file(pStore, system.strCaBundle.c_str()) == 1;
        if (!blOk) BASE_LOG(LOG_ERR, "Cannot load the system CA bundle [%s]", system.strCaBundle.c_str());
    }
    if (!blOk) {
        X509_STORE_free(pStore);
        return nullptr;
    }
    if (pstrCaPem != nullptr && !AddPemCertificates(pStore, *pstrCaPem)) blCaFailed = true;
    return pStore;
}

}  // namespace

void PrepareTrust(CURL *pCurl)
{
    curl_easy_setopt(pCurl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_CAPATH, nullptr);
}

CURLcode InstallTrust(CURL *pCurl, void *pSslCtx, const std::string &strCaFile)
{
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers, [] { pthread_atfork(BeforeFork, AfterFork, AfterFork); });

    SystemTrust system;
    {
        TrustState &state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        LearnSystem(pCurl, state.system);
        system = state.system;
    }
    // A store of the connection's own: the certificates the folder lookup
    // adds while a chain is verified are never shared between connections
    // that verify at the same time.
    // The CA file through the base's capped read of a regular file: a FIFO,
    // a device or a huge file named as the CA file neither hangs nor swamps
    // a connection.
    std::string strCaPem;
    const merobase::ReadResult caRead = merobase::ReadWholeFile(strCaFile, CB_MAX_CA_FILE, strCaPem);
    bool blCaFailed = caRead != merobase::ReadResult::kOk && caRead != merobase::ReadResult::kMissing;
    X509_STORE *pStore = BuildStore(system, caRead == merobase::ReadResult::kOk ? &strCaPem : nullptr, blCaFailed);
    if (pStore == nullptr) return CURLE_SSL_CACERT_BADFILE;
    // The verification store of this context only: what libcurl sets up in
    // the context's own store afterwards is not used to verify.
    const bool blSet = SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX *>(pSslCtx), pStore) == 1;
    X509_STORE_free(pStore);  // the context holds its own reference
    if (!blSet) {
        BASE_LOG(LOG_ERR, "Cannot install the trusted CA store");
        return CURLE_SSL_CACERT_BADFILE;
    }
    if (blCaFailed) {
        BASE_LOG(LOG_WARNING, "Cannot load the CA file [%s]; using the system store only",
                 merobase::EscapedForLog(strCaFile).c_str());
    }
    return CURLE_OK;
}

}  // namespace merohost
