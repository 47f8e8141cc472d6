// Host disk power management: the idle timer after which every disk of the
// box goes to sleep.  One timer holds for all disks together.
#ifndef MERO_HOST_MERO_DISK_H
#define MERO_HOST_MERO_DISK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Stores the disks' current idle timer in *pullIdleTime; 0 on success,
// negative on failure (last-error record set, *pullIdleTime untouched).
int MERODiskAllIdleTimerGet(uint64_t *pullIdleTime);
// Sets the idle timer of every disk; 0 on success, negative on failure.
int MERODiskAllIdleTimerSet(uint64_t ullIdleTime);

#ifdef __cplusplus
}
#endif

#endif
