// Inside the platform: the one read transaction of a credential loading.
//
// A program loads a credential as store calls in a row on one thread: the
// ID of the application (MEROCredIDGetByApplication), then the record and
// the session of that ID (MEROCredLoad, MEROCredSessLoad; the built-in
// defaults of ID -1 between them need no store).  The ID lookup reads the
// record and its session in the same statement, so the three reads are one
// read transaction; the two loads that follow take them from this thread's
// snapshot of it.  The snapshot serves each load once, and only while it is
// the same transaction in all but name: taken moments ago (N_SNAPSHOT_MS)
// in this process (not a parent's, by the fork generation), with no store
// call of this thread and no write of this process since.  Every other load
// reads the store, which sees what other processes committed at once.
#ifndef MERO_PLATFORM_CRED_SNAPSHOT_H
#define MERO_PLATFORM_CRED_SNAPSHOT_H

#include <stdint.h>

#include "cred_record.h"

namespace merohost {

// The writes of this process so far, read before the ID lookup's statement.
unsigned long CredSnapshotWrites();
// Keeps what the ID lookup read for this thread: the record, and its
// session when one is stored (null: none); nWritesBefore as read before.
void CredSnapshotKeep(const MERO_CRED &cred, const MERO_CRED_SESS *pSess, unsigned long nWritesBefore);
// The record of that ID into pCred from this thread's snapshot; false when
// the snapshot cannot serve it (the store is read then).
bool CredSnapshotTakeRecord(int64_t lId, MERO_CRED *pCred);
// The session of that ID into pSess: 1 when served, 0 when the snapshot
// knows that none is stored, -1 when it cannot serve it.
int CredSnapshotTakeSession(int64_t lId, MERO_CRED_SESS *pSess);
// Any other store call of this thread: the snapshot is over.
void CredSnapshotDrop();
// A write of this process (on any thread), once committed: every snapshot
// taken before is stale.
void CredSnapshotWritten();

// A store call that writes, for its whole length: this thread's snapshot is
// over when it begins, and every snapshot of the process is stale once it
// ends, whatever its outcome.
class CredWriting {
public:
    CredWriting() { CredSnapshotDrop(); }
    ~CredWriting() { CredSnapshotWritten(); }
    CredWriting(const CredWriting &) = delete;
    CredWriting &operator=(const CredWriting &) = delete;
};

}  // namespace merohost

#endif
