// The trusted certificates of the request class's TLS connections.
//
// libcurl would parse the system CA bundle again for every new connection,
// and the box CA file was added on top each time.  Here the system bundle is
// parsed once per process; the store that connections verify against (system
// certificates, the system CA folder and the box CA file) is built once and
// shared, and built again when the CA file's path or identity (device, inode,
// size, modification and change times) differs.  A file changed less than a
// second ago is not trusted to keep its identity (a second change within the
// same timestamp tick could look alike), so it is read again next time, as
// is a file that did not load.
#include "tls_trust.h"

#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "base/failure.h"
#include "base/file_identity.h"

BASE_LOG_UNIT("cred_request");

namespace merohost {
namespace {


// What libcurl itself sets on a store it fills for a verified connection
// (no CRL file, partial chains allowed).
const unsigned long L_STORE_FLAGS = X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN;


// The system certificates, parsed once (again only after a failure).
struct SystemTrust {
    bool blLoaded = false;
    X509_STORE *pCerts = nullptr;  // only a holder of the parsed certificates
    std::string strCaPath;         // the system CA folder, looked up by hash
};

// The store that connections verify against.
struct SharedTrust {
    X509_STORE *pStore = nullptr;
    std::string strCaFile;
    merobase::FileIdentity id;
    bool blSettled = false;
    bool blCaFailed = false;  // the CA file would not load: system store only
};

struct TrustState {
    std::mutex lock;
    SystemTrust system;
    SharedTrust shared;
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

// Loads the bundle and folder that libcurl was built to trust; false (logged)
// when the bundle cannot be loaded.  Under the lock.
bool LoadSystem(CURL *pCurl, SystemTrust &system)
{
    if (system.blLoaded) return true;
    char *szCaInfo = nullptr;
    char *szCaPath = nullptr;
    curl_easy_getinfo(pCurl, CURLINFO_CAINFO, &szCaInfo);
    curl_easy_getinfo(pCurl, CURLINFO_CAPATH, &szCaPath);
    X509_STORE *pCerts = X509_STORE_new();
    if (pCerts == nullptr) {
        BASE_LOG(LOG_ERR, "Cannot hold the system CA store: out of memory");
        return false;
    }
    if (szCaInfo != nullptr && X509_STORE_load_file(pCerts, szCaInfo) != 1) {
        BASE_LOG(LOG_ERR, "Cannot load the system CA bundle [%s]", szCaInfo);
        X509_STORE_free(pCerts);
        return false;
    }
    system.pCerts = pCerts;
    system.strCaPath = szCaPath != nullptr ? szCaPath : "";
    system.blLoaded = true;
    return true;
}

// A new store: the system certificates, the system folder and the CA file
// when it is readable.  Null when out of memory or the folder cannot be used.
X509_STORE *BuildStore(const SystemTrust &system, const std::string &strCaFile, bool blReadable, bool &blCaFailed)
{
    blCaFailed = false;
    X509_STORE *pStore = X509_STORE_new();
    if (pStore == nullptr) return nullptr;
    bool blOk = X509_STORE_set_flags(pStore, L_STORE_FLAGS) == 1;
    STACK_OF(X509_OBJECT) *pObjects = X509_STORE_get0_objects(system.pCerts);
    for (int i = 0; blOk && i < sk_X509_OBJECT_num(pObjects); ++i) {
        X509_OBJECT *pObject = sk_X509_OBJECT_value(pObjects, i);
        X509 *pCert = X509_OBJECT_get0_X509(pObject);
        X509_CRL *pCrl = X509_OBJECT_get0_X509_CRL(pObject);
        if (pCert != nullptr) blOk = X509_STORE_add_cert(pStore, pCert) == 1;
        if (pCrl != nullptr) blOk = X509_STORE_add_crl(pStore, pCrl) == 1;
    }
    if (blOk && !system.strCaPath.empty()) blOk = X509_STORE_load_path(pStore, system.strCaPath.c_str()) == 1;
    if (!blOk) {
        X509_STORE_free(pStore);
        return nullptr;
    }
    if (blReadable && X509_STORE_load_file(pStore, strCaFile.c_str()) != 1) blCaFailed = true;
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

    TrustState &state = State();
    bool blCaFailed = false;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!LoadSystem(pCurl, state.system)) return CURLE_SSL_CACERT_BADFILE;
        bool blSettled = false;
        const merobase::FileIdentity id = merobase::IdentityOf(strCaFile, true, blSettled);
        SharedTrust &shared = state.shared;
        if (shared.pStore == nullptr || !shared.blSettled || shared.strCaFile != strCaFile ||
            shared.id != id) {
            bool blFailed = false;
            X509_STORE *pStore = BuildStore(state.system, strCaFile, id.blPresent, blFailed);
            if (pStore == nullptr) {
                BASE_LOG(LOG_ERR, "Cannot build the trusted CA store");
                return CURLE_OUT_OF_MEMORY;
            }
            X509_STORE_free(shared.pStore);  // connections that use it hold their own reference
            shared.pStore = pStore;
            shared.strCaFile = strCaFile;
            shared.id = id;
            shared.blSettled = blSettled && !blFailed;  // a CA file that failed is tried again
            shared.blCaFailed = blFailed;
        }
        // The verification store of this context only: what libcurl sets up
        // in the context's own store afterwards is not used to verify.
        if (SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX *>(pSslCtx), shared.pStore) != 1) {
            BASE_LOG(LOG_ERR, "Cannot install the trusted CA store");
            return CURLE_SSL_CACERT_BADFILE;
        }
        blCaFailed = shared.blCaFailed;
    }
    if (blCaFailed) {
        BASE_LOG(LOG_WARNING, "Cannot load the CA file [%s]; using the system store only", strCaFile.c_str());
    }
    return CURLE_OK;
}

}  // namespace merohost
