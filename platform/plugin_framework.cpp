// The box's plugin framework.  A plugin set of an owner is the folder
// MHOST_PLUGINS_DIR/<owner>/<set>/; every executable regular file in it whose
// name does not begin with '.' is one plugin.  Running an action runs each
// plugin in name order (byte order), one after the other, as
//     <plugin> <action code>
// with the set's named arguments as its whole environment (NAME=value, plus
// PATH), standard input from /dev/null, and standard output and error
// appended to MHOST_PLUGINS_LOG after a line naming the set, the action and
// the plugin (at most CB_OUTPUT_MAX bytes of it a run, then a mark).  A
// plugin that exits non-zero, is killed by a signal or runs longer than the
// time-out (then its whole process group is killed) has failed; the others
// still run.  The action's result is 0 when every plugin succeeded, -N when N
// failed.
//
// As the runner runs as root: a set folder whose real path leads out of the
// plugin folder (a link to elsewhere) is never opened or listed, and a plugin
// file that others than its owner may write is not run (it counts as
// failed).  Names and paths in log lines are escaped, so that no name can
// begin a line of its own.
//
// A set that no package installed (no folder) is open and empty.  Owner and
// set names are 1 to 128 of A-Z a-z 0-9 . _ - (not beginning with '.');
// a set may be named "SET" or "OWNER/SET" with the owner's own name.
// Argument names are environment names (a letter or '_', then letters,
// digits and '_'), PATH excepted; at most 64 arguments of at most 64 KiB each.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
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
#include "base/log_line.h"
#include "base/spawn.h"
#include "base/utf8_cut.h"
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
// What one run of a plugin may write to the plugin log; the rest is dropped
// and counted in the mark that ends its output.
constexpr size_t CB_OUTPUT_MAX = 64 * 1024;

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

// Where the set folder really is; false (logged, error recorded) when its
// real path leads out of the plugin folder.  A missing folder is the empty
// set: strReal is then empty.
bool RealSetFolder(const std::string &strDir, std::string &strReal)
{
    strReal.clear();
    char szReal[PATH_MAX];
    if (realpath(strDir.c_str(), szReal) == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return true;
        }
        BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot read the plugin set %s: %m",
                     merobase::EscapedForLog(strDir).c_str());
        return false;
    }
    char szRoot[PATH_MAX];
    const std::string strRoot = realpath(MHOST_PLUGINS_DIR, szRoot) != nullptr ? szRoot : MHOST_PLUGINS_DIR;
    const std::string strFound = szReal;
    if (strFound.compare(0, strRoot.size() + 1, strRoot + "/") != 0) {
        BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Plugin set %s leads out of %s to %s; not used",
                     merobase::EscapedForLog(strDir).c_str(), MHOST_PLUGINS_DIR,
                     merobase::EscapedForLog(strFound).c_str());
        return false;
    }
    strReal = strFound;
    return true;
}

// True when only its owner may change the plugin (the file, or what a link
// names); logged otherwise.
bool OnlyOwnerWrites(const std::string &strPath, const struct stat &st)
{
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    BASE_LOG(LOG_ERR, "Plugin %s is writable by others than its owner (mode %04o); not run",
             merobase::EscapedForLog(strPath).c_str(), static_cast<unsigned>(st.st_mode & 07777));
    return false;
}

// A plugin as listed: its name in the set folder and the real path it is run
// by, checked to lie inside the folder.
struct ListedPlugin {
    std::string strName;
    std::string strReal;
};

// True when the plugin strPath, a link or not, is a file inside the set
// folder strDir (a real path); logged otherwise.  strReal: where it is.
bool StaysInFolder(const std::string &strDir, const std::string &strPath, std::string &strReal)
{
    char szReal[PATH_MAX];
    if (realpath(strPath.c_str(), szReal) == nullptr) {
        BASE_LOG(LOG_ERR, "Cannot read the plugin %s: %m", merobase::EscapedForLog(strPath).c_str());
        return false;
    }
    strReal = szReal;
    if (strReal.compare(0, strDir.size() + 1, strDir + "/") != 0) {
        BASE_LOG(LOG_ERR, "Plugin %s leads out of %s to %s; not run", merobase::EscapedForLog(strPath).c_str(),
                 merobase::EscapedForLog(strDir).c_str(), merobase::EscapedForLog(strReal).c_str());
        return false;
    }
    return true;
}

