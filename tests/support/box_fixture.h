// Test support: a clean box for each test, the box's syslog as the test
// receives it, platform faults, and small file helpers.
#ifndef MEROHUB_TESTS_BOX_FIXTURE_H
#define MEROHUB_TESTS_BOX_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace boxtest {

// True inside a box made by scripts/in-box.
bool InBox();

// One line as syslog received it.
struct LogLine {
    int priority = -1;     // LOG_ERR, LOG_WARNING, LOG_INFO, ...
    std::string tag;       // program name and pid
    std::string message;   // the text logged, e.g. "hub_send_webapi:120 Failed to get response. ..."
};

// Binds the box's /dev/log and collects every line logged in the box (by this
// process and by its children) until destroyed.
class SyslogCapture {
public:
    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;

    // Every line received so far (waits briefly for lines still in flight).
    std::vector<LogLine> Lines();
    void Clear();
    // Waits up to iTimeoutMs (scaled by TimeScale) for a line whose message contains strPart.
    bool WaitFor(const std::string &strPart, int iTimeoutMs = 5000);

private:
    void Run();
    int m_sock = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<LogLine> m_lines;
    uint64_t m_iMarksSent = 0;
    uint64_t m_iMarksSeen = 0;
};

// "unit:LINE text" with any line number: true when strMessage is exactly that.
bool IsUnitLine(const std::string &strMessage, const std::string &strUnit, const std::string &strText);

// Base fixture: asserts that the test runs in a box, resets the box's state,
// clears platform faults and captures syslog.
class BoxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    SyslogCapture &Log() { return *m_pLog; }
    // Lines of the unit (any line number) with exactly that text and priority.
    int CountLines(int iPriority, const std::string &strUnit, const std::string &strText);
    bool HasLine(int iPriority, const std::string &strUnit, const std::string &strText)
    {
        return CountLines(iPriority, strUnit, strText) > 0;
    }
    // Every captured message joined by newlines (for failure output and "never appears" checks).
    std::string AllMessages();

    // Fails the nth use of a platform call in this process.
    void Fault(const std::string &strCall, int nth = 1, bool blSticky = false);
    // Faults for other processes of the box (the control file).
    void FaultForChildren(const std::string &strCall, int nth = 1, bool blSticky = false);

private:
    std::unique_ptr<SyslogCapture> m_pLog;
};

// Resets the box's state: the library's files, the platform's store and state.
void ResetBox();

std::string ReadFile(const std::string &strPath);
bool FileExists(const std::string &strPath);
void WriteFile(const std::string &strPath, const std::string &strText, int mode = 0644);
// Runs a program (no shell) and gives its exit status; its standard output in
// *pOut (also what it wrote before a time-out).  Killed, and -1, when it runs
// longer than iTimeoutSeconds (scaled by TimeScale); 128 + the signal for a
// program that a signal ended (128 + 9: a kill point of the fault file).
int RunProgram(const std::vector<std::string> &args, std::string *pOut = nullptr, int iTimeoutSeconds = 60);

// Runs fn in a forked child of this process (another process of the box, with
// its own connections and caches) and waits for it at most iTimeoutMs (scaled
// by TimeScale); true when fn gave true there.  A child still running at the
// deadline is killed, and the run counts as failed.
bool InAnotherProcess(const std::function<bool()> &fn, int iTimeoutMs = 10000);

// A loopback port that refuses connections: bound, never listened on, then
// let go.
int DeadPort();

}  // namespace boxtest

#endif
