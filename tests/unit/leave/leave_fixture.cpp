/*
 * Sets up the box the leave tests run against and reads back, from files and host calls, what a
 * leave did to it. Installed probe plugins leave a text record, which is parsed into runs that
 * tests can compare with the argument lists built here. The joined fixture makes its box, installs
 * its probe and empties the log last, so that a test starts without messages from the setup. The
 * state queries turn host answers into plain values, and a failed lookup counts as absent.
 */
#include "leave_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "base/box_names.h"
#include "support/joined_box.h"

namespace leavetest {

void InstallProbe(const std::string &strSet, const std::string &strName)
{
    if (!boxtest::InstallProbePlugin(strSet, strName)) {
        ADD_FAILURE() << "cannot install the probe plugin " << strName;
    }
}

std::vector<PluginRun> PluginRuns()
{
    std::vector<PluginRun> runs;
    std::istringstream in(boxtest::ReadFile(boxtest::SZ_PROBE_RECORD));
    std::string strLine;
    PluginRun run;
    bool blInRun = false;
    while (std::getline(in, strLine)) {
        if (!blInRun && strLine.compare(0, 7, "plugin=") == 0) {
            const size_t posAction = strLine.find(" action=");
            run = PluginRun();
            // For "plugin=10-probe action=4" the second key is found at 15, so the name is the 8
            // characters from 7 and the action starts at 15 + 8 = 23.
            run.strPlugin = strLine.substr(7, posAction - 7);
            run.strAction = strLine.substr(posAction + 8);
            blInRun = true;
        } else if (blInRun && strLine == "--") {
            // A run counts once its closing "--" is read; one cut off before that is dropped.
            runs.push_back(run);
            blInRun = false;
        } else if (blInRun && strLine.compare(0, 5, "PATH=") != 0) {
            run.args.push_back(strLine);
        }
    }
    return runs;
}

std::vector<std::string> EightArgs(const std::string &strResult, const std::string &strHost,
                                   const std::string &strProtocol, const std::string &strPort,
                                   const std::string &strSn, const std::string &strRejoin,
                                   const std::string &strFrom, const std::string &strClearGluster)
{
    return {"RESULT=" + strResult, "HOST=" + strHost,     "PROTOCOL=" + strProtocol,
            "PORT=" + strPort,     "SN=" + strSn,         "REJOIN=" + strRejoin,
            "FROM=" + strFrom,     "CLEAR_GLUSTER=" + strClearGluster};
}

std::string KeyValue(const std::string &strPath, const std::string &strKey)
{
    std::istringstream in(boxtest::ReadFile(strPath));
    std::string strLine;
    const std::string strHead = strKey + "=\"";
    while (std::getline(in, strLine)) {
        // The head holds at least the two characters =" so an empty line fails the comparison and
        // back() is not reached on it.
        if (strLine.compare(0, strHead.size(), strHead) == 0 && strLine.back() == '"') {
            return strLine.substr(strHead.size(), strLine.size() - strHead.size() - 1);
        }
    }
    return "(absent)";
}

}  // namespace leavetest

#include <string.h>
#include <syslog.h>

#include "base/json_preset.h"
#include "host/mero_account.h"
#include "host/mero_cgi.h"
#include "host/mero_cred.h"
#include "host/mero_service.h"
#include "host/mlibc.h"

namespace leavetest {

void JoinedBoxTest::SetUp()
{
    boxtest::BoxTest::SetUp();
    const std::string strProblems = boxtest::MakeJoinedBox(SZ_HUB_HOST, 5001, SZ_SERVER_SN);
    // A failed assertion leaves SetUp here, before the probe is installed.
    ASSERT_EQ("", strProblems) << AllMessages();
    InstallProbe("disjoin", "10-probe");
    Log().Clear();
}

std::vector<std::string> JoinedBoxTest::UnitLines(const std::string &strUnit)
{
    std::vector<std::string> lines;
    for (const boxtest::LogLine &line : Log().Lines()) {
        // The colon is part of the comparison, so a unit whose name merely begins with this one
        // does not match.
        if (line.message.compare(0, strUnit.size() + 1, strUnit + ":") == 0) {
            // Without a space, find gives npos, npos + 1 wraps to 0, and the whole message is
            // kept.
            lines.push_back(line.message.substr(line.message.find(' ') + 1));
        }
    }
    return lines;
}

bool JoinedBoxTest::HasCredential(const char *szApp)
{
    return MEROCredIDGetByApplication(szApp) >= 0;
}

bool JoinedBoxTest::HasSession(const char *szIndexName)
{
    MEROCGI cgi;
    memset(&cgi, 0, sizeof(cgi));
    // The session is looked up only in an opened context; a context that fails to open reads as no
    // session.
    const bool blFound = MeroCgiInit("", &cgi) != 0 && MeroCgiSessionExistByIndex(&cgi, 13, szIndexName) != 0;
    MeroCgiFree(&cgi);
    return blFound;
}

bool JoinedBoxTest::HasAccount()
{
    MERO_USER *pUser = nullptr;
    const bool blFound = MEROUserGet("MeroHUB", &pUser) >= 0;
    MEROUserFree(pUser);
    return blFound;
}

bool JoinedBoxTest::DaemonActive(const char *szDaemon)
{
    return MEROCSystemdActiveStatusGet(szDaemon) == MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE;
}

bool JoinedBoxTest::DaemonEnabled(const char *szDaemon)
{
    return MEROSystemdIsEnabled(szDaemon) == 1;
}

std::string JoinedBoxTest::ExtraAdmins()
{
    return KeyValue(MHOST_EXTRA_ADMIN_CONF, "HUB");
}

std::vector<std::string> JoinedBoxTest::DetachNotifications()
{
    std::vector<std::string> found;
    std::istringstream in(boxtest::ReadFile(MHOST_NOTIFY_LOG));
    std::string strLine;
    while (std::getline(in, strLine)) {
        Json::Value js;
        // Lines that are not strict JSON are passed over, not reported.
        if (merobase::ParseJson(strLine, js, merobase::JsonRead::kStrict) &&
            js["tag"].asString() == "HUBClientDetachSuccess") {
            found.push_back(merobase::WriteJson(js["placeholders"], merobase::JsonWrite::kCompact));
        }
    }
    return found;
}

}  // namespace leavetest
