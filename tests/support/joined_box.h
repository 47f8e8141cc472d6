// Test support: a box in the state the host's join leaves it in, built
// through the library and the platform, and the probe plugin that records
// how it was run.
#ifndef MEROHUB_TESTS_SUPPORT_JOINED_BOX_H
#define MEROHUB_TESTS_SUPPORT_JOINED_BOX_H

#include <string>

namespace boxtest {

// Both credentials of strHost (https, iPort) with the extra information
// {"sn": strServerSn}, the service account, both client daemons active and
// enabled, a HUB web session under each index name, "join_ark_hub" and
// "ark_hub_self_join" "yes", and the administrators group as the HUB's extra
// administrators.  What could not be made, as text; empty when all was.
std::string MakeJoinedBox(const std::string &strHost, int iPort, const std::string &strServerSn);

// Installs the probe plugin (tests/support/programs/plugin_probe.cpp) as
// strName in the set strSet of the owner hub_client; a name holding "fail"
// exits non-zero.  It appends a record of every run to SZ_PROBE_RECORD.
bool InstallProbePlugin(const std::string &strSet, const std::string &strName);
constexpr const char *SZ_PROBE_RECORD = "/tmp/plugin-seen.txt";

}  // namespace boxtest

#endif
