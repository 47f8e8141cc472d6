#include "leave_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "base/box_names.h"

namespace leavetest {

void InstallProbe(const std::string &strSet, const std::string &strName)
{
    const std::string strOwnerDir = std::string(MHOST_PLUGINS_DIR) + "/hub_client";
    mkdir(MHOST_PLUGINS_DIR, 0755);
    mkdir(strOwnerDir.c_str(), 0755);
    mkdir((strOwnerDir + "/" + strSet).c_str(), 0755);
    const std::string strPath = strOwnerDir + "/" + strSet + "/" + strName;
    unlink(strPath.c_str());
    if (symlink(PLUGIN_PROBE_BIN, strPath.c_str()) != 0) {
        ADD_FAILURE() << "cannot install " << strPath;
    }
}

std::vector<PluginRun> PluginRuns()
{
    std::vector<PluginRun> runs;
    std::istringstream in(boxtest::ReadFile("/tmp/plugin-seen.txt"));
    std::string strLine;
    PluginRun run;
    bool blInRun = false;
    while (std::getline(in, strLine)) {
        if (!blInRun && strLine.compare(0, 7, "plugin=") == 0) {
            const size_t posAction = strLine.find(" action=");
            run = PluginRun();
            run.strPlugin = strLine.substr(7, posAction - 7);
            run.strAction = strLine.substr(posAction + 8);
            blInRun = true;
        } else if (blInRun && strLine == "--") {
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
        if (strLine.compare(0, strHead.size(), strHead) == 0 && strLine.back() == '"') {
            return strLine.substr(strHead.size(), strLine.size() - strHead.size() - 1);
        }
    }
    return "(absent)";
}

}  // namespace leavetest
