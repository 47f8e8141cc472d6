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


#include "merohubclient.h"

namespace leavetest {

constexpr const char *SZ_HUB_HOST = "hub.example.com";
constexpr const char *SZ_SERVER_SN = "SRV-9";

// A box as the host's join leaves it: both credentials of SZ_HUB_HOST (https,
// 5001) with the extra information {"sn": SZ_SERVER_SN}, the service account,
// both client daemons active and enabled, a HUB web session under each index
// name, "join_ark_hub" and "ark_hub_self_join" "yes", the administrators
// group as the HUB's extra administrators, and the probe plugin as
// "10-probe" of hub_client/disjoin.
class JoinedBoxTest : public boxtest::BoxTest {
protected:
    void SetUp() override;
    // A fresh joined box for the next case of a table.
    void Restart()
    {
        TearDown();
        SetUp();
    }
    // The unit's lines in order, without "unit:line ".
    std::vector<std::string> UnitLines(const std::string &strUnit = "hub_delete_server");

    static bool HasCredential(const char *szApp);
    static bool HasSession(const char *szIndexName);
    static bool HasAccount();
    static bool DaemonActive(const char *szDaemon);
    static bool DaemonEnabled(const char *szDaemon);
    // The HUB's extra administrator groups ("(absent)" when none are set).
    static std::string ExtraAdmins();
    // The placeholders of every "HUBClientDetachSuccess" notification sent.
    static std::vector<std::string> DetachNotifications();
};

}  // namespace leavetest

#endif
