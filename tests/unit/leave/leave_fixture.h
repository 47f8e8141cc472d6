// The leave tests: a box with plugin sets of real plugins that record how
// they were run, and a box joined as the host's join leaves it.
#ifndef MEROHUB_TESTS_UNIT_LEAVE_LEAVE_FIXTURE_H
#define MEROHUB_TESTS_UNIT_LEAVE_LEAVE_FIXTURE_H

#include <string>
#include <vector>

#include "support/box_fixture.h"

namespace leavetest {

// One run of a probe plugin.
struct PluginRun {
    std::string strPlugin;           // its file name
    std::string strAction;           // its argument
    std::vector<std::string> args;   // its environment without PATH, in order ("NAME=value")
};

// Installs the probe plugin as NAME in the set of the owner hub_client
// (a name holding "fail" exits non-zero).
void InstallProbe(const std::string &strSet, const std::string &strName);
// Every probe run so far, in order.
std::vector<PluginRun> PluginRuns();

// The eight arguments as a plugin receives them.
std::vector<std::string> EightArgs(const std::string &strResult, const std::string &strHost,
                                   const std::string &strProtocol, const std::string &strPort,
                                   const std::string &strSn, const std::string &strRejoin,
                                   const std::string &strFrom, const std::string &strClearGluster);

// The value of a key of a key="value" file; "(absent)" when the key is not there.
std::string KeyValue(const std::string &strPath, const std::string &strKey);

}  // namespace leavetest

#endif
