// Test support: Debian's chromium, headless, driven through its DevTools
// protocol over a pipe (--remote-debugging-pipe: commands go to the
// browser's descriptor 3, answers and events come from its descriptor 4,
// each message JSON text ended by a NUL byte).  Every wait is bounded.
#ifndef MEROHUB_TESTS_BROWSER_BROWSER_H
#define MEROHUB_TESTS_BROWSER_BROWSER_H

#include <sys/types.h>

#include <deque>
#include <string>

#include <json/json.h>

namespace browsertest {

// The browser program the tests use.
constexpr const char *SZ_CHROMIUM = "/usr/bin/chromium";
// The window every page opens in: the first screen of a person's desktop.
constexpr int I_SCREEN_WIDTH = 1400;
constexpr int I_SCREEN_HEIGHT = 1000;

class Browser {
public:
    // Starts chromium headless with a fresh profile in a folder of its own;
    // Started() tells whether it answers.
    Browser();
    // Closes the browser (Browser.close, then SIGKILL after a while) and reaps it.
    ~Browser();
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

    bool Started() const { return m_blStarted; }
    // What went wrong last (a protocol error, a time-out, the browser's exit).
    const std::string &Error() const { return m_strError; }
    // The browser's own output (standard output and error), for failure messages.
    std::string Output() const;

    // One command; its "result", or null with Error() set.  strSession: the
    // page session for page commands, empty for browser commands.
    Json::Value Call(const std::string &strMethod, const Json::Value &jsParams = Json::Value(Json::objectValue),
                     const std::string &strSession = "", int iTimeoutMs = 15000);
    // Waits for an event of that name (of that session); false on time-out.
    bool WaitEvent(const std::string &strMethod, const std::string &strSession, int iTimeoutMs = 15000);
    // Forgets events received so far.
    void ClearEvents() { m_events.clear(); }

private:
    // Reads one message; false on time-out or when the browser went away.
    bool ReadMessage(Json::Value &jsMessage, int iTimeoutMs);

    pid_t m_pid = -1;
    int m_fdToBrowser = -1;
    int m_fdFromBrowser = -1;
    bool m_blStarted = false;
    int m_iNextId = 1;
    std::string m_strProfile;
    std::string m_strBuffer;
    std::string m_strError;
    std::deque<Json::Value> m_events;
};

// One tab of the browser.
class Page {
public:
    // Opens a blank tab, 1280 x 1000 CSS pixels.  With blScripts false the
    // page's own scripts do not run (the page as a browser without JavaScript shows it).
    explicit Page(Browser &browser, bool blScripts = true);

    bool Opened() const { return !m_strSession.empty(); }
    // Loads the address and waits for its load event.
    bool Navigate(const std::string &strUrl);
    // The value of a JavaScript expression in the page (promises awaited); null on failure.
    Json::Value Eval(const std::string &strExpression);
    // Waits until the expression is true; false after iTimeoutMs.
    bool WaitFor(const std::string &strExpression, int iTimeoutMs = 10000);
    // The document's whole HTML as the page holds it now.
    std::string Html();
    // A PNG of the first screen (the window, I_SCREEN_WIDTH x I_SCREEN_HEIGHT) into that file.
    bool Screenshot(const std::string &strPath);

private:
    Browser &m_browser;
    std::string m_strTarget;
    std::string m_strSession;
};

}  // namespace browsertest

#endif
