// hubsim: the HUB server simulator.  Starts the WebAPI listeners and the
// control interface on loopback, reports their ports, and runs until
// SIGTERM or SIGINT.
#include <signal.h>
#include <string.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <wire/wire.h>

#include "apis.h"
#include "control.h"
#include "dashboard.h"
#include "faults.h"
#include "hub_state.h"
#include "listeners.h"
#include "options.h"
#include "request_log.h"
#include "server_setup.h"
#include "stop_signal.h"
#include "test_ca.h"
#include "webapi.h"
#include "base/atomic_write.h"
#include "base/json_preset.h"

#ifndef MEROHUB_SOURCE_VERSION
// Builds the simulator in a fixed order, announces its ports and then sleeps until a signal. Run
// blocks the stop signals, makes the keys and certificate, creates the shared state, opens the
// WebAPI listeners and last starts the control server, whose routes work on the same state,
// faults, log and listeners. The ports are published only when everything listens, so a reader of
// them can connect straight away. A failed step returns through Fail with status 1, a bad command
// line gives 2, and a normal stop leaves by _exit with 0.
#define MEROHUB_SOURCE_VERSION "unknown"
#endif

namespace {

const int I_STOP_WAIT_MS = 1500;

int Fail(const std::string &strMessage)
{
    fprintf(stderr, "hubsim: %s\n", strMessage.c_str());
    return 1;
}

// Writes a file the tests read (CA, ports) whole, through the base's atomic write.
bool WriteOut(const std::string &strPath, const std::string &strText, std::string &strError)
{
    // The result is 0 or an error number, which strerror turns into text.
    const int iErr = merobase::WriteFileAtomically(strPath, strText);
    if (iErr != 0) {
        strError = "cannot write " + strPath + ": " + strerror(iErr);
        return false;
    }
    return true;
}

// Used both for the control interface's answer and for the ports file and printed line, so they
// share one format. A listener that is closed at the moment still has its port listed.
Json::Value PortsJson(int iControlPort, hubsim::Listeners &listeners, const std::string &strFilesDir,
                      const std::string &strSealKey)
{
    Json::Value js(Json::objectValue);
    js["control"] = iControlPort;
    js["files_dir"] = strFilesDir;
    js["seal_key"] = strSealKey;
    js["http"] = Json::Value(Json::arrayValue);
    js["https"] = Json::Value(Json::arrayValue);
    for (int iPort : listeners.Ports(false)) {
        js["http"].append(iPort);
    }
    for (int iPort : listeners.Ports(true)) {
        js["https"].append(iPort);
    }
    return js;
}

int Run(const hubsim::Options &options)
{
    // Signals are taken by sigwait below; every thread inherits the mask.
    sigset_t stopSignals;
    // This has to come before the first thread is started: a thread without the mask could receive
    // SIGTERM, and its default action would end the process without the orderly stop below.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the peer has closed then fails with an error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // The pair is new at each start, so a key pinned from an earlier run does not fit this one.
    merowire::KeyPair sealKeys;
    if (!merowire::GenerateKeyPair(sealKeys)) {
        return Fail("cannot make the sealing key pair");
    }
    // Imported once: opening a sealed request then costs one key agreement.
    const std::shared_ptr<const merowire::OpenKey> pOpenKey = merowire::ImportOpenKey(sealKeys);
    if (!pOpenKey) {
        return Fail("cannot import the sealing key pair");
    }
    auto pTls = std::make_unique<hubsim::TlsIdentity>();
    std::string strError;
    if (!pTls->Generate(strError)) {
        return Fail(strError);
    }
    if (!options.strCaOut.empty() && !WriteOut(options.strCaOut, pTls->CaPem(), strError)) {
        return Fail(strError);
    }

    // Owned for the life of the process: hubsim ends with _exit, so that no
    // worker still busy with a connection can outlive what it uses.
    hubsim::SetWorkerThreads(options.nWorkers);
    auto *pState = new hubsim::HubState();
    // With no folder given, SetFolder makes a fresh one, so the later reports ask Folder() for the
    // real path rather than the option.
    if (!pState->Files().SetFolder(options.strFilesDir, strError)) {
        return Fail(strError);
    }
    auto *pFaults = new hubsim::FaultTable();
    auto *pLog = new hubsim::RequestLog();
    const std::string strSealKey = merowire::Base64Encode(sealKeys.strPublic);
    auto *pApis = new hubsim::HubApis(*pState, strSealKey);
    auto *pEndpoint = new hubsim::WebApiEndpoint(*pApis, *pFaults, *pLog, *pOpenKey);
    // The handler keeps a bare pEndpoint, which works because the endpoint is never deleted.
    auto *pListeners = new hubsim::Listeners(
        options.strBind, pTls.get(),
        [pEndpoint](const hubsim::ListenerContext &listener, const httplib::Request &req, const std::string &strBody,
                    httplib::Response &res) { pEndpoint->Serve(listener, req, strBody, res); });
    // Plain listeners come first, then TLS: with nHttp 2 and nHttps 1, i = 0 and 1 give http0 and
    // http1, and i = 2 gives https0.
    for (int i = 0; i < options.nHttp + options.nHttps; ++i) {
        if (!pListeners->Add(i >= options.nHttp, strError)) {
            return Fail(strError);
        }
    }

    auto *pControlServer = new httplib::Server();
    hubsim::SetUpServer(*pControlServer);
    int iControlPort = 0;
    // iControlPort is captured by reference because it is known only after the bind further down;
    // the callback reads it when called, not now.
    auto *pControl = new hubsim::ControlInterface(*pState, *pFaults, *pLog, *pListeners,
                                                  [&iControlPort, pListeners, pState, strSealKey] {
                                                      return PortsJson(iControlPort, *pListeners,
                                                                       pState->Files().Folder(), strSealKey);
                                                  });
    // The routes are in place before the server listens, so no early request misses them.
    pControl->Install(*pControlServer);
    auto *pDashboard = new hubsim::Dashboard(*pState, *pFaults, *pLog, *pListeners);
    pDashboard->Install(*pControlServer);
    if (options.iControlPort == 0) {
        iControlPort = pControlServer->bind_to_any_port(options.strBind);
    } else if (pControlServer->bind_to_port(options.strBind, options.iControlPort)) {
        iControlPort = options.iControlPort;
    }
    // One test covers both ways: a fixed port that cannot be bound leaves the 0 from above, and a
    // failed free choice gives no positive number.
    if (iControlPort <= 0) {
        return Fail("cannot bind the control interface on " + options.strBind + ":" +
                    std::to_string(options.iControlPort) + ": " +
                    hubsim::BindFailure(options.strBind, options.iControlPort));
    }
    std::thread([pControlServer] { pControlServer->listen_after_bind(); }).detach();
    // Up to 3000 rounds of 1 ms, so about three seconds at least before giving up.
    for (int i = 0; i < 3000 && !pControlServer->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!pControlServer->is_running()) {
        return Fail("the control interface does not start");
    }
    // Set only now, when the WebAPI listeners and the control server are all running.
    pControl->SetReady();

    const std::string strPorts = merobase::WriteJson(PortsJson(iControlPort, *pListeners, pState->Files().Folder(), strSealKey),
                                                     merobase::JsonWrite::kCompact);
    if (!options.strPortsFile.empty() &&
        !WriteOut(options.strPortsFile, strPorts + "\n", strError)) {
        return Fail(strError);
    }
    if (!options.blQuiet) {
        printf("%s\n", strPorts.c_str());
        // Output to a pipe is buffered, and the process is about to block; without the flush a
        // waiting parent would not see the ports.
        fflush(stdout);
    }

    int iSignal = 0;
    // A stop signal that came during the start was held back by the mask and is taken here at
    // once. SIGTERM, SIGINT and SIGHUP are treated alike.
    while (sigwait(&stopSignals, &iSignal) != 0) {
    }
    hubsim::RequestStop();
    pControlServer->stop();
    // The wait is bounded, so a request that does not end cannot hold up the exit for longer than
    // I_STOP_WAIT_MS.
    pListeners->StopAll(I_STOP_WAIT_MS);
    fflush(stdout);
    // _exit runs no destructors and flushes no streams, hence the fflush just before.
    _exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    hubsim::Options options;
    std::string strError;
    // Errors win over --help and --version, since the whole command line is parsed before either
    // is acted on.
    if (!hubsim::ParseOptions(argc, argv, options, strError)) {
        fprintf(stderr, "hubsim: %s (see hubsim --help)\n", strError.c_str());
        return 2;
    }
    if (options.blHelp) {
        fputs(hubsim::HelpText().c_str(), stdout);
        return 0;
    }
    if (options.blVersion) {
        printf("hubsim %s (HUB server simulator of libmerohubclient.so.7)\n", MEROHUB_SOURCE_VERSION);
        return 0;
    }
    return Run(options);
}
