// Host request class: one authenticated WebAPI request to the server that a
// credential record names.
//
// Wire form (see docs/webapi-protocol.md): POST
// <protocol>://<host>:<port>/webapi/entry.cgi with the form fields "api",
// "version", "method", each parameter JSON-encoded, and the session's access
// token in the field "_token".  Owned by its creator; release with delete.
#ifndef MERO_HOST_MERO_CRED_REQUEST_H
#define MERO_HOST_MERO_CRED_REQUEST_H

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

#include <json/json.h>

#include "host/mero_cred.h"

namespace MERO {

// Body protection of a request.
enum _tag_CRED_REQ_CRYPTO {
    CRED_REQ_CRYPTO_NONE = 0,  // body sent as it is (TLS protects it on https)
    CRED_REQ_CRYPTO_SEAL = 2,  // body and answer sealed to the server's public key
};

// Error numbers of GetError() after a failed Process().
enum _tag_CRED_REQ_ERROR {
    CRED_REQ_ERR_NONE = 0,
    CRED_REQ_ERR_NOT_AIMED = 1,        // no URL set, or a URL the class cannot use
    CRED_REQ_ERR_RESOLVE = 2,          // the host name does not resolve
    CRED_REQ_ERR_CONNECT = 3,          // the connection was refused or failed
    CRED_REQ_ERR_TIMEOUT = 4,          // connect or total time-out reached
    CRED_REQ_ERR_TLS = 5,              // TLS handshake or certificate check failed
    CRED_REQ_ERR_TRANSFER = 6,         // sending or receiving broke off
    CRED_REQ_ERR_HTTP_STATUS = 7,      // an unexpected HTTP status (kind 3: not 200; kind 0: not 2xx and not 304)
    CRED_REQ_ERR_TOO_LARGE = 8,        // the answer exceeds the size cap
    CRED_REQ_ERR_SEAL = 9,             // sealing failed: no server key, or an answer that does not open
    CRED_REQ_ERR_STREAM = 10,          // the answer could not be written into the response stream
    CRED_REQ_ERR_PROXY = 11,           // the proxy refused or failed
    CRED_REQ_ERR_NOT_MODIFIED = 21,    // the server reports the local copy current (HTTP 304)
    CRED_REQ_ERR_INTERNAL = 99,        // anything else (out of memory, library failure)
};

class CredRequest {
public:
    // Writer for SetRespStream: like fwrite's callback; null selects fwrite.
    typedef size_t (*RespWriter)(const void *pData, size_t cbSize, size_t nCount, FILE *pFile);

    // An empty request; aim it with CredRequestUtil::SetWebAPIURL.
    CredRequest();
    virtual ~CredRequest();
    CredRequest(const CredRequest &) = delete;
    CredRequest &operator=(const CredRequest &) = delete;

    // A new request for that call on the credential's protocol, host and
    // port, carrying the session's access token; null on failure.
    static CredRequest *CreateWebAPIRequest(const MERO_CRED *pCred, const MERO_CRED_SESS *pSess,
                                            const std::string &strAPI, int iVersion,
                                            const std::string &strMethod, const Json::Value &jsParams);
    // The same with the record and session of that credential ID, loaded here.
    static CredRequest *CreateWebAPIRequest(int64_t credID, const std::string &strAPI, int iVersion,
                                            const std::string &strMethod, const Json::Value &jsParams);

    // Adds the members of a JSON object to the body (each JSON-encoded).
    // False when jsParams is not an object.
    bool AddPostParam(const Json::Value &jsParams);
    // True when the mode is accepted (NONE, or SEAL on a plain-http URL or on
    // https, where TLS already protects the body and sealing adds nothing).
    bool SetEncryptMode(_tag_CRED_REQ_CRYPTO mode);
    bool SetEncryptMode(int mode) { return SetEncryptMode(static_cast<_tag_CRED_REQ_CRYPTO>(mode)); }
    std::string GetURL() const;
    // With an open file and a null writer: the answer body goes into the file
    // instead of memory.  False when pFile is null.
    bool SetRespStream(FILE *pFile, RespWriter fnWriter);

    // Runs the exchange.  blReuse: true lets the request use (and keep) the
    // process's pooled connection and TLS session to that server; false uses
    // a connection of its own.  iAnswerKind: 3 expects a WebAPI answer (HTTP
    // 200, kept in memory up to the cap); 0 takes the body as it comes (into
    // the response stream when set) and treats HTTP 304 as error 21.
    // True when an answer was received; otherwise GetError() says why.
    bool Process(bool blReuse, int iAnswerKind);
    // The answer body (empty when it went into a stream).
    std::string GetResponse() const;
    int GetError() const;

    // Used by CredRequestUtil.
    bool SetURL(const std::string &strURL);
    void SetAccessToken(const std::string &strToken);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

namespace CredRequestUtil {
// Aims the request at that API on the credential's protocol, host and port:
// true when the URL was set.
bool SetWebAPIURL(const MERO_CRED *pCred, const std::string &strAPI, int iVersion,
                  const std::string &strMethod, CredRequest *pRequest);
}  // namespace CredRequestUtil

}  // namespace MERO

#endif
