// merohubctl: what a group's help text says about its command line.  The
// help is the one description of every subcommand: its synopsis lines name
// the subcommands, the options (and whether one takes a value) and the
// positional arguments, and the checks of the command line, the "did you
// mean" and the shell completion all read it from there.
//
// A help text is a list of entries; each starts with a synopsis line indented
// by exactly two spaces ("  join --server HOST ... [--sn SN]"), and the lines
// after it describe it.
#ifndef MEROHUBCTL_CTL_GRAMMAR_H
#define MEROHUBCTL_CTL_GRAMMAR_H

#include <string>
#include <vector>

#include "ctl_common.h"

namespace ctl {

// One option of a synopsis: "--server HOST" takes a value, "[--cache]" does not.
struct OptionSpec {
    std::string strName;         // "--server"
    std::string strPlaceholder;  // "HOST"; empty for a flag
};

// One entry of a help text.
struct HelpEntry {
    std::vector<std::string> words;        // of the synopsis line
    std::string strText;                   // the whole entry
    std::string strSubcommand;             // "get" of "credential get"; empty when none
    std::vector<OptionSpec> options;
    std::vector<std::string> positionals;  // "PATH", "API", ...; "--" and "COMMAND..." as written
};

std::vector<HelpEntry> ParseHelp(const char *szHelp);

// The subcommands of a group whose every entry starts with one ("credential
// get", "idle run"); empty for a group that takes its arguments directly.
std::vector<std::string> Subcommands(const Group &group);

// The entries of the subcommand (all of the group's entries when it has none
// or strSub is not one of them).
std::vector<HelpEntry> EntriesFor(const Group &group, const std::string &strSub);

// The option of the entries with that name; null when none.
const OptionSpec *FindOption(const std::vector<HelpEntry> &entries, const std::string &strName);

// True for a word that is written like an option: "-x", "--name", "--name=value"
// (not "-", "--" or a negative number).
bool LooksLikeOption(const std::string &strWord);

// The word of candidates closest to strWord when it is close enough to be
// what was meant ("credentail" -> "credential"); empty otherwise.
std::string Nearest(const std::string &strWord, const std::vector<std::string> &candidates);

}  // namespace ctl

#endif
