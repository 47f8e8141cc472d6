// The servers' sealing keys, learnt once per process (seal_key_cache.h).
#include "seal_key_cache.h"

#include <map>
#include <mutex>

namespace merohost {
namespace {

// ---- the servers' sealing keys, learnt once per process -------------------------

struct KeyCache {
    std::mutex lock;
    std::map<std::string, std::string> keys;  // by origin
};

KeyCache &Keys()
{
    static KeyCache *pCache = new KeyCache;  // used until exit
    return *pCache;
}

}  // namespace

bool CachedKey(const std::string &strOrigin, std::string &strKey)
{
    KeyCache &cache = Keys();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.keys.find(strOrigin);
    if (it == cache.keys.end()) return false;
    strKey = it->second;
    return true;
}

void StoreKey(const std::string &strOrigin, const std::string &strKey)
{
    KeyCache &cache = Keys();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.keys[strOrigin] = strKey;
}

void ForgetSealKey(const std::string &strOrigin)
{
    KeyCache &cache = Keys();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.keys.erase(strOrigin);
}

}  // namespace merohost
