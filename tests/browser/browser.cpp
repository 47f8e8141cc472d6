// Headless chromium over the DevTools protocol pipe.
#include "browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "base/json_preset.h"
#include "base/spawn.h"
#include "support/box_fixture.h"
#include "wire/wire.h"

namespace browsertest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int I_CLOSE_WAIT_MS = 5000;
// 64 MiB. ReadMessage tests it before reading more, so the buffer can pass it by up to one read of
// 65536 bytes.
constexpr size_t CB_MAX_MESSAGE = 64u << 20;

std::string JsonText(const Json::Value &js)
{
    return merobase::WriteJson(js, merobase::JsonWrite::kCompact);
}

// Milliseconds left, clamped at zero because poll takes a negative time-out as "wait forever": a
// deadline 20 ms past gives 0, not -20.
int RemainingMs(Clock::time_point deadline)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

// A descriptor moved above the ones the child is given (3 and 4).
int Above4(int fd)
{
    // Takes the lowest free descriptor from 10 up. Were a pipe end itself 3 or 4, the child's dup2
    // calls could overwrite it before it is used. Close-on-exec keeps these high copies out of the
    // browser.
    int fdHigh = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return fdHigh;
}

}  // namespace

Browser::Browser()
{
    char szProfile[] = "/tmp/browsertest.XXXXXX";
    if (mkdtemp(szProfile) == nullptr) {
        m_strError = "cannot make a profile folder";
        return;
    }
    // Set once the folder exists; the destructor removes the folder when this is not empty. The
    // early returns below leave m_pid at -1, so Call then answers null and no process is waited
    // for.
    m_strProfile = szProfile;
    if (access(SZ_CHROMIUM, X_OK) != 0) {
        m_strError = std::string(SZ_CHROMIUM) + " is not installed (scripts/setup installs it)";
        return;
    }
    int toBrowser[2];
    int fromBrowser[2];
    if (pipe(toBrowser) != 0) {
        m_strError = "pipe failed";
        return;
    }
    if (pipe(fromBrowser) != 0) {
        close(toBrowser[0]);
        close(toBrowser[1]);
        m_strError = "pipe failed";
        return;
    }
    int fdChildIn = Above4(toBrowser[0]);
    int fdChildOut = Above4(fromBrowser[1]);
    m_fdToBrowser = Above4(toBrowser[1]);
    m_fdFromBrowser = Above4(fromBrowser[0]);

    std::vector<std::string> args = {SZ_CHROMIUM,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-dev-shm-usage",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + m_strProfile + "/profile",
                                     "--window-size=" + std::to_string(I_SCREEN_WIDTH) + "," +
                                         std::to_string(I_SCREEN_HEIGHT),
                                     "about:blank"};
    // The browser's own sandbox needs an unprivileged user; as root it is turned off.
    if (geteuid() == 0) {
        // Position 1 is right behind the program name, which has to stay argv[0].
        args.insert(args.begin() + 1, "--no-sandbox");
    }
    const std::string strOutput = m_strProfile + "/output.log";
    const std::string strHome = "HOME=" + m_strProfile;

    m_pid = fork();
    if (m_pid < 0) {
        m_strError = "fork failed";
        return;
    }
    if (m_pid == 0) {
        // dup2 leaves close-on-exec off on the new descriptor, so 3 and 4 survive execv while the
        // high originals close.
        dup2(fdChildIn, 3);
        dup2(fdChildOut, 4);
        int fdLog = open(strOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdLog >= 0) {
            dup2(fdLog, 1);
            dup2(fdLog, 2);
        }
        int fdNull = open("/dev/null", O_RDONLY);
        if (fdNull >= 0) {
            dup2(fdNull, 0);
        }
        // putenv keeps the pointer instead of copying, so strHome has to live until execv; HOME
        // inside the profile folder keeps the browser's files out of the user's own home.
        putenv(const_cast<char *>(strHome.c_str()));
        std::vector<char *> argv;
        for (std::string &strArg : args) {
            // argv points into the strings of args, which therefore must not change or go away
            // before execv.
            argv.push_back(&strArg[0]);
        }
        argv.push_back(nullptr);
        execv(SZ_CHROMIUM, argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers inherited from
        // the parent, which exit would run and flush a second time.
        _exit(127);
    }
    // The parent has to drop the child's ends: with its own copy of the write end open, read would
    // not report end of file after the browser dies, and a crash would show up as a time-out.
    close(fdChildIn);
    close(fdChildOut);

    // The first command doubles as the start check: it waits until the browser answers, exits or
    // the default 15 seconds pass.
    Json::Value jsVersion = Call("Browser.getVersion");
    m_blStarted = !jsVersion.isNull();
}

Browser::~Browser()
{
    if (m_pid > 0) {
        // Written directly instead of through Call, as the answer is not needed: the wait below
        // covers both a browser that closes and one that hangs. A browser that did not start gets
        // no command, just the wait.
        if (m_blStarted) {
            Json::Value jsClose(Json::objectValue);
            jsClose["id"] = m_iNextId++;
            jsClose["method"] = "Browser.close";
            std::string strMessage = JsonText(jsClose);
            strMessage.push_back('\0');
            ssize_t cb = write(m_fdToBrowser, strMessage.data(), strMessage.size());
            (void)cb;
        }
        int iStatus = 0;
        // The process is reaped before its profile folder is removed.
        merobase::WaitChildWithin(m_pid, &iStatus, I_CLOSE_WAIT_MS);  // killed when it does not close in time
    }
    if (m_fdToBrowser >= 0) {
        close(m_fdToBrowser);
    }
    if (m_fdFromBrowser >= 0) {
        close(m_fdFromBrowser);
    }
    if (!m_strProfile.empty()) {
        // The browser's helper processes may still be writing; a failure leaves only a box-local folder.
        std::string strCommand = "rm -rf '" + m_strProfile + "'";
        int rc = system(strCommand.c_str());
        (void)rc;
    }
}

std::string Browser::Output() const
{
    const std::string str = boxtest::ReadFile(m_strProfile + "/output.log");
    return str.size() > 4000 ? "..." + str.substr(str.size() - 4000) : str;
}

bool Browser::ReadMessage(Json::Value &jsMessage, int iTimeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        // The buffer is searched before polling, so a message already received is returned even
        // with a time-out of 0. One read may bring several messages or part of one: from "A\0B\0C"
        // this call takes A, the next B, and C stays until its NUL arrives.
        size_t iEnd = m_strBuffer.find('\0');
        if (iEnd != std::string::npos) {
            std::string strText = m_strBuffer.substr(0, iEnd);
            m_strBuffer.erase(0, iEnd + 1);
            if (!merobase::ParseJson(strText, jsMessage, merobase::JsonRead::kStrict)) {
                m_strError = "the browser sent no JSON: " + strText.substr(0, 200);
                return false;
            }
            return true;
        }
        if (m_strBuffer.size() > CB_MAX_MESSAGE) {
            m_strError = "a message of the browser is too large";
            return false;
        }
        struct pollfd pfd = {m_fdFromBrowser, POLLIN, 0};
        // The time left is worked out anew in each round, so a message trickling in by pieces
        // cannot extend the deadline.
        int rc = poll(&pfd, 1, RemainingMs(deadline));
        if (rc == 0) {
            m_strError = "time-out waiting for the browser";
            return false;
        }
        if (rc < 0) {
            continue;
        }
        char buffer[65536];
        ssize_t cb = read(m_fdFromBrowser, buffer, sizeof(buffer));
        if (cb <= 0) {
            m_strError = "the browser went away";
            return false;
        }
        m_strBuffer.append(buffer, static_cast<size_t>(cb));
    }
}

