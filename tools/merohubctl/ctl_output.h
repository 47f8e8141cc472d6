// merohubctl: what every subcommand gets without doing anything itself: the
// global options (--json, -v/--verbose, --outside-box), the JSON form of its
// output and the help of one subcommand.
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
    bool blJson = false;        // --json: one JSON object on standard output
    bool blVerbose = false;     // -v, --verbose: the library's log lines on standard error too
    bool blOutsideBox = false;  // --outside-box: run on a machine that is not a box
    size_t nBeforeEnd = 0;      // how many of the arguments left stood before the "--" (all without one)
};

// Takes the global options out of args, wherever they stand before a "--"
// (the "--" itself is dropped; what follows it is left as it is, and
// nBeforeEnd says where it began).
GlobalOptions TakeGlobalOptions(Args &args);

// Opens the log of this process; with blVerbose every line also goes to
// standard error as it is logged.
void OpenLog(bool blVerbose);
bool Verbose();

// The command line as typed (without the program's name), for the next step
// a failure suggests: CommandLineWith("-v") is "merohubctl -v ARGS...", the
// words quoted for the shell where they need it.
void SetCommandLine(const Args &args);
std::string CommandLineWith(const std::string &strOption);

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

}  // namespace ctl

#endif
