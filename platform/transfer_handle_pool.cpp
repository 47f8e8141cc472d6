// The per-thread pool of easy handles of the WebAPI transfer.
#include "transfer_handle_pool.h"

#include <list>

#include "base/fork_generation.h"

namespace merohost {
namespace {

// ---- per-thread pool of easy handles -------------------------------------------
// A pooled handle keeps its live connection and TLS session between requests
// to the same server.  Handles never cross threads, so the pool needs no
// lock; a pool inherited through fork is abandoned (its connections belong
// to the parent), known by the fork generation without a system call.  The pool holds up to N_MAX_POOLED servers; when a new
// one comes, the server used least recently goes.  A handle whose exchange
// did not complete (a dead server, a cut connection) is never kept, so dead
// servers tried in a fallback cannot push out the live one.  A pooled handle
// keeps the options that are the same for every exchange (ConfigureOnce);
// each exchange sets all the others again.

using PooledHandle = HandleLease::Entry;

struct HandlePool {
    unsigned long nForkGeneration = merobase::ForkGeneration();  // of the process that made the handles
    std::list<PooledHandle> idle;  // most recently used first
    // One handle of a failed exchange, its connection gone, for the next new server: a
    // fallback over many dead servers does not set up a handle for each.
    // It belongs to no server and is never found by one.
    CURL *pSpare = nullptr;
    ~HandlePool()
    {
        if (nForkGeneration != merobase::ForkGeneration()) return;
        for (PooledHandle &entry : idle) curl_easy_cleanup(entry.pCurl);
        if (pSpare) curl_easy_cleanup(pSpare);
    }
};

const size_t N_MAX_POOLED = 16;

HandlePool &ThreadPool()
{
    static thread_local HandlePool pool;
    if (pool.nForkGeneration != merobase::ForkGeneration()) {
        pool.idle.clear();  // the parent's handles: never touched here
        pool.pSpare = nullptr;
        pool.nForkGeneration = merobase::ForkGeneration();
    }
    return pool;
}

}  // namespace

bool PoolHolds(const std::string &strOrigin)
{
    for (const PooledHandle &entry : ThreadPool().idle) {
        if (entry.strOrigin == strOrigin) return true;
    }
    return false;
}

HandleLease::HandleLease(const std::string &strOrigin, bool blReuse) : m_blReuse(blReuse)
{
    if (m_blReuse) {
        HandlePool &pool = ThreadPool();
        for (auto it = pool.idle.begin(); it != pool.idle.end(); ++it) {
            if (it->strOrigin == strOrigin) {
                m_pCurl = it->pCurl;
                m_blConfigured = true;
                m_entry.splice(m_entry.begin(), pool.idle, it);  // in use: a nested exchange gets a handle of its own
                return;
            }
        }
        m_entry.push_back(PooledHandle{strOrigin, nullptr});  // the entry it goes back into the pool with
        if (pool.pSpare) {
            m_pCurl = pool.pSpare;
            m_blConfigured = true;
            pool.pSpare = nullptr;
            m_entry.front().pCurl = m_pCurl;
            return;
        }
    }
    m_pCurl = curl_easy_init();
    if (!m_entry.empty()) m_entry.front().pCurl = m_pCurl;
}

HandleLease::~HandleLease()
{
    if (!m_pCurl) return;
    if (!m_blConfigured) {
        curl_easy_cleanup(m_pCurl);  // never used: not worth keeping half set up
        return;
    }
    if (m_blReuse && m_blCompleted && !m_entry.empty()) {
        HandlePool &pool = ThreadPool();
        if (!PoolHolds(m_entry.front().strOrigin)) {
            // Its options stay: the next exchange sets the ones that change.
            pool.idle.splice(pool.idle.begin(), m_entry);
            while (pool.idle.size() > N_MAX_POOLED) {
                curl_easy_cleanup(pool.idle.back().pCurl);
                pool.idle.pop_back();
            }
            return;
        }
    }
    if (m_blReuse && !m_blCompleted) {
        HandlePool &pool = ThreadPool();
        if (!pool.pSpare) {
            // libcurl closed its connection on the failure: only the
            // handle, with its fixed options, is used again.
            pool.pSpare = m_pCurl;
            return;
        }
    }
    curl_easy_cleanup(m_pCurl);
}

}  // namespace merohost
