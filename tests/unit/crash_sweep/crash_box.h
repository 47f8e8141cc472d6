// What the crash sweep reads of a box after a run was killed and after the
// next run ended: whether its files parse, its HUB pieces (read from the
// files and the store themselves, not through the status check), which rows
// of the status check hold for them, and the debris a run left.
#ifndef MEROHUB_TESTS_UNIT_CRASH_SWEEP_CRASH_BOX_H
#define MEROHUB_TESTS_UNIT_CRASH_SWEEP_CRASH_BOX_H

#include <string>
#include <vector>

namespace crashtest {

// The folders the box's state lives in.
extern const std::vector<std::string> RG_STATE_FOLDERS;

// The files of the box with a format of their own that do not parse
// (key="value" files, JSON files and lines, the account files, the
// credential store), as text; empty when all do.
std::string UnparsedFiles();

// The HUB pieces of the box.
struct HubPieces {
    std::string strJoinFlag;   // "join_ark_hub" of the host configuration, "" when not set
    int nHubRecords = 0;       // "MERO.HUB" credential records
    int nHubWithoutSession = 0;
    int nNcRecords = 0;        // "MERO.NotificationCenter" records
    int nNcWithoutSession = 0;
    int nWebSessions = 0;      // HUB web sessions (kind 13, either index name)
    bool blCacheActive = false, blCacheEnabled = false, blGpoActive = false, blGpoEnabled = false;
    int nAccounts = 0;         // "MeroHUB" lines of passwd
    int nShadows = 0;          // ... of shadow
    int nAdminMemberships = 0; // ... among the members of "administrators"
    bool blHubConfDir = false; // "/usr/mero/etc/HUB/"
};
HubPieces ReadHubPieces();

// The conditions of the status check's rows that hold for those pieces, in
// the check's order, as it logs them.
std::vector<std::string> RowsThatHold(const HubPieces &pieces);

// What is wrong with a box that is to be wholly joined, or wholly left
// (nothing of the joined state but the settings file); empty when nothing.
std::string NotWhollyJoined(const HubPieces &pieces);
std::string NotWhollyLeft(const HubPieces &pieces);
// The service account there once and an administrator, or not there at all.
std::string NotOneAccount(const HubPieces &pieces);
std::string AccountLeft(const HubPieces &pieces);
// "/usr/mero/etc/HUB/" there while the account is not: an account deletion
// cut off between the deletion and the folder's removal leaves it, and the
// next deletion, finding no account, removes nothing.  Empty otherwise.
std::string HubFolderWithoutAccount(const HubPieces &pieces);

// Temporary files of the box's state folders, as text ("" when none).
std::string TempFiles();
// Locks of the box that another process cannot take, as text.
std::string HeldLocks();

// "a, b, c"
std::string Joined(const std::vector<std::string> &items);

}  // namespace crashtest

#endif
