// merohubctl: the words that shell completion offers (the bash completion
// script asks the tool itself, so every command, option and value it has
// completes as its help text describes it).
#ifndef MEROHUBCTL_CTL_COMPLETE_H
#define MEROHUBCTL_CTL_COMPLETE_H

#include <string>

#include "ctl_common.h"

namespace ctl {

// The words that complete "merohubctl [GROUP] ...": with no group the group
// names and the global options; with one its subcommands and its options,
// as its help text names them.  One word a line.
std::string CompletionWords(const Group *const *ppGroups, size_t nGroups, const std::string &strGroup);

// What completes the next word of "merohubctl GROUP WORD...", given the words
// typed after the group (the word being completed left out), one a line:
// words, and where the completion is not a list of words one of
//   ":files"    a path ("get-file PATH", "--ca-out FILE"),
//   ":hosts"    a host name ("join --server HOST"),
//   ":command"  a command line that starts after the last "--" ("idle run 5 -- COMMAND").
// A value that has no list of its own ("--token TOKEN") gets no line at all.
std::string CompletionNext(const Group &group, const Args &words);

}  // namespace ctl

#endif
