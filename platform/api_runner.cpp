// Local WebAPI runner of the box: runs one of the box's own local WebAPI
// handlers and returns its JSON answer.
//
// A handler is a program named "<API>.<method>" (for example
// "MERO.Core.HUB.disjoin"), looked for first in MHOST_WEBAPI_DIR (handlers
// placed on this box) and then in MHOST_BOX_WEBAPI_DIR (the box's own,
// installed with it: "MERO.Core.HUB.disjoin" there carries out the leave of
// the HUB server).  It is run with fork and
// execv, never through a shell, with the arguments
//     --version N --user USER
// the parameters' JSON text on its standard input (closed after it), and its
// standard output taken as the answer: one JSON object, at most 1 MiB.  The
// runner runs as the caller's user; USER only tells the handler on whose
// behalf it acts.  A handler that runs longer than the time-out (60 s) is
// killed.
//
// Results: 0 when the handler ran, exited 0 and answered a JSON object, which
// is then in jsResult.  Negative otherwise, jsResult then holding
//     {"success":false,"error":{"code":N}}
// with N = 102 when there is no handler for that API and method, 101 when the
// API, method or user name is not usable (empty, or holding anything but
// letters, digits, '.', '_' and '-', or beginning with '.'), 100 when the
// handler could not be run (also when it cannot be executed), timed out,
// answered too much or no JSON object.
// A handler that exits non-zero after answering a JSON object leaves that
// answer in jsResult and gives a negative result.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "api_runner.h"
#include "fault.h"
#include "host/mero_api_runner.h"
#include "host/mlibc.h"
#include "base/box_names.h"
#include "base/failure.h"
#include "base/spawn.h"
#include "base/json_preset.h"

BASE_LOG_UNIT("api_runner");

