// The servers' sealing keys, learnt once per process (seal_key_cache.h).
#include "seal_key_cache.h"

#include <map>
#include <mutex>

namespace merohost {
namespace {

// ---- the servers' sealing keys, learnt once per process -------------------------

struct KeyCache {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const merowire::SealKey>> keys;  // by origin
};

KeyCache &Keys()
{
    static KeyCache *pCache = new KeyCache;  // used until exit
    return *pCache;
}

}  // namespace

std::shared_ptr<const merowire::SealKey> CachedKey(const std::string &strOrigin)
{
    KeyCache &cache = Keys();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.keys.find(strOrigin);
    return it == cache.keys.end() ? nullptr : it->second;
}

std::shared_ptr<const merowire::SealKey> StoreKey(const std::string &strOrigin, const std::string &strKey)
{
    std::shared_ptr<const merowire::SealKey> pKey = merowire::ImportSealKey(strKey);  // outside the lock
    if (!pKey) return nullptr;
    KeyCache &cache = Keys();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.keys[strOrigin] = pKey;
    return pKey;
}

void ForgetSealKey(const std::string &strOrigin)
{
    KeyCache &cache = Keys();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.keys.erase(strOrigin);
}

}  // namespace merohost
