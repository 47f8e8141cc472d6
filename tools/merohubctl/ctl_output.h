// merohubctl: what every subcommand gets without doing anything itself: the
// global options (--json, -v/--verbose), the JSON form of its output, the
// help of one subcommand, and the words that shell completion offers.
//
// A subcommand takes part by printing only through the helpers of
// ctl_common.h: PrintJson (its result), Report (a result with a text form),
// Say (a progress or confirmation line), Usage and Failed.  With --json they
// are collected and printed as one JSON object when the command ends.
#ifndef MEROHUBCTL_CTL_OUTPUT_H
#define MEROHUBCTL_CTL_OUTPUT_H

#include <string>

#include <json/json.h>

#include "ctl_common.h"

namespace ctl {

struct GlobalOptions {
    bool blJson = false;     // --json: one JSON object on standard output
    bool blVerbose = false;  // -v, --verbose: the library's log lines on standard error too
};

// Takes the global options out of args, wherever they stand before a "--"
// (the "--" itself is dropped; what follows it is left as it is).
GlobalOptions TakeGlobalOptions(Args &args);

// Opens the log of this process; with blVerbose every line also goes to
// standard error as it is logged.
void OpenLog(bool blVerbose);
bool Verbose();

// Turns the JSON output on for the rest of the process.
void SetJsonOutput(bool blJson);
bool JsonOutput();

// JSON output: what the helpers of ctl_common.h collect.
void SetResult(const Json::Value &jsResult);
void AddMessage(const std::string &strMessage);
void SetError(const std::string &strError);

// Ends a command: in JSON mode prints
//   {"command": ..., "exit": N, "success": N == 0, "result": ..., "messages": [...], "error": ...}
// ("result" and "error" only when there is one).  Returns iExit.
int FinishCommand(const std::string &strCommand, int iExit);

// The help of a group, or only the entries of the subcommand named first in
// args (for example "credential get --help"), when the group has it.
std::string HelpFor(const Group &group, const Args &args);

// The words that complete "merohubctl [GROUP] ...": with no group the group
// names and the global options; with one its subcommands and its options,
// as its help text names them.  One word a line.
std::string CompletionWords(const Group *const *ppGroups, size_t nGroups, const std::string &strGroup);

}  // namespace ctl

#endif
