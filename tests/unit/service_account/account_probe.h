// What the service-account tests see of the platform calls the library makes:
// the passwords handed to the shadow records (only in this test process), and
// a deletion that reports success while the account stays, as a platform
// whose directory puts an account straight back would.
#ifndef MEROHUB_TESTS_UNIT_SERVICE_ACCOUNT_ACCOUNT_PROBE_H
#define MEROHUB_TESTS_UNIT_SERVICE_ACCOUNT_ACCOUNT_PROBE_H

#include <string>
#include <vector>

namespace accountprobe {

// Every password set on a shadow record since the last Reset, in order
// (read it while no creation runs).
std::vector<std::string> &Passwords();
// When true, account deletion gives 0 without deleting anything.
extern bool g_blDeleteKeepsAccount;
void Reset();

}  // namespace accountprobe

#endif
