// Host service manager: the box's units (daemons and targets), each with
// its active and enabled state and a count of its reloads.
#ifndef MERO_HOST_MERO_SERVICE_H
#define MERO_HOST_MERO_SERVICE_H

#ifdef __cplusplus
extern "C" {
#endif

// Reloads the unit (for a target: every service it groups); true when it was
// reloaded.  False for a name that is not a unit name.
bool MEROCSystemdReload(const char *szUnit);

#ifdef __cplusplus
}
#endif

#endif
