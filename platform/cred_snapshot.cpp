// The credential loading's snapshot of cred_snapshot.h.
#include "cred_snapshot.h"

#include <atomic>
#include <chrono>
#include <string>

#include "base/fork_generation.h"

namespace merohost {
namespace {

// The loads of a credential loading follow its ID lookup at once; a load
// later than this reads the store again.
constexpr long N_SNAPSHOT_MS = 100;

// Writes of this process so far.
std::atomic<unsigned long> g_nWrites(0);

struct Snapshot {
    bool blRecord = false;   // the record is still to be served
    bool blSession = false;  // the session (or its absence) is still to be served
    bool blSessionStored = false;
    unsigned long nForkGeneration = 0;
    unsigned long nWrites = 0;
    std::chrono::steady_clock::time_point tTaken;
    _tag_mero_cred_ cred;
    _tag_mero_cred_sess_ sess;

    // The tokens are not kept a moment longer than needed.
    void ClearSession()
    {
        blSession = false;
        sess.strAccessToken.assign(sess.strAccessToken.size(), '\0');
        sess.strAccessToken.clear();
        sess.strCsrfToken.clear();
    }
};

thread_local Snapshot t_snapshot;

// True while the snapshot may still serve the ID's loads.
bool Serves(const Snapshot &snapshot, int64_t lId)
{
    return snapshot.cred.lId == lId && snapshot.nForkGeneration == merobase::ForkGeneration() &&
           snapshot.nWrites == g_nWrites.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() - snapshot.tTaken <= std::chrono::milliseconds(N_SNAPSHOT_MS);
}

}  // namespace

unsigned long CredSnapshotWrites()
{
    return g_nWrites.load(std::memory_order_acquire);
}

void CredSnapshotKeep(const MERO_CRED &cred, const MERO_CRED_SESS *pSess, unsigned long nWritesBefore)
{
    Snapshot &snapshot = t_snapshot;
    CredSnapshotDrop();
    snapshot.nWrites = nWritesBefore;
    snapshot.nForkGeneration = merobase::ForkGeneration();
    snapshot.tTaken = std::chrono::steady_clock::now();
    snapshot.cred = cred;
    snapshot.cred.pNext = nullptr;
    snapshot.blSessionStored = pSess != nullptr;
    if (pSess != nullptr) {
        snapshot.sess = *pSess;
    }
    snapshot.blRecord = true;
    snapshot.blSession = true;
}

bool CredSnapshotTakeRecord(int64_t lId, MERO_CRED *pCred)
{
    Snapshot &snapshot = t_snapshot;
    if (!snapshot.blRecord || !Serves(snapshot, lId)) {
        CredSnapshotDrop();
        return false;
    }
    MERO_CRED *pNext = pCred->pNext;  // a record of a list stays in it
    *pCred = snapshot.cred;
    pCred->pNext = pNext;
    snapshot.blRecord = false;
    return true;
}

int CredSnapshotTakeSession(int64_t lId, MERO_CRED_SESS *pSess)
{
    Snapshot &snapshot = t_snapshot;
    if (!snapshot.blSession || !Serves(snapshot, lId)) {
        CredSnapshotDrop();
        return -1;
    }
    const bool blStored = snapshot.blSessionStored;
    if (blStored) {
        *pSess = snapshot.sess;
    }
    snapshot.ClearSession();
    return blStored ? 1 : 0;
}

void CredSnapshotDrop()
{
    Snapshot &snapshot = t_snapshot;
    snapshot.blRecord = false;
    if (snapshot.blSession) {
        snapshot.ClearSession();
    }
}

void CredSnapshotWritten()
{
    g_nWrites.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace merohost
