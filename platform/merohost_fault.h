// Fault injection of the stand-in platform, for tests.
//
// Every platform call counts its uses in the process; a fault set on a call
// makes its n-th use (counted from when the fault was set) fail as a real
// failure would: the failure result, and the last-error record set to
// MLIBC_ERR_INJECTED with the call's name as the source file.
//
// Other processes in the box read faults from the control file
// "/usr/mero/host/faults" once, at their first platform call: one fault a
// line, "CALL NTH" or "CALL NTH sticky"; CALL "*" counts every platform call.
//
// A line "CALL NTH kill [PROGRAM]" stops a process as a power cut would: it
// ends with SIGKILL right after the NTH use of CALL returned, when its next
// platform call begins or, when none follows, as it exits.  With PROGRAM only
// a program of that name (its short name) is stopped; a child that the
// process forks is never stopped by it.
#ifndef MERO_PLATFORM_MEROHOST_FAULT_H
#define MERO_PLATFORM_MEROHOST_FAULT_H

#include "base/box_names.h"  // MHOST_FAULT_FILE

#ifdef __cplusplus
extern "C" {
#endif


// Fails the nth use (1-based) of szCall from now on; blSticky: that use and
// every later one.  szCall "*" counts the uses of all platform calls together.
void MHostFaultSet(const char *szCall, int nth, int blSticky);
// Removes every fault set in this process and resets the counts.
void MHostFaultClear(void);
// How many failures were injected in this process since the last clear.
int MHostFaultInjected(void);

// ---- test control of the request class ------------------------------------
// The request class looks at its settings file at most once a second; a test
// that has just changed the file makes the next exchange of every thread
// read it again.
void MHostRequestSettingsChanged(void);

// ---- test control of the sectioned files -------------------------------------
// The parse cache learns of a changed file from its watcher thread, some
// microseconds after the write; a test that looks a file up right after it
// changed it calls this first, which takes every change made so far at once.
void MHostSectionFilesChanged(void);

// ---- test control of the sealing key -------------------------------------------
// A change of the sealing key made through the platform is seen by every
// process at its next request; one made otherwise (a test that writes or
// removes the file itself) within a second.  A test that has just done so
// calls this, and the next request of this process reads the file again.
void MHostSealKeysChanged(void);

#ifdef __cplusplus
}
#endif

#endif
