// hubsim's own test certificate authority and the server certificate of its
// TLS listeners, made in memory at every start (nothing is read from disk).
#ifndef HUBSIM_TEST_CA_H
#define HUBSIM_TEST_CA_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace hubsim {

class TlsIdentity {
public:
    TlsIdentity() = default;
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity &) = delete;
    TlsIdentity &operator=(const TlsIdentity &) = delete;

    // A new CA (P-256, self-signed, CA:TRUE) and a server certificate signed
    // by it for IP:127.0.0.1, IP:::1 and DNS:localhost.  False with a reason.
    bool Generate(std::string &strError);

    // The same with a server certificate of other names or another validity
    // (seconds from now), for tests of certificates a client must refuse.
    struct ServerCertOptions {
        std::string strAltNames = "IP:127.0.0.1,IP:::1,DNS:localhost";
        long lNotBeforeSeconds = -3600;
        long lNotAfterSeconds = 10L * 365 * 24 * 3600;
    };
    bool Generate(const ServerCertOptions &options, std::string &strError);

    X509 *ServerCert() const { return m_pServerCert; }
    EVP_PKEY *ServerKey() const { return m_pServerKey; }
    // The CA certificate in PEM form: the file a box trusts.
    std::string CaPem() const;

private:
    X509 *m_pCaCert = nullptr;
    EVP_PKEY *m_pCaKey = nullptr;
    X509 *m_pServerCert = nullptr;
    EVP_PKEY *m_pServerKey = nullptr;
};

}  // namespace hubsim

#endif