Json::Value Browser::Call(const std::string &strMethod, const Json::Value &jsParams, const std::string &strSession,
                          int iTimeoutMs)
{
    if (m_pid <= 0) {
        return Json::Value();
    }
    // The number ties an answer to its command; the destructor draws from the same counter.
    const int id = m_iNextId++;
    Json::Value jsCommand(Json::objectValue);
    jsCommand["id"] = id;
    jsCommand["method"] = strMethod;
    jsCommand["params"] = jsParams;
    if (!strSession.empty()) {
        jsCommand["sessionId"] = strSession;
    }
    std::string strMessage = JsonText(jsCommand);
    strMessage.push_back('\0');
    // A pipe may accept part of a long message, so writing goes on from cbDone until the closing
    // NUL is out.
    size_t cbDone = 0;
    while (cbDone < strMessage.size()) {
        ssize_t cb = write(m_fdToBrowser, strMessage.data() + cbDone, strMessage.size() - cbDone);
        if (cb <= 0) {
            m_strError = "cannot write to the browser";
            return Json::Value();
        }
        cbDone += static_cast<size_t>(cb);
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        Json::Value jsMessage;
        if (!ReadMessage(jsMessage, RemainingMs(deadline))) {
            m_strError = strMethod + ": " + m_strError;
            return Json::Value();
        }
        // Events can arrive ahead of the answer, so they are queued for WaitEvent; dropping them
        // here could lose a load event that Navigate is about to wait for.
        if (!jsMessage.isMember("id")) {
            m_events.push_back(jsMessage);
            continue;
        }
        // An answer to an earlier command that timed out: if 7 was given up and 8 is waiting, the
        // late 7 is skipped.
        if (jsMessage["id"].asInt() != id) {
            continue;
        }
        if (jsMessage.isMember("error")) {
            m_strError = strMethod + ": " + JsonText(jsMessage["error"]);
            return Json::Value();
        }
        // A command without output answers with an empty object, which is not null, so callers can
        // use isNull to detect failure.
        return jsMessage["result"];
    }
}

