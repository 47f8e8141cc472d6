// The box's plugin framework.  A plugin set of an owner is the folder
// MHOST_PLUGINS_DIR/<owner>/<set>/; every executable regular file in it whose
// name does not begin with '.' is one plugin.  Running an action runs each
// plugin in name order (byte order), one after the other, as
//     <plugin> <action code>
// with the set's named arguments as its whole environment (NAME=value, plus
// PATH), standard input from /dev/null, and standard output and error
// appended to MHOST_PLUGINS_LOG after a line naming the set, the action and
// the plugin.  A plugin that exits non-zero, is killed by a signal or runs
// longer than the time-out (then killed) has failed; the others still run.
// The action's result is 0 when every plugin succeeded, -N when N failed.
//
// A set that no package installed (no folder) is open and empty.  Owner and
// set names are 1 to 128 of A-Z a-z 0-9 . _ - (not beginning with '.');
// a set may be named "SET" or "OWNER/SET" with the owner's own name.
// Argument names are environment names (a letter or '_', then letters,
// digits and '_'), PATH excepted; at most 64 arguments of at most 64 KiB each.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/box_names.h"
#include "base/failure.h"
#include "base/spawn.h"
#include "fault.h"
#include "host/mlib_plugin.h"
#include "host/mlibc.h"
#include "plugin_framework.h"

BASE_LOG_UNIT("plugin_framework");

