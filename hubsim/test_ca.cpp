// The in-memory test CA and server certificate of hubsim (OpenSSL 3).
#include "test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace hubsim {
namespace {

// Takes the oldest error off this thread's OpenSSL queue, so a second call reports the next one.
std::string OpenSslError(const char *szWhat)
{
    char szBuf[256] = {0};
    ERR_error_string_n(ERR_get_error(), szBuf, sizeof(szBuf));
    return std::string(szWhat) + ": " + szBuf;
}

bool RandomSerial(X509 *pCert)
{
    BIGNUM *pBn = BN_new();
    // 120 random bits fill at most 15 bytes, within the 20 that X.509 allows for a serial number.
    // The number is written straight into the certificate's own serial field.
    bool blOk = pBn && BN_rand(pBn, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                BN_to_ASN1_INTEGER(pBn, X509_get_serialNumber(pCert)) != nullptr;
    BN_free(pBn);
    return blOk;
}

bool AddExtension(X509 *pCert, X509 *pIssuer, int nid, const char *szValue)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context gives the extension code both certificates: "hash" is computed from the
    // subject's public key, and "keyid" is copied from the issuer. Both must be filled in before
    // this call.
    X509V3_set_ctx(&ctx, pIssuer, pCert, nullptr, nullptr, 0);
    X509_EXTENSION *pExt = X509V3_EXT_conf_nid(nullptr, &ctx, nid, szValue);
    if (!pExt) {
        return false;
    }
    // X509_add_ext stores a copy, so pExt is freed whether or not it succeeds; -1 appends it at
    // the end.
    bool blOk = X509_add_ext(pCert, pExt, -1) == 1;
    X509_EXTENSION_free(pExt);
    return blOk;
}

bool SetName(X509_NAME *pName, const char *szCommonName)
{
    return X509_NAME_add_entry_by_txt(pName, "O", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char *>("hubsim"), -1, -1, 0) == 1 &&
           X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char *>(szCommonName), -1, -1, 0) == 1;
}

// A certificate for pKey named szCommonName, issued by pIssuer (null: itself).
X509 *MakeCert(EVP_PKEY *pKey, const char *szCommonName, X509 *pIssuer, EVP_PKEY *pIssuerKey,
               bool blCa, const TlsIdentity::ServerCertOptions &options, std::string &strError)
{
    X509 *pCert = X509_new();
    if (!pCert) {
        strError = OpenSslError("X509_new");
        return nullptr;
    }
    // Version numbers count from zero: 2 means X.509 v3, which extensions need. The && chain stops
    // at the first failing step, and blOk carries that through the steps below.
    bool blOk = X509_set_version(pCert, 2) == 1 && RandomSerial(pCert) &&
                X509_gmtime_adj(X509_getm_notBefore(pCert), blCa ? -3600 : options.lNotBeforeSeconds) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(pCert), blCa ? TlsIdentity::ServerCertOptions().lNotAfterSeconds
                                                                : options.lNotAfterSeconds) != nullptr &&
                X509_set_pubkey(pCert, pKey) == 1 && SetName(X509_get_subject_name(pCert), szCommonName);
    X509 *pIssuerCert = pIssuer ? pIssuer : pCert;
    // For the self-signed CA this copies its own subject, so the subject name must be set by now.
    blOk = blOk && X509_set_issuer_name(pCert, X509_get_subject_name(pIssuerCert)) == 1;
    if (blCa) {
        blOk = blOk && AddExtension(pCert, pIssuerCert, NID_basic_constraints, "critical,CA:TRUE") &&
               AddExtension(pCert, pIssuerCert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
               AddExtension(pCert, pIssuerCert, NID_subject_key_identifier, "hash");
    } else {
        blOk = blOk && AddExtension(pCert, pIssuerCert, NID_basic_constraints, "critical,CA:FALSE") &&
               AddExtension(pCert, pIssuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
               AddExtension(pCert, pIssuerCert, NID_ext_key_usage, "serverAuth") &&
               AddExtension(pCert, pIssuerCert, NID_subject_key_identifier, "hash") &&
               AddExtension(pCert, pIssuerCert, NID_authority_key_identifier, "keyid:always") &&
               AddExtension(pCert, pIssuerCert, NID_subject_alt_name, options.strAltNames.c_str());
    }
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature's size, or 0 on failure.
    blOk = blOk && X509_sign(pCert, pIssuerKey, EVP_sha256()) > 0;
    if (!blOk) {
        strError = OpenSslError(blCa ? "making the CA certificate" : "making the server certificate");
        X509_free(pCert);
        return nullptr;
    }
    return pCert;
}

}  // namespace

// The OpenSSL free functions accept null, so this also fits an object never generated or one whose
// Generate stopped halfway.
TlsIdentity::~TlsIdentity()
{
    X509_free(m_pServerCert);
    EVP_PKEY_free(m_pServerKey);
    X509_free(m_pCaCert);
    EVP_PKEY_free(m_pCaKey);
}

bool TlsIdentity::Generate(std::string &strError)
{
    return Generate(ServerCertOptions(), strError);
}

bool TlsIdentity::Generate(const ServerCertOptions &options, std::string &strError)
{
    m_pCaKey = EVP_EC_gen("P-256");
    m_pServerKey = EVP_EC_gen("P-256");
    if (!m_pCaKey || !m_pServerKey) {
        strError = OpenSslError("EVP_EC_gen");
        return false;
    }
    // A null issuer makes the CA its own issuer, signed with its own key. It has to exist before
    // the server certificate, which takes its issuer name and key identifier from it.
    m_pCaCert = MakeCert(m_pCaKey, "hubsim test CA", nullptr, m_pCaKey, true, options, strError);
    if (!m_pCaCert) {
        return false;
    }
    // On failure the keys and the CA certificate stay in the members until the destructor frees
    // them.
    m_pServerCert = MakeCert(m_pServerKey, "localhost", m_pCaCert, m_pCaKey, false, options, strError);
    return m_pServerCert != nullptr;
}

// Gives an empty string when there is no CA certificate yet or when writing it fails.
std::string TlsIdentity::CaPem() const
{
    std::string strPem;
    BIO *pBio = BIO_new(BIO_s_mem());
    if (pBio && m_pCaCert && PEM_write_bio_X509(pBio, m_pCaCert) == 1) {
        char *pData = nullptr;
        // pData points into the BIO's own buffer, so the text is copied out before BIO_free.
        long cb = BIO_get_mem_data(pBio, &pData);
        if (cb > 0) {
            strPem.assign(pData, static_cast<size_t>(cb));
        }
    }
    BIO_free(pBio);
    return strPem;
}

}  // namespace hubsim
