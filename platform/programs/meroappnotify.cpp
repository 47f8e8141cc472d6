// meroappnotify: the badge program of the box's web desktop.  Sets or removes
// the badge that an application's function shows to a target (a user, or a
// group written "@group"):
//
//   meroappnotify -c APP -f FUNCTION -u COUNT TARGET   set the badge to COUNT (1 or more)
//   meroappnotify -c APP -f FUNCTION -r TARGET         remove the badge
//
// The state lives in MHOST_BADGE_STATE as JSON, replaced whole (the base's
// atomic write) under the lock file MHOST_BADGE_STATE ".lock":
//   {"badges":{APP:{FUNCTION:{TARGET:COUNT}}},"last_argv":[...every argument received...]}
// Bad arguments leave the state alone, print the usage and exit with 2; a
// state that cannot be read or written exits with 1.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/atomic_write.h"
#include "base/box_names.h"
#include "base/file_lock.h"
#include "base/file_read.h"
#include "base/json_preset.h"
#include "state_lock.h"

namespace {

constexpr int I_EXIT_STATE = 1;
constexpr int I_EXIT_USAGE = 2;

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

// The badge state is a few entries; a larger file is not the box's.
constexpr size_t CB_MAX_STATE = 4 * 1024 * 1024;

// The stored state; an absent file is an empty state.  False when it cannot be read or parsed.
bool LoadState(Json::Value &jsState)
{
    std::string strText;
    const merobase::ReadResult result = merobase::ReadWholeFile(MHOST_BADGE_STATE, CB_MAX_STATE, strText);
    if (result == merobase::ReadResult::kMissing) {
        jsState = Json::Value(Json::objectValue);
        return true;
    }
    return result == merobase::ReadResult::kOk &&
           merobase::ParseJson(strText, jsState, merobase::JsonRead::kLenient) && jsState.isObject();
}

// Replaces the state whole; false with errno set when it cannot be written.
bool SaveState(const Json::Value &jsState)
{
    const int iErr = merobase::WriteFileAtomically(
        MHOST_BADGE_STATE, merobase::WriteJson(jsState, merobase::JsonWrite::kStyled) + "\n");
    errno = iErr;
    return iErr == 0;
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
    merobase::FileLock lock;
    switch (lock.Lock(strLock, merohost::PlatformLockOptions(true))) {
    case merobase::LockResult::kLocked:
        break;
    case merobase::LockResult::kOpenFailed:
        fprintf(stderr, "meroappnotify: cannot open %s: %s\n", strLock.c_str(), strerror(errno));
        return I_EXIT_STATE;
    case merobase::LockResult::kTimedOut:
    case merobase::LockResult::kFailed:
        fprintf(stderr, "meroappnotify: cannot lock %s: %s\n", strLock.c_str(), strerror(errno));
        return I_EXIT_STATE;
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
    return iExit;
}