bool Browser::WaitEvent(const std::string &strMethod, const std::string &strSession, int iTimeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        // Queued events are used up in order. Those ahead of the match are discarded, those behind
        // it stay for the next wait.
        while (!m_events.empty()) {
            Json::Value jsEvent = m_events.front();
            m_events.pop_front();
            if (jsEvent["method"].asString() == strMethod && jsEvent["sessionId"].asString() == strSession) {
                return true;
            }
        }
        Json::Value jsMessage;
        if (!ReadMessage(jsMessage, RemainingMs(deadline))) {
            m_strError = "waiting for " + strMethod + ": " + m_strError;
            return false;
        }
        // A message with an id is a late answer that no caller waits for, so it is dropped; an
        // event goes through the queue and is compared in the next round.
        if (!jsMessage.isMember("id")) {
            m_events.push_back(jsMessage);
        }
    }
}

// The session is kept in a local until every step has succeeded, so Opened stays false for a tab
// that is only partly set up.
Page::Page(Browser &browser, bool blScripts) : m_browser(browser)
{
    Json::Value jsParams(Json::objectValue);
    jsParams["url"] = "about:blank";
    Json::Value jsTarget = m_browser.Call("Target.createTarget", jsParams);
    if (jsTarget.isNull()) {
        return;
    }
    m_strTarget = jsTarget["targetId"].asString();
    Json::Value jsAttach(Json::objectValue);
    jsAttach["targetId"] = m_strTarget;
    // With flatten, messages of the tab travel over the same pipe with a top-level sessionId, the
    // field Call sets and WaitEvent compares.
    jsAttach["flatten"] = true;
    Json::Value jsSession = m_browser.Call("Target.attachToTarget", jsAttach);
    if (jsSession.isNull()) {
        return;
    }
    const std::string strSession = jsSession["sessionId"].asString();
    Json::Value jsMetrics(Json::objectValue);
    jsMetrics["width"] = I_SCREEN_WIDTH;
    jsMetrics["height"] = I_SCREEN_HEIGHT;
    jsMetrics["deviceScaleFactor"] = 1;
    jsMetrics["mobile"] = false;
    Json::Value jsNoScript(Json::objectValue);
    // The protocol's switch disables scripts, hence the negation.
    jsNoScript["value"] = !blScripts;
    if (m_browser.Call("Page.enable", Json::Value(Json::objectValue), strSession).isNull() ||
        m_browser.Call("Emulation.setDeviceMetricsOverride", jsMetrics, strSession).isNull() ||
        m_browser.Call("Emulation.setScriptExecutionDisabled", jsNoScript, strSession).isNull()) {
        return;
    }
    m_strSession = strSession;
}