// The plugins of the set folder strDir (a real path) in name order, and the
// number of those refused because they lead out of the folder or others may
// write them; false when the folder exists but cannot be read.
bool ListPlugins(const std::string &strDir, std::vector<ListedPlugin> &plugins, int &nRefused)
{
    nRefused = 0;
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
            std::string strReal;
            if (StaysInFolder(strDir, strPath, strReal) && OnlyOwnerWrites(strPath, st)) {
                plugins.push_back({strName, strReal});
            } else {
                ++nRefused;
            }
        }
    }
    closedir(pDir);
    std::sort(plugins.begin(), plugins.end(),
              [](const ListedPlugin &a, const ListedPlugin &b) { return a.strName < b.strName; });
    return true;
}

// Appends a plugin's output to the plugin log, up to CB_OUTPUT_MAX bytes a
// run; what is beyond is counted and told by the mark at the end.
class CappedOutput {
public:
    explicit CappedOutput(int fdLog) : m_fdLog(fdLog) {}

    void Add(const char *pData, size_t cbData)
    {
        m_cbAll += cbData;
        if (m_cbKept >= CB_OUTPUT_MAX) {
            return;
        }
        size_t cbKeep = std::min(cbData, CB_OUTPUT_MAX - m_cbKept);
        if (cbKeep < cbData) {
            cbKeep = merobase::Utf8CutLength(pData, cbData, cbKeep);  // the last kept piece ends on a character
            m_cbKept = CB_OUTPUT_MAX;
        } else {
            m_cbKept += cbKeep;
        }
        Write(pData, cbKeep);
    }

    // The mark after output that was cut.
    void Finish()
    {
        if (m_cbAll > m_cbKept) {
            const std::string strMark = "...[cut, " + std::to_string(m_cbAll) + " bytes in all]\n";
            Write(strMark.data(), strMark.size());
        }
    }

private:
    void Write(const char *pData, size_t cbData)
    {
        while (m_fdLog >= 0 && cbData > 0) {
            const ssize_t n = write(m_fdLog, pData, cbData);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the log is only for reading; the plugin still runs
            pData += n;
            cbData -= static_cast<size_t>(n);
        }
    }

    int m_fdLog;
    size_t m_cbAll = 0;
    size_t m_cbKept = 0;
};

