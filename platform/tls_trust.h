// The certificates that TLS connections of the request class trust: the
// system CA folder (certificates looked up by hash when needed) and the box
// CA file, in a store of each connection's own.
#ifndef MERO_PLATFORM_TLS_TRUST_H
#define MERO_PLATFORM_TLS_TRUST_H

#include <curl/curl.h>

#include <string>

namespace merohost {

// Sets the options that keep libcurl from loading a CA bundle of its own for
// each new connection; the trusted certificates come from InstallTrust.
void PrepareTrust(CURL *pCurl);

// For libcurl's SSL context hook: makes pSslCtx verify the server against
// the system CA folder (or, without one, the system bundle) plus strCaFile
// (when it is readable).  An error when the system's certificates cannot be
// used, so that no connection goes unverified.
CURLcode InstallTrust(CURL *pCurl, void *pSslCtx, const std::string &strCaFile);

}  // namespace merohost

#endif
