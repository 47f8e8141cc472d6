// merohubctl: what every group of subcommands shares: exit codes, argument
// parsing helpers and JSON output.
#ifndef MEROHUBCTL_CTL_COMMON_H
#define MEROHUBCTL_CTL_COMMON_H

#include <string>
#include <vector>

#include <json/json.h>

namespace ctl {

// Exit statuses of every subcommand.
enum ExitCode {
    EXIT_OK = 0,       // the operation succeeded
    EXIT_FAILED = 1,   // the operation ran and failed (details in the box's syslog; -v shows them)
    EXIT_USAGE = 2,    // the command line was wrong, or this is no box; nothing was done
};

typedef std::vector<std::string> Args;

// One subcommand group: its name, the lines of its synopsis and help, and the
// function that runs it with the arguments after its name.
struct Group {
    const char *szName;
    const char *szHelp;
    int (*fnRun)(const Args &args);
};

// The groups, one per source file.
extern const Group GROUP_CREDENTIAL;
extern const Group GROUP_INFO;
extern const Group GROUP_NOTIFY;
extern const Group GROUP_BADGE;
extern const Group GROUP_SEND;
extern const Group GROUP_JOIN;
extern const Group GROUP_SET_CLIENT;
// File download and the disks' idle time.
extern const Group GROUP_GET_FILE;
extern const Group GROUP_IDLE;
// The service account.
extern const Group GROUP_USER;
// Leaving, the status check and plugin sets (cmd_leave.cpp).
extern const Group GROUP_LEAVE;
extern const Group GROUP_STATUS;
extern const Group GROUP_PLUGIN;
// Log records and their texts.
extern const Group GROUP_LOG;
extern const Group GROUP_LOG_TEXT;

// The box's HUB state on one screen (cmd_doctor.cpp).
extern const Group GROUP_DOCTOR;
// The HUB server's sealing key the box holds (cmd_seal_key.cpp).
extern const Group GROUP_SEAL_KEY;

// Writes the value as indented JSON text and a newline to standard output
// (with --json: the command's "result").
void PrintJson(const Json::Value &jsValue);
// The value's JSON text on one line.
std::string JsonLine(const Json::Value &jsValue);
// Parses strText as JSON; false with the reason in strWhy when it does not parse.
bool ParseJson(const std::string &strText, Json::Value &jsValue, std::string &strWhy);
// Parses strText as a JSON object; false with the reason in strWhy otherwise.
bool ParseJsonObject(const std::string &strText, Json::Value &jsValue, std::string &strWhy);
// True when the credential store answers that it holds no credential of
// the application; false when it holds one or could not be asked (a failure
// of the store is no answer that there is none).
bool NoCredentialStored(const char *szApplication);
// A whole decimal integer within [lMin, lMax].
bool ParseInteger(const std::string &strText, long long lMin, long long lMax, long long &lValue);

// "merohubctl: MESSAGE" and a hint on standard error (with --json: the
// command's "error"); EXIT_USAGE.
int Usage(const std::string &strMessage, const char *szGroup = nullptr);
// "merohubctl: MESSAGE" on one line of standard error (with --json: the
// command's "error"), for a command refused before it ran; EXIT_USAGE.
int Refuse(const std::string &strMessage);
// "merohubctl: MESSAGE" on standard error, then the next steps to try: the
// same command with -v (the library's log lines say why) and "merohubctl
// doctor", one a line; with --json the command's "error".  EXIT_FAILED.
int Failed(const std::string &strMessage);
// The same with a next step of its own ("leave it first: merohubctl leave");
// none when strNext is empty (the message says it all).
int FailedNext(const std::string &strMessage, const std::string &strNext);
// A line on standard output (with --json: one of the command's "messages").
void Say(const std::string &strMessage);
// The command's result: strText on standard output, or with --json the
// command's "result" jsResult.
void Report(const Json::Value &jsResult, const std::string &strText);

// Options of the form "--name VALUE" taken out of args; what is left stays.
class Options {
public:
    explicit Options(const Args &args) : m_rest(args) {}
    // Takes "--name VALUE"; false when absent.  A flag without its value is
    // reported by Error().
    bool Take(const std::string &strName, std::string &strValue);
    // Takes a bare "--name"; true when it was given.
    bool TakeFlag(const std::string &strName);
    // The arguments that no Take consumed.
    const Args &Rest() const { return m_rest; }
    const std::string &Error() const { return m_strError; }

private:
    Args m_rest;
    std::string m_strError;
};

}  // namespace ctl

#endif
