// meroappnotify: the badge program of the box's web desktop.  Sets or removes
// the badge that an application's function shows to a target (a user, or a
// group written "@group"):
//
//   meroappnotify -c APP -f FUNCTION -u COUNT TARGET   set the badge to COUNT (1 or more)
//   meroappnotify -c APP -f FUNCTION -r TARGET         remove the badge
//
// The state lives in MHOST_BADGE_STATE as JSON, replaced whole (temporary
// file, fsync, rename) under the lock file MHOST_BADGE_STATE ".lock":
//   {"badges":{APP:{FUNCTION:{TARGET:COUNT}}},"last_argv":[...every argument received...]}
// Bad arguments leave the state alone, print the usage and exit with 2; a
// state that cannot be read or written exits with 1.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "paths.h"

namespace {

const int I_EXIT_STATE = 1;
const int I_EXIT_USAGE = 2;

struct BadgeRequest {
    std::string strApp;
    std::string strFunction;
    std::string strTarget;
    bool blRemove = false;
    long lCount = 0;
};

int Usage(const char *szWhy)
{
    fprintf(stderr,
            "meroappnotify: %s\n"
            "usage: meroappnotify -c APP -f FUNCTION -u COUNT TARGET\n"
            "       meroappnotify -c APP -f FUNCTION -r TARGET\n"
            "  -u sets the badge of TARGET (a user or @group) to COUNT (1 or more); -r removes it.\n",
            szWhy);
    return I_EXIT_USAGE;
}

// A decimal count of 1 or more that fits an int.
bool ParseCount(const char *szText, long &lCount)
{
    if (szText[0] < '0' || szText[0] > '9') {
        return false;
    }
    errno = 0;
    char *pEnd = nullptr;
    lCount = strtol(szText, &pEnd, 10);
    return errno == 0 && *pEnd == '\0' && lCount >= 1 && lCount <= INT_MAX;
}

// Exactly the two forms above; szWhy says what is wrong otherwise.
bool ParseArgs(int argc, char **argv, BadgeRequest &req, const char *&szWhy)
{
    if (argc != 7 && argc != 8) {
        szWhy = "wrong number of arguments";
        return false;
    }
    if (strcmp(argv[1], "-c") != 0 || strcmp(argv[3], "-f") != 0) {
        szWhy = "expected -c APP -f FUNCTION first";
        return false;
    }
    req.strApp = argv[2];
    req.strFunction = argv[4];
    if (argc == 8 && strcmp(argv[5], "-u") == 0) {
        if (!ParseCount(argv[6], req.lCount)) {
            szWhy = "COUNT must be a whole number of 1 or more";
            return false;
        }
        req.strTarget = argv[7];
    } else if (argc == 7 && strcmp(argv[5], "-r") == 0) {
        req.blRemove = true;
        req.strTarget = argv[6];
    } else {
        szWhy = "expected -u COUNT TARGET or -r TARGET";
        return false;
    }
    if (req.strApp.empty() || req.strFunction.empty() || req.strTarget.empty()) {
        szWhy = "APP, FUNCTION and TARGET must not be empty";
        return false;
    }
    return true;
}

// The stored state; an absent file is an empty state.  False when it cannot be read or parsed.
bool LoadState(Json::Value &jsState)
{
    if (access(MHOST_BADGE_STATE, F_OK) != 0 && errno == ENOENT) {
        jsState = Json::Value(Json::objectValue);
        return true;
    }
    std::ifstream in(MHOST_BADGE_STATE, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string strText = text.str();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string strErrors;
    if (!reader->parse(strText.data(), strText.data() + strText.size(), &jsState, &strErrors) ||
        !jsState.isObject()) {
        return false;
    }
    return true;
}

bool SaveState(const Json::Value &jsState)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    const std::string strText = Json::writeString(builder, jsState) + "\n";
    const std::string strTemp = std::string(MHOST_BADGE_STATE) + ".tmp." + std::to_string(getpid());
    int fd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t cbDone = 0;
    while (cbDone < strText.size()) {
        ssize_t cb = write(fd, strText.data() + cbDone, strText.size() - cbDone);
        if (cb < 0 && errno == EINTR) {
            continue;
        }
        if (cb <= 0) {
            close(fd);
            unlink(strTemp.c_str());
            return false;
        }
        cbDone += static_cast<size_t>(cb);
    }
    const bool blSynced = fsync(fd) == 0;
    if (close(fd) != 0 || !blSynced || rename(strTemp.c_str(), MHOST_BADGE_STATE) != 0) {
        unlink(strTemp.c_str());
        return false;
    }
    return true;
}

void ApplyRequest(const BadgeRequest &req, Json::Value &jsState)
{
    if (!jsState["badges"].isObject()) {
        jsState["badges"] = Json::Value(Json::objectValue);
    }
    Json::Value &jsBadges = jsState["badges"];
    if (!req.blRemove) {
        if (!jsBadges[req.strApp].isObject()) {
            jsBadges[req.strApp] = Json::Value(Json::objectValue);
        }
        if (!jsBadges[req.strApp][req.strFunction].isObject()) {
            jsBadges[req.strApp][req.strFunction] = Json::Value(Json::objectValue);
        }
        jsBadges[req.strApp][req.strFunction][req.strTarget] = Json::Int64(req.lCount);
        return;
    }
    // Removing what is not there is no error; emptied levels go with it.
    if (!jsBadges.isMember(req.strApp) || !jsBadges[req.strApp].isObject()) {
        return;
    }
    Json::Value &jsApp = jsBadges[req.strApp];
    if (jsApp.isMember(req.strFunction) && jsApp[req.strFunction].isObject()) {
        jsApp[req.strFunction].removeMember(req.strTarget);
        if (jsApp[req.strFunction].empty()) {
            jsApp.removeMember(req.strFunction);
        }
    }
    if (jsApp.empty()) {
        jsBadges.removeMember(req.strApp);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    BadgeRequest req;
    const char *szWhy = "";
    if (!ParseArgs(argc, argv, req, szWhy)) {
        return Usage(szWhy);
    }

    const std::string strLock = std::string(MHOST_BADGE_STATE) + ".lock";
    int fdLock = open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fdLock < 0) {
        fprintf(stderr, "meroappnotify: cannot open %s: %s\n", strLock.c_str(), strerror(errno));
        return I_EXIT_STATE;
    }
    while (flock(fdLock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            fprintf(stderr, "meroappnotify: cannot lock %s: %s\n", strLock.c_str(), strerror(errno));
            close(fdLock);
            return I_EXIT_STATE;
        }
    }

    int iExit = 0;
    Json::Value jsState;
    if (!LoadState(jsState)) {
        fprintf(stderr, "meroappnotify: cannot read the badge state %s\n", MHOST_BADGE_STATE);
        iExit = I_EXIT_STATE;
    } else {
        ApplyRequest(req, jsState);
        Json::Value jsArgv(Json::arrayValue);
        for (int i = 0; i < argc; ++i) {
            jsArgv.append(argv[i]);
        }
        jsState["last_argv"] = jsArgv;
        if (!SaveState(jsState)) {
            fprintf(stderr, "meroappnotify: cannot write the badge state %s: %s\n", MHOST_BADGE_STATE,
                    strerror(errno));
            iExit = I_EXIT_STATE;
        }
    }
    flock(fdLock, LOCK_UN);
    close(fdLock);
    return iExit;
}
