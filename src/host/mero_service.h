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

// ---- starting, stopping and the active state ----------------------------------

// Active states of a unit.
#define MERO_SYSTEMD_ACTIVE_STATUS_INACTIVE 0
#define MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE 1

// Starts / stops the unit; true when it is active / inactive afterwards (also
// when it already was).  False for a name that is not a unit name, or when
// its state cannot be stored.
bool MEROCSystemdStart(const char *szUnit);
bool MEROCSystemdStop(const char *szUnit);
// MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE or _INACTIVE (a unit never started is
// inactive); negative when the name is not a unit name or the state cannot
// be read.
int MEROCSystemdActiveStatusGet(const char *szUnit);

#ifdef __cplusplus
}

#include <string>

// Enables / disables the unit (whether the box starts it when it boots);
// true when it is enabled / disabled afterwards.
bool MEROSystemdEnable(const std::string &strUnit);
bool MEROSystemdDisable(const std::string &strUnit);
// 1 when the unit is enabled, 0 when not, negative as for the active state.
int MEROSystemdIsEnabled(const std::string &strUnit);
#endif

#endif