bool Page::Navigate(const std::string &strUrl)
{
    if (!Opened()) {
        return false;
    }
    // Must come before the command: a load event left from an earlier page would end the wait too
    // soon, while clearing afterwards could throw away the new page's event.
    m_browser.ClearEvents();
    Json::Value jsParams(Json::objectValue);
    jsParams["url"] = strUrl;
    Json::Value jsResult = m_browser.Call("Page.navigate", jsParams, m_strSession);
    // A failed load, such as a refused connection, is still a successful command and is told by
    // errorText; waiting for its load event would prove nothing.
    if (jsResult.isNull() || jsResult.isMember("errorText")) {
        return false;
    }
    return m_browser.WaitEvent("Page.loadEventFired", m_strSession);
}

Json::Value Page::Eval(const std::string &strExpression)
{
    Json::Value jsParams(Json::objectValue);
    jsParams["expression"] = strExpression;
    // Asks for the value itself as JSON instead of a handle to an object in the page. An
    // expression that yields undefined or null looks the same to the caller as a failure.
    jsParams["returnByValue"] = true;
    jsParams["awaitPromise"] = true;
    Json::Value jsResult = m_browser.Call("Runtime.evaluate", jsParams, m_strSession);
    if (jsResult.isNull() || jsResult.isMember("exceptionDetails")) {
        return Json::Value();
    }
    return jsResult["result"]["value"];
}

bool Page::WaitFor(const std::string &strExpression, int iTimeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        // The double negation turns a truthy result into a real boolean, and the parentheses make
        // it cover the whole expression: "a || b" is tested as !!(a || b). A failed Eval gives
        // null and counts as not yet true.
        Json::Value js = Eval("!!(" + strExpression + ")");
        if (js.isBool() && js.asBool()) {
            return true;
        }
        // Tested after the evaluation, so even a time-out of 0 gives one try; an Eval under way
        // may run past the deadline by its own time-out.
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string Page::Html()
{
    Json::Value jsDocument = m_browser.Call("DOM.getDocument", Json::Value(Json::objectValue), m_strSession);
    if (jsDocument.isNull()) {
        return std::string();
    }
    Json::Value jsParams(Json::objectValue);
    // Node numbers belong to the document as last fetched, so the root is asked for anew in each
    // call.
    jsParams["nodeId"] = jsDocument["root"]["nodeId"];
    return m_browser.Call("DOM.getOuterHTML", jsParams, m_strSession)["outerHTML"].asString();
}

bool Page::Screenshot(const std::string &strPath)
{
    Json::Value jsParams(Json::objectValue);
    jsParams["format"] = "png";
    // The first screen, as a person who opens the page sees it.
    Json::Value &jsClip = jsParams["clip"];
    jsClip["x"] = 0;
    jsClip["y"] = 0;
    jsClip["width"] = I_SCREEN_WIDTH;
    jsClip["height"] = I_SCREEN_HEIGHT;
    jsClip["scale"] = 1;
    // Allows 30 seconds, twice the default of Call.
    Json::Value jsShot = m_browser.Call("Page.captureScreenshot", jsParams, m_strSession, 30000);
    std::string strPng;
    // After a failed call jsShot is null and has no data string, so the function returns before
    // the target file is opened or truncated.
    if (!jsShot["data"].isString() || !merowire::Base64Decode(jsShot["data"].asString(), strPng)) {
        return false;
    }
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(strPng.data(), static_cast<std::streamsize>(strPng.size()));
    // Flushing first brings out write errors such as a full disk; a file that could not be opened
    // also gives false here.
    return static_cast<bool>(out.flush());
}

}  // namespace browsertest
