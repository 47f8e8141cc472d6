// Inside the platform: the per-thread pool of libcurl easy handles of the
// WebAPI transfer (webapi_transfer.h).  A pooled handle keeps its live
// connection and TLS session between requests to the same server.
#ifndef MERO_PLATFORM_TRANSFER_HANDLE_POOL_H
#define MERO_PLATFORM_TRANSFER_HANDLE_POOL_H

#include <list>
#include <string>

#include <curl/curl.h>

namespace merohost {

// Sets the options that are the same for every exchange of a handle.
typedef void (*HandleConfigurer)(CURL *pCurl, bool blReuse);

// True when the thread keeps a handle for that server, whose last exchange
// completed (its connection is likely alive).
bool PoolHolds(const std::string &strOrigin);

// A handle for one exchange, returned to the pool (or cleaned up) at the end.
class HandleLease {
public:
    HandleLease(const std::string &strOrigin, bool blReuse);
    ~HandleLease();
    HandleLease(const HandleLease &) = delete;
    HandleLease &operator=(const HandleLease &) = delete;
    CURL *Get() const { return m_pCurl; }
    // Sets the options that are the same for every exchange, unless the
    // handle came from the pool with them.  A handle is kept only once they
    // are set.
    void Configure(HandleConfigurer fnConfigureOnce, bool blReuse)
    {
        if (m_blConfigured) return;
        fnConfigureOnce(m_pCurl, blReuse);
        m_blConfigured = true;
    }
    // The exchange completed: the handle's connection may be used again.
    void Completed() { m_blCompleted = true; }

    // The pool's entry of a handle: its server and the handle.
    struct Entry {
        std::string strOrigin;
        CURL *pCurl;
    };

private:
    // The leased handle's entry, moved out of the pool's list and back
    // without copying or allocating (empty while no handle is leased).
    std::list<Entry> m_entry;
    bool m_blReuse;
    bool m_blCompleted = false;
    bool m_blConfigured = false;
    CURL *m_pCurl = nullptr;
};

}  // namespace merohost

#endif