namespace {

constexpr int I_DEFAULT_TIMEOUT_SECONDS = 60;
constexpr size_t CB_MAX_ANSWER = 1024 * 1024;

constexpr int I_ERR_FAILED = 100;
constexpr int I_ERR_BAD_NAME = 101;
constexpr int I_ERR_NO_HANDLER = 102;

std::atomic<int> g_iTimeoutSeconds{I_DEFAULT_TIMEOUT_SECONDS};

// The answer of a failed run: {"success":false,"error":{"code":iApiError}}.
void SetFailureAnswer(Json::Value &jsResult, int iApiError)
{
    jsResult = Json::Value(Json::objectValue);
    jsResult["success"] = false;
    jsResult["error"]["code"] = iApiError;
}

bool UsableName(const std::string &strName)
{
    if (strName.empty() || strName[0] == '.') {
        return false;
    }
    for (char c : strName) {
        const bool blOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        if (!blOk) {
            return false;
        }
    }
    return true;
}

int64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CloseFd(int &fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// What the exchange with a running handler gave.
struct Exchange {
    std::string strOut;
    bool blTooLarge = false;
    bool blTimedOut = false;
    bool blExited = false;
    int iStatus = 0;
};

// Feeds the input, collects the output and reaps the handler, all within the
// deadline; a handler still running at the deadline is killed.
void RunExchange(pid_t pid, int &fdIn, int &fdOut, const std::string &strInput, int64_t llDeadline, Exchange &ex)
{
    size_t cbSent = 0;
    if (strInput.empty()) {
        CloseFd(fdIn);
    }
    char buf[16384];
    while (fdOut >= 0 && !ex.blTooLarge) {
        const int64_t llLeft = llDeadline - NowMs();
        if (llLeft <= 0) {
            ex.blTimedOut = true;
            break;
        }
        struct pollfd fds[2];
        int nfds = 0;
        fds[nfds++] = {fdOut, POLLIN, 0};
        if (fdIn >= 0) {
            fds[nfds++] = {fdIn, POLLOUT, 0};
        }
        const int iReady = poll(fds, nfds, static_cast<int>(llLeft > 1000 ? 1000 : llLeft));
        if (iReady < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (nfds == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t cb = send(fdIn, strInput.data() + cbSent, strInput.size() - cbSent,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
            if (cb > 0) {
                cbSent += static_cast<size_t>(cb);
            }
            if ((cb < 0 && errno != EAGAIN && errno != EINTR) || cbSent >= strInput.size()) {
                // Done, or the handler does not read its input: either way no more to send.
                CloseFd(fdIn);
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t cb = read(fdOut, buf, sizeof(buf));
            if (cb > 0) {
                ex.strOut.append(buf, static_cast<size_t>(cb));
                if (ex.strOut.size() > CB_MAX_ANSWER) {
                    ex.blTooLarge = true;
                }
            } else if (cb == 0 || (errno != EINTR && errno != EAGAIN)) {
                CloseFd(fdOut);
            }
        }
    }
    CloseFd(fdIn);
    CloseFd(fdOut);

    // Reap it; one that outlives the deadline (or answered too much) is killed.
    int iStatus = 0;
    if (ex.blTimedOut || ex.blTooLarge) {
        kill(pid, SIGKILL);
        merobase::WaitChild(pid, &iStatus);
        return;
    }
    const int64_t llLeftMs = std::max<int64_t>(0, llDeadline - NowMs());
    switch (merobase::WaitChildWithin(pid, &iStatus, static_cast<int>(std::min<int64_t>(llLeftMs, INT_MAX)))) {
    case 0:
        ex.blExited = WIFEXITED(iStatus);
        ex.iStatus = ex.blExited ? WEXITSTATUS(iStatus) : -1;
        return;
    case 1:
        ex.blTimedOut = true;  // killed and reaped at the deadline
        return;
    default:
        // Reaped elsewhere (SIGCHLD ignored by the caller): the status is unknown.
        ex.blExited = true;
        ex.iStatus = 0;
        return;
    }
}

}  // namespace

namespace merohost {

void ApiRunnerSetTimeout(int iSeconds)
{
    g_iTimeoutSeconds = iSeconds >= 1 ? iSeconds : I_DEFAULT_TIMEOUT_SECONDS;
}

}  // namespace merohost

namespace MERO {

int APIRunner::Exec(Json::Value &jsResult, const std::string &strAPI, int iVersion, const std::string &strMethod,
                    const Json::Value &jsParams, const std::string &strUser)
{
    if (merohost::FaultHit("MERO::APIRunner::Exec")) {
        SetFailureAnswer(jsResult, I_ERR_FAILED);
        return -1;
    }
    if (!UsableName(strAPI) || !UsableName(strMethod) || !UsableName(strUser)) {
        SetFailureAnswer(jsResult, I_ERR_BAD_NAME);
        return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
    }
    std::string strPath = std::string(MHOST_WEBAPI_DIR) + "/" + strAPI + "." + strMethod;
    if (access(strPath.c_str(), X_OK) != 0) {
        strPath = std::string(MHOST_BOX_WEBAPI_DIR) + "/" + strAPI + "." + strMethod;
    }
    if (access(strPath.c_str(), X_OK) != 0) {
        SetFailureAnswer(jsResult, I_ERR_NO_HANDLER);
        return BASE_ERR(MLIBC_ERR_NOT_FOUND);
    }

    const std::string strInput = merobase::WriteJson(jsParams, merobase::JsonWrite::kCompact) + "\n";
    const std::vector<std::string> args = {strPath, "--version", std::to_string(iVersion), "--user", strUser};

    // Input over a socket (a handler that stops reading cannot raise SIGPIPE
    // in the caller), output over a pipe.
    int fdsIn[2] = {-1, -1};
    int fdsOut[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fdsIn) != 0) {
        SetFailureAnswer(jsResult, I_ERR_FAILED);
        return BASE_ERR(MLIBC_ERR_PROCESS);
    }
    if (pipe2(fdsOut, O_CLOEXEC) != 0) {
        CloseFd(fdsIn[0]);
        CloseFd(fdsIn[1]);
        SetFailureAnswer(jsResult, I_ERR_FAILED);
        return BASE_ERR(MLIBC_ERR_PROCESS);
    }
    const int64_t llDeadline = NowMs() + static_cast<int64_t>(g_iTimeoutSeconds.load()) * 1000;

    merobase::SpawnStreams streams;
    streams.fdStdin = fdsIn[1];
    streams.fdStdout = fdsOut[1];
    streams.blCloseOthers = true;
    int iErr = 0;
    const pid_t pid = merobase::Spawn(strPath, args, streams, false, iErr);
    if (pid < 0) {
        CloseFd(fdsIn[0]);
        CloseFd(fdsIn[1]);
        CloseFd(fdsOut[0]);
        CloseFd(fdsOut[1]);
        SetFailureAnswer(jsResult, I_ERR_FAILED);
        return BASE_ERR(MLIBC_ERR_PROCESS);
    }
    CloseFd(fdsIn[1]);
    CloseFd(fdsOut[1]);

    Exchange ex;
    RunExchange(pid, fdsIn[0], fdsOut[0], strInput, llDeadline, ex);
    if (ex.blTimedOut || ex.blTooLarge) {
        SetFailureAnswer(jsResult, I_ERR_FAILED);
        return BASE_ERR(MLIBC_ERR_PROCESS);
    }

    Json::Value jsAnswer;
    if (!merobase::ParseJson(ex.strOut, jsAnswer, merobase::JsonRead::kLenient) || !jsAnswer.isObject()) {
        SetFailureAnswer(jsResult, I_ERR_FAILED);
        return BASE_ERR(MLIBC_ERR_FORMAT);
    }
    jsResult = jsAnswer;
    if (!ex.blExited || ex.iStatus != 0) {
        BASE_ERR(MLIBC_ERR_PROCESS);
        return -1;
    }
    return 0;
}

}  // namespace MERO