// Reads what is in the pipe now into the output; false at its end (every
// writer closed it) or on an error.
bool ReadAvailable(int fdOut, CappedOutput &output)
{
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fdOut, buf, sizeof(buf));
        if (n > 0) {
            output.Add(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Copies the plugin's output into the log until it ends or the time-out
// passes; then its whole process group is killed.  0 with its wait status,
// 1 when it timed out (killed and reaped), -1 when it cannot be waited for.
int CollectUntilEnd(pid_t pid, int fdOut, CappedOutput &output, int iTimeoutMs, int *pStatus)
{
    bool blOpen = true;  // some process may still write into the pipe
    merobase::WaitOptions options;
    options.blKillGroup = true;  // the plugin and everything it started
    options.fnBetweenLooks = [&](int iMs) {
        pollfd fd = {fdOut, POLLIN, 0};
        if (!blOpen) {
            usleep(static_cast<useconds_t>(iMs) * 1000);  // the output ended: only the exit is still to come
        } else if (poll(&fd, 1, iMs) > 0) {
            blOpen = ReadAvailable(fdOut, output);
        }
    };
    const int iWait = merobase::WaitChildWithin(pid, pStatus, iTimeoutMs, options);
    if (blOpen) {
        ReadAvailable(fdOut, output);  // what was written before it ended
    }
    return iWait;
}

// Runs one plugin of the set folder strDir by its checked real path; true
// when it exited 0 within the time-out.
bool RunPlugin(const PluginSet &set, const std::string &strDir, const ListedPlugin &plugin, int iAction,
               int fdLog)
{
    const std::string &strPlugin = plugin.strName;
    const std::string strPath = strDir + "/" + strPlugin;
    const std::string strShownPath = merobase::EscapedForLog(strPath);
    const std::string strHead = "[" + std::to_string(time(nullptr)) + "] " + set.strOwner + "/" + set.strSet +
                                " action " + std::to_string(iAction) + " plugin " +
                                merobase::EscapedForLog(strPlugin) + "\n";
    CappedOutput output(fdLog);
    if (fdLog >= 0 && write(fdLog, strHead.data(), strHead.size()) < 0) {
        // the log is only for reading; the plugin still runs
    }
    std::vector<std::string> env = {SZ_PLUGIN_PATH};
    for (const auto &arg : set.args) {
        env.push_back(arg.first + "=" + arg.second);
    }
    int pipeOut[2];
    if (pipe2(pipeOut, O_CLOEXEC) != 0) {
        BASE_LOG(LOG_ERR, "Cannot run plugin %s: %m", strShownPath.c_str());
        return false;
    }
    fcntl(pipeOut[0], F_SETFL, O_NONBLOCK);
    const int fdNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    merobase::SpawnStreams streams;
    streams.fdStdin = fdNull;
    streams.fdStdout = pipeOut[1];
    streams.fdStderr = pipeOut[1];
    streams.blCloseOthers = true;
    streams.pEnvironment = &env;
    streams.blOwnProcessGroup = true;
    int iErrno = 0;
    const pid_t pid = merobase::Spawn(plugin.strReal, {strPath, std::to_string(iAction)}, streams, false, iErrno);
    close(pipeOut[1]);
    if (fdNull >= 0) {
        close(fdNull);
    }
    if (pid < 0) {
        close(pipeOut[0]);
        BASE_LOG(LOG_ERR, "Cannot run plugin %s: %s", strShownPath.c_str(), strerror(iErrno));
        return false;
    }
    int iStatus = 0;
    const int iWait = CollectUntilEnd(pid, pipeOut[0], output, g_iTimeoutSeconds.load() * 1000, &iStatus);
    close(pipeOut[0]);
    output.Finish();
    if (iWait != 0) {
        BASE_LOG(LOG_ERR, "Plugin %s %s", strShownPath.c_str(), iWait > 0 ? "timed out and was killed" : "was lost");
        return false;
    }
    const int iExit = merobase::ExitStatusOf(iStatus);
    if (iExit != 0) {
        BASE_LOG(LOG_ERR, "Plugin %s failed with exit status %d", strShownPath.c_str(), iExit);
        return false;
    }
    return true;
}

int RunAction(PluginSet &set, int iAction)
{
    // Looked at again now: the folder may have been replaced since the set was opened.
    std::string strDir;
    if (!RealSetFolder(set.strDir, strDir)) {
        return -1;
    }
    if (strDir.empty()) {
        return 0;  // no folder: no plugins
    }
    std::vector<ListedPlugin> plugins;
    int nFailed = 0;
    if (!ListPlugins(strDir, plugins, nFailed)) {
        return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot read the plugin set %s: %m",
                            merobase::EscapedForLog(set.strDir).c_str());
    }
    if (plugins.empty()) {
        if (nFailed > 0) {
            BASE_ERR(MLIBC_ERR_PROCESS);
        }
        return -nFailed;
    }
    const int fdLog = open(MHOST_PLUGINS_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    for (const ListedPlugin &plugin : plugins) {
        if (!RunPlugin(set, strDir, plugin, iAction, fdLog)) {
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
                return BASE_ERR_LOG(MLIBC_ERR_BAD_PARAMETER, LOG_ERR, "Plugin set %s is not one of %s",
                                    merobase::EscapedForLog(szPlugin).c_str(),
                                    merobase::EscapedForLog(szOwner).c_str());
            }
            strSet = strSet.substr(posSlash + 1);
        }
        if (!UsableName(strOwner) || !UsableName(strSet)) {
            return BASE_ERR_LOG(MLIBC_ERR_BAD_PARAMETER, LOG_ERR, "Not a plugin set name: %s/%s",
                                merobase::EscapedForLog(szOwner).c_str(), merobase::EscapedForLog(szPlugin).c_str());
        }
        const std::string strDir = std::string(MHOST_PLUGINS_DIR) + "/" + strOwner + "/" + strSet;
        std::string strReal;
        if (!RealSetFolder(strDir, strReal)) {
            return -1;
        }
        struct stat st;
        if (!strReal.empty() &&
            (stat(strReal.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(strReal.c_str(), R_OK | X_OK) != 0)) {
            return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot read the plugin set %s", strDir.c_str());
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