namespace {

constexpr int I_DEFAULT_TIMEOUT_SECONDS = 60;
constexpr size_t CB_NAME_MAX = 128;
constexpr size_t N_ARGS_MAX = 64;
constexpr size_t CB_ARG_VALUE_MAX = 64 * 1024;
constexpr const char *SZ_PLUGIN_PATH = "PATH=/usr/mero/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::atomic<int> g_iTimeoutSeconds{I_DEFAULT_TIMEOUT_SECONDS};

// One open plugin set.
struct PluginSet {
    std::string strOwner;
    std::string strSet;
    std::string strDir;
    std::vector<std::pair<std::string, std::string>> args;  // in the order first set
};

// The sets opened and not closed yet: a handle is usable only while it is here.
struct OpenSets {
    std::mutex lock;
    std::set<PluginSet *> sets;
};

OpenSets &Open()
{
    static OpenSets *pOpen = new OpenSets;  // used until exit
    return *pOpen;
}

bool IsOpen(void *pHandle)
{
    if (pHandle == nullptr) {
        return false;
    }
    OpenSets &open = Open();
    std::lock_guard<std::mutex> guard(open.lock);
    return open.sets.count(static_cast<PluginSet *>(pHandle)) != 0;
}

bool UsableName(const std::string &strName)
{
    if (strName.empty() || strName.size() > CB_NAME_MAX || strName[0] == '.') {
        return false;
    }
    return strName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
           std::string::npos;
}

bool UsableArgName(const char *szName)
{
    if (szName == nullptr || strcmp(szName, "PATH") == 0) {
        return false;
    }
    const std::string strName = szName;
    if (strName.empty() || strName.size() > CB_NAME_MAX || (strName[0] >= '0' && strName[0] <= '9')) {
        return false;
    }
    return strName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
           std::string::npos;
}

int SetArg(void *pHandle, const char *szName, const char *szValue)
{
    if (!IsOpen(pHandle) || !UsableArgName(szName) || szValue == nullptr ||
        strnlen(szValue, CB_ARG_VALUE_MAX + 1) > CB_ARG_VALUE_MAX) {
        return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
    }
    try {
        PluginSet *pSet = static_cast<PluginSet *>(pHandle);
        for (auto &arg : pSet->args) {
            if (arg.first == szName) {
                arg.second = szValue;
                return 0;
            }
        }
        if (pSet->args.size() >= N_ARGS_MAX) {
            return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        }
        pSet->args.emplace_back(szName, szValue);
        return 0;
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

// The plugins of the set folder in name order; false when the folder exists
// but cannot be read.
bool ListPlugins(const std::string &strDir, std::vector<std::string> &plugins)
{
    DIR *pDir = opendir(strDir.c_str());
    if (pDir == nullptr) {
        return errno == ENOENT;
    }
    while (dirent *pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName.empty() || strName[0] == '.') {
            continue;
        }
        const std::string strPath = strDir + "/" + strName;
        struct stat st;
        if (stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(strPath.c_str(), X_OK) == 0) {
            plugins.push_back(strName);
        }
    }
    closedir(pDir);
    std::sort(plugins.begin(), plugins.end());
    return true;
}

// Runs one plugin; true when it exited 0 within the time-out.
bool RunPlugin(const PluginSet &set, const std::string &strPlugin, int iAction, int fdLog)
{
    const std::string strPath = set.strDir + "/" + strPlugin;
    const std::string strHead = "[" + std::to_string(time(nullptr)) + "] " + set.strOwner + "/" + set.strSet +
                                " action " + std::to_string(iAction) + " plugin " + strPlugin + "\n";
    if (fdLog >= 0 && write(fdLog, strHead.data(), strHead.size()) < 0) {
        // the log is only for reading; the plugin still runs
    }
    std::vector<std::string> env = {SZ_PLUGIN_PATH};
    for (const auto &arg : set.args) {
        env.push_back(arg.first + "=" + arg.second);
    }
    const int fdNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    merobase::SpawnStreams streams;
    streams.fdStdin = fdNull;
    streams.fdStdout = fdLog;
    streams.fdStderr = fdLog;
    streams.blCloseOthers = true;
    streams.pEnvironment = &env;
    int iErrno = 0;
    const pid_t pid = merobase::Spawn(strPath, {strPath, std::to_string(iAction)}, streams, false, iErrno);
    if (fdNull >= 0) {
        close(fdNull);
    }
    if (pid < 0) {
        BASE_LOG(LOG_ERR, "Cannot run plugin %s: %s", strPath.c_str(), strerror(iErrno));
        return false;
    }
    int iStatus = 0;
    const int iWait = merobase::WaitChildWithin(pid, &iStatus, g_iTimeoutSeconds.load() * 1000);
    if (iWait != 0) {
        BASE_LOG(LOG_ERR, "Plugin %s %s", strPath.c_str(), iWait > 0 ? "timed out and was killed" : "was lost");
        return false;
    }
    const int iExit = merobase::ExitStatusOf(iStatus);
    if (iExit != 0) {
        BASE_LOG(LOG_ERR, "Plugin %s failed with exit status %d", strPath.c_str(), iExit);
        return false;
    }
    return true;
}

int RunAction(PluginSet &set, int iAction)
{
    std::vector<std::string> plugins;
    if (!ListPlugins(set.strDir, plugins)) {
        return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot read the plugin set %s: %m", set.strDir.c_str());
    }
    if (plugins.empty()) {
        return 0;
    }
    const int fdLog = open(MHOST_PLUGINS_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    int nFailed = 0;
    for (const std::string &strPlugin : plugins) {
        if (!RunPlugin(set, strPlugin, iAction, fdLog)) {
            ++nFailed;
        }
    }
    if (fdLog >= 0) {
        close(fdLog);
    }
    if (nFailed > 0) {
        BASE_ERR(MLIBC_ERR_PROCESS);
    }
    return -nFailed;
}

}  // namespace

namespace merohost {

void PluginSetTimeout(int iSeconds)
{
    g_iTimeoutSeconds = iSeconds >= 1 ? iSeconds : I_DEFAULT_TIMEOUT_SECONDS;
}

}  // namespace merohost

extern "C" int MLIBPluginSDKInit(const char *szOwner, const char *szPlugin, void **ppHandle)
{
    if (merohost::FaultHit("MLIBPluginSDKInit")) {
        return -1;
    }
    BASE_CHECK_ARG(szOwner != nullptr && szPlugin != nullptr && ppHandle != nullptr, -1);
    try {
        const std::string strOwner = szOwner;
        std::string strSet = szPlugin;
        const size_t posSlash = strSet.find('/');
        if (posSlash != std::string::npos) {
            if (strSet.compare(0, posSlash, strOwner) != 0) {
                return BASE_ERR_LOG(MLIBC_ERR_BAD_PARAMETER, LOG_ERR, "Plugin set %s is not one of %s", szPlugin,
                                    szOwner);
            }
            strSet = strSet.substr(posSlash + 1);
        }
        if (!UsableName(strOwner) || !UsableName(strSet)) {
            return BASE_ERR_LOG(MLIBC_ERR_BAD_PARAMETER, LOG_ERR, "Not a plugin set name: %s/%s", szOwner,
                                szPlugin);
        }
        const std::string strDir = std::string(MHOST_PLUGINS_DIR) + "/" + strOwner + "/" + strSet;
        struct stat st;
        if (stat(strDir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode) || access(strDir.c_str(), R_OK | X_OK) != 0) {
                return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot read the plugin set %s", strDir.c_str());
            }
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot read the plugin set %s: %m", strDir.c_str());
        }
        PluginSet *pSet = new PluginSet{strOwner, strSet, strDir, {}};
        OpenSets &open = Open();
        {
            std::lock_guard<std::mutex> guard(open.lock);
            open.sets.insert(pSet);
        }
        *ppHandle = pSet;
        return 0;
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

extern "C" int MLIBPluginHasInit(void *pHandle)
{
    if (merohost::FaultHit("MLIBPluginHasInit")) {
        return 0;
    }
    return IsOpen(pHandle) ? 1 : 0;
}

extern "C" int MLIBPluginSetArgByInt(void *pHandle, const char *szName, int iValue)
{
    if (merohost::FaultHit("MLIBPluginSetArgByInt")) {
        return -1;
    }
    return SetArg(pHandle, szName, std::to_string(iValue).c_str());
}

extern "C" int MLIBPluginSetArg(void *pHandle, const char *szName, const char *szValue)
{
    if (merohost::FaultHit("MLIBPluginSetArg")) {
        return -1;
    }
    return SetArg(pHandle, szName, szValue);
}

extern "C" int MLIBPluginAction(_tag_sdk_plugin_action_ action, void *pHandle)
{
    if (merohost::FaultHit("MLIBPluginAction")) {
        return -1;
    }
    if (!IsOpen(pHandle) || static_cast<int>(action) < 0) {
        return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
    }
    try {
        return RunAction(*static_cast<PluginSet *>(pHandle), static_cast<int>(action));
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

// A failing close still releases the handle: nothing is left open.
extern "C" int MLIBPluginExit(void *pHandle)
{
    const int iResult = merohost::FaultHit("MLIBPluginExit") ? -1 : 0;
    if (pHandle == nullptr) {
        return iResult;
    }
    PluginSet *pSet = static_cast<PluginSet *>(pHandle);
    OpenSets &open = Open();
    {
        std::lock_guard<std::mutex> guard(open.lock);
        if (open.sets.erase(pSet) == 0) {
            return iResult;  // not a handle of ours, or closed already
        }
    }
    delete pSet;
    return iResult;
}
