/*
 * Runs a scenario once without faults, then again and again with the fault placed one platform
 * call further on each time, until a run ends with nothing injected. SetUp notes the children and
 * processes that exist before the sweep; after each faulted run the box is compared with these,
 * with the descriptors open just before the run and with a limit on unix sockets derived from the
 * warm-up. The fault is armed just for the scenario's run; reset, verify and inspection work
 * without it. The watchdog thread and the crash handler read one shared buffer that names the run,
 * so it must be filled before the run starts.
 */
#include "sweep_fixture.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "host/mero_cred.h"
#include "host/mlibc.h"
#include "merohost_fault.h"
#include "support/test_time.h"
#include "transport/hub_send_webapi_internal.h"

namespace sweeptest {
namespace {

// A run that takes longer than this (scaled by boxtest::TimeScale) is taken for a hang.
const int I_RUN_TIMEOUT_SECONDS = 60;
// How long detached or late children get to end before they count as left
// behind (the probes scale it).
const int I_CHILD_WAIT_MS = 1000;
const int I_DETACHED_WAIT_MS = 5000;

const std::vector<std::string> RG_STATE_FOLDERS = {"/tmp", "/usr/mero/etc", "/usr/mero/host", "/var/services/homes"};

// ---- the run in progress, for a crash or a hang ---------------------------------

char g_szCurrentRun[512] = "no run";

// Keeps to write, strlen, signal and raise, which may be called inside a signal handler; fprintf
// may not. Raising the signal again under its default action lets the process still end by that
// signal, so whoever started it sees the true cause.
void ReportCrash(int iSignal)
{
    const char szHead[] = "\nfault sweep: signal during ";
    ssize_t cb = write(STDERR_FILENO, szHead, sizeof(szHead) - 1);
    cb = write(STDERR_FILENO, g_szCurrentRun, strlen(g_szCurrentRun));
    cb = write(STDERR_FILENO, "\n", 1);
    (void)cb;
    signal(iSignal, SIG_DFL);
    raise(iSignal);
}

void InstallCrashReport()
{
    for (int iSignal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction action {};
        action.sa_handler = ReportCrash;
        // The default action is back as soon as the handler is entered, so a second crash of the
        // same kind inside it ends the process instead of looping.
        action.sa_flags = SA_RESETHAND;
        sigaction(iSignal, &action, nullptr);
    }
}

// Aborts the program, naming the run, when a run does not end in time.
class Watchdog {
public:
    Watchdog() : m_thread([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_blStop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // Sets a new deadline and wakes the thread, which may be in the wait without a time limit and
    // would otherwise not learn that there is a deadline now.
    void Arm()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_blArmed = true;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boxtest::ScaledSeconds(I_RUN_TIMEOUT_SECONDS));
        m_changed.notify_all();
    }
    void Disarm()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_blArmed = false;
        m_changed.notify_all();
    }

private:
    // The lock is held except while waiting, so the flags and the deadline are read together. A
    // time-out alone does not prove a hang: the run may have ended, or the next one been armed,
    // before the thread got the lock back. So the flag and the current deadline are checked again,
    // and the loop goes round if either no longer fits.
    void Watch()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_blStop) {
            if (!m_blArmed) {
                m_changed.wait(guard);
                continue;
            }
            if (m_changed.wait_until(guard, m_deadline) == std::cv_status::timeout && m_blArmed &&
                std::chrono::steady_clock::now() >= m_deadline) {
                fprintf(stderr, "\nfault sweep: no end within %d s of %s\n", boxtest::ScaledSeconds(I_RUN_TIMEOUT_SECONDS),
                        g_szCurrentRun);
                // Ends the whole test program, because a stuck run cannot be stopped from another
                // thread. The SIGABRT passes through ReportCrash where that is installed.
                abort();
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_blArmed = false;
    bool m_blStop = false;
    std::chrono::steady_clock::time_point m_deadline;
    // Must stay the last member: members are initialised in the order of declaration, and the
    // thread starts at once to use the lock, the condition and the flags above.
    std::thread m_thread;
};

std::string ResultsText(const RunOutcome &outcome)
{
    std::string strOut = "results";
    for (int iResult : outcome.results) {
        strOut += " " + std::to_string(iResult);
    }
    return strOut;
}

}  // namespace

void RunOutcome::Record(int iResult)
{
    results.push_back(iResult);
    NoteFailedCall();
}

// Keeps the first injected failure of the run. Later library calls may overwrite the last error,
// so this has to be called straight after each operation.
void RunOutcome::NoteFailedCall()
{
    if (strFailedCall.empty() && MLIBCErrGet() == MLIBC_ERR_INJECTED) {
        strFailedCall = MLIBCErrorGetFile();
    }
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario> &info)
{
    return info.param.szName;
}

void PrintTo(const Scenario &scenario, std::ostream *pOut)
{
    *pOut << scenario.szName;
}

void SweepTest::SetUp()
{
    boxtest::BoxTest::SetUp();
    // An ASSERT in the base class's SetUp returns from that function alone, so its failure has to
    // be looked at here.
    if (HasFatalFailure()) {
        return;
    }
    ResetCachedHubCredential();
    // Short time-outs of the request class: a run never waits long for a dead server.
    boxtest::WriteFile("/usr/mero/host/request.conf", "connect_timeout=\"2\"\ntotal_timeout=\"5\"\n");
    const Scenario &scenario = GetParam();
    if (scenario.blHubSim) {
        boxtest::HubSimOptions options;
        options.nHttp = 1;
        options.nHttps = scenario.nHttpsListeners;
        m_pSim.reset(new boxtest::HubSim(options));
        ASSERT_TRUE(m_pSim->Running());
    }
    // Listed after hubsim has started, so that hubsim is among the children to keep and is not
    // reported as left behind after a run.
    for (const ChildProcess &child : Children({})) {
        m_keepChildren.push_back(child.pid);
    }
    m_knownProcesses = BoxProcesses();
}

void SweepTest::TearDown()
{
    // Comes first, so that a fault still armed cannot make the clean-up's own calls fail.
    MHostFaultClear();
    ResetCachedHubCredential();
    m_pSim.reset();
    boxtest::BoxTest::TearDown();
}

void SweepTest::ClearReportState()
{
    for (const char *szPath : {SZ_HUB_CONNECT_FAILED_MARKER, "/usr/mero/host/badge.json",
                               "/usr/mero/host/notifications.jsonl", "/tmp/hub_client.info"}) {
        unlink(szPath);
    }
}

// A record that cannot be removed is a non-fatal failure. In fnPrepare that stops the sweep, which
// checks HasFailure there; in fnReset the sweep goes on, because it checks HasFatalFailure.
void SweepTest::RemoveRecords(const char *szApplication)
{
    MERO_CRED *pList = nullptr;
    if (MEROCredListGet(&pList, MEROCredKeepByApplication, szApplication) > 0) {
        for (MERO_CRED *pCred = pList; pCred; pCred = MEROCredListNext(pCred)) {
            int64_t llId = -1;
            if (MEROCredItemGetID(&llId, pCred) == 0) {
                MEROCredSessRemoveByID(llId);
                EXPECT_EQ(0, MEROCredRemoveByID(llId)) << "cannot remove record " << llId;
            }
        }
    }
    MEROCredListFree(&pList);
}

int SweepTest::CountRecords(const char *szApplication)
{
    MERO_CRED *pList = nullptr;
    int n = 0;
    if (MEROCredListGet(&pList, MEROCredKeepByApplication, szApplication) > 0) {
        for (MERO_CRED *pCred = pList; pCred; pCred = MEROCredListNext(pCred)) {
            ++n;
        }
    }
    MEROCredListFree(&pList);
    return n;
}

std::string SweepTest::StoredConnection(const char *szApplication)
{
    MERO_CRED *pList = nullptr;
    std::string strOut;
    if (MEROCredListGet(&pList, MEROCredKeepByApplication, szApplication) > 0) {
        char szProtocol[64] = {0};
        char szHost[256] = {0};
        int64_t llPort = 0;
        MEROCredItemGetProtocol(szProtocol, sizeof(szProtocol), pList);
        MEROCredItemGetHost(szHost, sizeof(szHost), pList);
        MEROCredItemGetPort(&llPort, pList);
        strOut = std::string(szProtocol) + "://" + szHost + ":" + std::to_string(llPort);
    }
    MEROCredListFree(&pList);
    return strOut;
}

std::string SweepTest::FailedCallName()
{
    if (MLIBCErrGet() == MLIBC_ERR_INJECTED) {
        return MLIBCErrorGetFile();
    }
    // The last error was overwritten later in the run: the library's log line
    // of the failure carries it as "[0x0F00 CALL:0]".
    const std::string strMark = "[0x0F00 ";
    for (const boxtest::LogLine &line : Log().Lines()) {
        size_t iAt = line.message.find(strMark);
        if (iAt != std::string::npos) {
            // For "[0x0F00 open:0]" iStart points at "open" and the next colon ends the name.
            // Without a colon find gives npos, and substr then takes the rest of the line.
            size_t iStart = iAt + strMark.size();
            return line.message.substr(iStart, line.message.find(':', iStart) - iStart);
        }
    }
    return "(not known: the last error is " + std::to_string(MLIBCErrGet()) + " of " + MLIBCErrorGetFile() + ")";
}

std::string SweepTest::InspectBox(const std::vector<OpenFd> &before, int iMaxUnixSockets)
{
    std::string strProblems;
    // Processes first: a detached process may still hold a lock while it ends.
    const std::string strDetached = LeftDetached(m_knownProcesses, I_DETACHED_WAIT_MS);
    if (!strDetached.empty()) {
        strProblems += "detached processes still running: " + strDetached + "; ";
    }
    const std::string strChildren = LeftChildren(m_keepChildren, I_CHILD_WAIT_MS);
    if (!strChildren.empty()) {
        strProblems += "children left: " + strChildren + "; ";
    }
    const std::vector<OpenFd> after = OpenFds();
    const std::string strFds = FdProblems(before, after, iMaxUnixSockets);
    if (!strFds.empty()) {
        strProblems += strFds + "descriptors before:\n" + Describe(before) + "after:\n" + Describe(after);
    }
    for (const std::string &strLock : HeldLocks(KnownLockFiles())) {
        strProblems += "lock still held: " + strLock + "; ";
    }
    const std::string strInfo = KeyValueFileProblems("/tmp/hub_client.info");
    if (!strInfo.empty()) {
        strProblems += "/tmp/hub_client.info does not parse: " + strInfo;
    }
    for (const std::string &strTemp : TempFilesLeft(RG_STATE_FOLDERS)) {
        strProblems += "temporary file left: " + strTemp + "; ";
    }
    return strProblems;
}

void SweepTest::Sweep(const Scenario &scenario, bool blFromThenOn)
{
    InstallCrashReport();
    Watchdog watchdog;
    if (scenario.fnPrepare) {
        scenario.fnPrepare(*this);
    }
    ASSERT_FALSE(HasFailure()) << "the scenario could not be prepared";

    // The warm-up run, without faults, opens what the platform keeps open
    // for later calls (the store's connection, the request class's kept
    // connections, the syslog socket).
    int iMaxUnixSockets = 0;
    {
        scenario.fnReset(*this);
        snprintf(g_szCurrentRun, sizeof(g_szCurrentRun), "scenario %s, run without faults", scenario.szName);
        RunOutcome outcome;
        watchdog.Arm();
        scenario.fnRun(*this, outcome);
        watchdog.Disarm();
        const std::string strProblems = scenario.fnVerify(*this, outcome, RunKind::WarmUp);
        ASSERT_TRUE(strProblems.empty()) << "the run without faults: " << strProblems << "\n" << AllMessages();
        int nUnix = 0;
        for (const OpenFd &entry : OpenFds()) {
            nUnix += entry.strKind == "unix";
        }
        // Each kept connection handle of the request class may hold a wake-up
        // socket pair; a faulted run may reach listeners the warm-up did not.
        const int nListeners = scenario.blHubSim ? 1 + scenario.nHttpsListeners : 0;
        // The syslog connection opens with the first line logged.
        iMaxUnixSockets = nUnix + 1 + 2 * nListeners;
        // The results are dropped: these calls just give stragglers of the warm-up time to end
        // before the first faulted run.
        LeftDetached(m_knownProcesses, I_DETACHED_WAIT_MS);
        LeftChildren(m_keepChildren, I_CHILD_WAIT_MS);
    }

    int k = 1;
    for (; k <= I_MAX_CALLS; ++k) {
        scenario.fnReset(*this);
        if (HasFatalFailure()) {
            return;
        }
        // FailedCallName searches this log, so the lines of earlier runs must be gone.
        Log().Clear();
        // Taken after the reset, so that descriptors opened by the reset are not blamed on the
        // run.
        const std::vector<OpenFd> before = OpenFds();

        snprintf(g_szCurrentRun, sizeof(g_szCurrentRun), "scenario %s, run failing platform call %d%s",
                 scenario.szName, k, blFromThenOn ? " and every later one" : "");
        RunOutcome outcome;
        std::string strProblems;
        // An injected error left from the run before would otherwise pass for this run's and name
        // the wrong call.
        MLIBCErrSetEx(MLIBC_ERR_NONE, "", 0);
        MHostFaultClear();
        MHostFaultSet("*", k, blFromThenOn ? 1 : 0);
        watchdog.Arm();
        try {
            scenario.fnRun(*this, outcome);
        } catch (const std::exception &e) {
            strProblems += std::string("exception escaped: ") + e.what() + "; ";
        } catch (...) {
            strProblems += "exception of an unknown type escaped; ";
        }
        watchdog.Disarm();
        const int nInjected = MHostFaultInjected();
        // The name is fetched before the verify, whose own library calls may replace the last
        // error.
        const std::string strCall =
            nInjected == 0 ? std::string() : !outcome.strFailedCall.empty() ? outcome.strFailedCall : FailedCallName();
        MHostFaultClear();

        // A run in which nothing failed must succeed like the warm-up.
        strProblems += scenario.fnVerify(*this, outcome, nInjected == 0 ? RunKind::NothingInjected : RunKind::Faulted);
        strProblems += InspectBox(before, iMaxUnixSockets);
        if (!strProblems.empty()) {
            // Non-fatal, so the sweep goes on and one bad k does not hide the others.
            ADD_FAILURE() << "scenario " << scenario.szName << ", k=" << k << (blFromThenOn ? " and later" : "")
                          << (nInjected == 0 ? std::string(", nothing injected")
                              : (blFromThenOn ? ", calls failed, the last seen " : ", failed call ") + strCall) << ", "
                          << ResultsText(outcome) << ": " << strProblems << "\nlog of the run:\n"
                          << AllMessages();
        }
        // For a scenario of 37 calls the fault at k = 38 is not reached, so the loop ends there
        // and 37 is recorded below. A loop that runs out leaves k at I_MAX_CALLS + 1, which fails
        // the check.
        if (nInjected == 0) {
            break;
        }
    }
    EXPECT_LE(k, I_MAX_CALLS) << "scenario " << scenario.szName << " still makes platform calls after " << I_MAX_CALLS;
    RecordProperty("platform_calls", k - 1);
}

}  // namespace sweeptest
