// Inside the platform: the service manager's record of each unit, one
// key="value" file a unit under MHOST_SERVICES_DIR:
//   active="yes"|"no"  enabled="yes"|"no"  reloads="N"
// A unit without a file is known, inactive and disabled, never reloaded.
// Changes are made under the services lock (exclusive flock), so processes
// never lose one another's updates.
#ifndef MERO_PLATFORM_SERVICE_STATE_H
#define MERO_PLATFORM_SERVICE_STATE_H

#include <string>

#include "base/box_names.h"
#include "state_lock.h"

namespace merohost {
namespace services {

struct UnitState {
    bool blActive = false;
    bool blEnabled = false;
    long lReloads = 0;
};

// A unit name: 1 to 255 of A-Z a-z 0-9 @ . _ - (not beginning with '.'),
// for example "merocacheclient" or "file-protocol.target".
bool ValidUnitName(const char *szUnit);

// The services lock (exclusive).
class ServicesLock : public StateLock {
public:
    ServicesLock() : StateLock(MHOST_SERVICES_DIR, MHOST_SERVICES_LOCK, true) {}
};

// The unit's state (defaults when it has no file); 0, negative with the last
// error recorded when its file cannot be read or parsed.
int LoadUnit(const std::string &strUnit, UnitState &state);
// Replaces the unit's file whole; 0, negative with the last error recorded.
int SaveUnit(const std::string &strUnit, const UnitState &state);

}  // namespace services
}  // namespace merohost

#endif
