// The status check (MEROHUBClientStatus) with the inconsistencies it logged,
// for the status command and for the join, which tells a whole joined box
// from one that an interrupted leave left half-way.
#ifndef MEROHUBCTL_STATUS_CHECK_H
#define MEROHUBCTL_STATUS_CHECK_H

#include <string>
#include <vector>

namespace ctl {

// Runs the status check with the library's log lines copied to a memory
// file as well (syslog's LOG_PERROR writes them to standard error), and
// gives back whether the box is joined and, in errors, the conditions of the
// "Status Error" lines.
bool CheckStatus(std::vector<std::string> &errors);

}  // namespace ctl

#endif
