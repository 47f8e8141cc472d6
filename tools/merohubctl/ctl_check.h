// merohubctl: the checks a command line passes before its group runs: known
// options and subcommands (with a "did you mean" for a mistyped one), and
// that this machine is a box.
#ifndef MEROHUBCTL_CTL_CHECK_H
#define MEROHUBCTL_CTL_CHECK_H

#include <string>
#include <vector>

#include "ctl_common.h"

namespace ctl {

// The arguments of the group before its "--" (the first nBeforeEnd of args)
// name only subcommands and options its help knows; false with the message
// otherwise ("unknown option '--frob' of send", "unknown credential
// subcommand 'gte'; did you mean 'get'?").
bool CheckCommandLine(const Group &group, const Args &args, size_t nBeforeEnd, std::string &strWhy);

// ", did you mean 'WORD'?" when a candidate is close to strWord; empty otherwise.
std::string DidYouMean(const std::string &strWord, const std::vector<std::string> &candidates);

// True on a box: the box's version file is there.  merohubctl refuses to run
// elsewhere (unless told so), before it touches the machine's own
// /etc/meroinfo.conf or /usr/mero.
bool OnABox();

}  // namespace ctl

#endif
