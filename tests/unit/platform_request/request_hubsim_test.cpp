// The request class against a live hubsim: sealing over http, TLS over
// https, certificate checking, the answer cap, time-outs, refused
// connections, the credential-ID form and the proxy.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/mero_cred.h"
#include "host/mero_cred_request.h"
#include "request_helpers.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"
#include "support/secrets_scan.h"

namespace {

using boxtest::MakeRequest;
using MERO::CredRequest;

// Sends real requests to a hubsim and compares three views of each: what Process and GetError
// report, what the server recorded, and what was logged. Most tests start a hub, register a box
// with the shared token, build a request with MakeRequest and then read hub.Requests(). The box
// has to be added before the request, since the server checks the token against it. The two marker
// texts are distinctive enough that finding one on the wire or in the log means it leaked.
// TinyProxy adds a proxy process for the last test.
const char SZ_TOKEN[] = "tok-7f3a-secret";
const char SZ_PARAM_SECRET[] = "param-91c2-secret";

class RequestHubSimTest : public boxtest::BoxTest {
protected:
    // Nests the marker one level down, so the search also covers values inside structured
    // parameters.
    Json::Value SecretParams()
    {
        Json::Value jsParams;
        jsParams["facts"]["marker"] = SZ_PARAM_SECRET;
        return jsParams;
    }
    // Headers and bodies exactly as hubsim received them.
    static std::string WireText(const Json::Value &jsRequests)
    {
        // Joins body, headers and path of every request, so one search covers all places where a
        // text could show. toStyledString is used for the header values because it accepts any
        // JSON type, where asString would throw on an array.
        std::string strAll;
        for (const Json::Value &jsRequest : jsRequests) {
            strAll += jsRequest["body"].asString() + "\n";
            for (const std::string &strName : jsRequest["headers"].getMemberNames()) {
                strAll += strName + ": " + jsRequest["headers"][strName].toStyledString() + "\n";
            }
            strAll += jsRequest["path"].asString() + "\n";
        }
        return strAll;
    }
};

TEST_F(RequestHubSimTest, SealedOverHttpHidesTokenAndParameters)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    ASSERT_TRUE(hub.AddBox("SN-SEAL", SZ_TOKEN));
    auto pRequest = MakeRequest("http", hub.HttpPort(), SZ_TOKEN, "MERO.HUB.RPC.ClientInfo", "update", SecretParams());
    ASSERT_TRUE(pRequest);
    ASSERT_TRUE(pRequest->SetEncryptMode(MERO::CRED_REQ_CRYPTO_SEAL));
    ASSERT_TRUE(pRequest->Process(true, 3)) << pRequest->GetError();

    // The server opened the body and accepted the token.
    Json::Value jsAnswer;
    ASSERT_TRUE(boxtest::ParseJson(pRequest->GetResponse(), jsAnswer)) << pRequest->GetResponse();
    EXPECT_TRUE(jsAnswer["success"].asBool()) << pRequest->GetResponse();

    Json::Value jsRequests = hub.Requests();
    ASSERT_GE(jsRequests.size(), 1u);
    // The sealed request is the last one recorded, because a query for the sealing key has to come
    // before it.
    EXPECT_TRUE(jsRequests[jsRequests.size() - 1]["sealed"].asBool());
    std::string strWire = WireText(jsRequests);
    EXPECT_EQ(std::string::npos, strWire.find(SZ_TOKEN)) << strWire;
    EXPECT_EQ(std::string::npos, strWire.find(SZ_PARAM_SECRET)) << strWire;
    // The API name has to be hidden as well, not just the token and the parameters.
    EXPECT_EQ(std::string::npos, strWire.find("ClientInfo")) << strWire;
    EXPECT_EQ(std::string::npos, AllMessages().find(SZ_TOKEN));

    // A second request uses the key learnt before: one more request at the server.
    auto pAgain = MakeRequest("http", hub.HttpPort(), SZ_TOKEN, "MERO.HUB.RPC.ClientInfo", "update", SecretParams());
    ASSERT_TRUE(pAgain && pAgain->SetEncryptMode(2));
    ASSERT_TRUE(pAgain->Process(true, 3)) << pAgain->GetError();
    // Asking for the key again would add two requests instead of one. If the first round took two,
    // a key query and the sealed request, the total must now be three.
    EXPECT_EQ(jsRequests.size() + 1, hub.Requests().size());
}

TEST_F(RequestHubSimTest, HttpsIsNotSealedAndTheAnswerArrives)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    ASSERT_TRUE(hub.AddBox("SN-TLS", SZ_TOKEN));
    auto pRequest = MakeRequest("https", hub.HttpsPort(), SZ_TOKEN, "MERO.HUB.RPC.ClientInfo", "update", SecretParams());
    ASSERT_TRUE(pRequest);
    // Asking for sealing over https is accepted, but changes nothing on the wire: the recorded
    // request below is not sealed.
    EXPECT_TRUE(pRequest->SetEncryptMode(2));
    ASSERT_TRUE(pRequest->Process(true, 3)) << pRequest->GetError();
    Json::Value jsAnswer;
    ASSERT_TRUE(boxtest::ParseJson(pRequest->GetResponse(), jsAnswer));
    EXPECT_TRUE(jsAnswer["success"].asBool()) << pRequest->GetResponse();

    Json::Value jsRequests = hub.Requests();
    ASSERT_EQ(1u, jsRequests.size());  // no sealing-key query either
    EXPECT_FALSE(jsRequests[0]["sealed"].asBool());
    // The simulator is the end of the TLS connection, so it sees the form fields in the clear.
    EXPECT_EQ(SZ_TOKEN, jsRequests[0]["form"]["_token"].asString());
    EXPECT_EQ("MERO.HUB.RPC.ClientInfo", jsRequests[0]["form"]["api"].asString());
}

// A pooled connection belongs to the process that made it: a forked child
// opens its own (hubsim sees it from another port), and the parent's stays
// fit for its next request.
TEST_F(RequestHubSimTest, AForkedChildNeverUsesThePooledConnectionOfItsParent)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    ASSERT_TRUE(hub.AddBox("SN-FORK", SZ_TOKEN));
    // Each call builds a new request object, so a connection that is used twice must come from a
    // pool outside the object.
    auto fnSend = [&] {
        auto pRequest = MakeRequest("https", hub.HttpsPort(), SZ_TOKEN, "MERO.HUB.RPC.ClientInfo", "update",
                                    SecretParams());
        return pRequest && pRequest->Process(true, 3);
    };
    ASSERT_TRUE(fnSend());
    ASSERT_TRUE(fnSend());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ends the child without running destructors or exit handlers, which would otherwise act
        // on its copies of the parent's hub and test state. The exit code carries the result, as a
        // failure recorded in the child would not reach the parent.
        _exit(fnSend() ? 0 : 1);
    }
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    // WEXITSTATUS has a meaning only after a normal exit, not when a signal ended the child.
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(0, WEXITSTATUS(iStatus));
    ASSERT_TRUE(fnSend());

    const Json::Value jsRequests = hub.Requests();
    // Waiting for the child before the last send makes the order certain: entries 0 and 1 are the
    // parent's, 2 is the child's and 3 is the parent's again.
    ASSERT_EQ(4u, jsRequests.size());
    const int iParentPort = jsRequests[0]["remote_port"].asInt();
    EXPECT_EQ(iParentPort, jsRequests[1]["remote_port"].asInt()) << "the parent reuses its connection";
    EXPECT_NE(iParentPort, jsRequests[2]["remote_port"].asInt()) << "the child's request";
    EXPECT_EQ(iParentPort, jsRequests[3]["remote_port"].asInt()) << "the parent's connection after the child";
}

TEST_F(RequestHubSimTest, CertificateOfAnUnknownCaIsRefused)
{
    boxtest::HubSimOptions options;
    options.blInstallCa = false;
    boxtest::HubSim hub(options);
    ASSERT_TRUE(hub.Running());
    auto pRequest = MakeRequest("https", hub.HttpsPort(), SZ_TOKEN, "MERO.API.Info", "query");
    ASSERT_TRUE(pRequest);
    EXPECT_FALSE(pRequest->Process(true, 3));
    EXPECT_EQ(5, pRequest->GetError());
    // The handshake fails before any request is sent, so the token never leaves the client.
    EXPECT_EQ(0u, hub.Requests().size());
}

TEST_F(RequestHubSimTest, ServerFaultsGiveTheirErrorNumbers)
{
    struct Case {
        const char *szName;
        Json::Value jsFault;                       // null: close the listener instead
        std::map<std::string, std::string> conf;   // request settings
        int iError;
    };
    Json::Value jsOversize, jsHang;
    jsOversize["api"] = "MERO.HUB.RPC.ClientInfo";
    jsOversize["kind"] = "oversize";
    // Well above the cap of 10000 bytes set in its row, so the answer must be given up with error
    // 8.
    jsOversize["bytes"] = 200000;
    jsHang["api"] = "MERO.HUB.RPC.ClientInfo";
    jsHang["kind"] = "hang";
    const Case cases[] = {
        {"answer over the cap", jsOversize, {{"max_answer_bytes", "10000"}}, 8},
        {"server never answers", jsHang, {{"total_timeout", "2"}}, 4},
        {"refused connection", Json::Value(), {}, 3},
    };
    for (const Case &c : cases) {
        // Written for every row. The last row's empty map gives a file without settings, so the
        // two-second limit of the row before does not carry over.
        boxtest::WriteRequestConf(c.conf);
        // A hub for each row keeps a fault or a closed listener from reaching the next one.
        boxtest::HubSim hub;
        ASSERT_TRUE(hub.Running());
        ASSERT_TRUE(hub.AddBox("SN-F", SZ_TOKEN));
        if (c.jsFault.isNull()) {
            // The port number stays known after the listener is closed, so the request below goes
            // to a port that refuses it.
            ASSERT_TRUE(hub.CloseListener("http0"));
        } else {
            ASSERT_TRUE(hub.SetFault(c.jsFault));
        }
        auto pRequest = MakeRequest("http", hub.HttpPort(), SZ_TOKEN, "MERO.HUB.RPC.ClientInfo", "update");
        ASSERT_TRUE(pRequest);
        EXPECT_FALSE(pRequest->Process(true, 3)) << c.szName;
        EXPECT_EQ(c.iError, pRequest->GetError()) << c.szName;
        // No part of an answer may be left behind after a failure, not even of the one that was
        // cut off at the cap.
        EXPECT_EQ("", pRequest->GetResponse()) << c.szName;
    }
}

TEST_F(RequestHubSimTest, IdFormLoadsRecordAndSession)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    ASSERT_TRUE(hub.AddBox("SN-ID", SZ_TOKEN));
    boxtest::StoreHubCredential("https", "127.0.0.1", hub.HttpsPort(), SZ_TOKEN);
    int64_t credID = MEROCredIDGetByApplication("MERO.HUB");
    ASSERT_GE(credID, 0);
    // The factory hands over a raw pointer, which the unique_ptr takes into ownership.
    std::unique_ptr<CredRequest> pRequest(
        CredRequest::CreateWebAPIRequest(credID, "MERO.HUB.RPC.ClientInfo", 1, "update", SecretParams()));
    ASSERT_TRUE(pRequest);
    ASSERT_TRUE(pRequest->Process(true, 3)) << pRequest->GetError();
    Json::Value jsRequests = hub.Requests();
    ASSERT_EQ(1u, jsRequests.size());
    // No session was passed in, so the token can only have come from the stored credential.
    EXPECT_EQ(SZ_TOKEN, jsRequests[0]["form"]["_token"].asString());

    // An ID that is not stored and a negative one both give null instead of an exception.
    EXPECT_EQ(nullptr, CredRequest::CreateWebAPIRequest(credID + 100, "A", 1, "m", Json::Value()));
    EXPECT_EQ(nullptr, CredRequest::CreateWebAPIRequest(-1, "A", 1, "m", Json::Value()));
}

// Reads the stream from its start, whatever its position. Appending by count keeps zero bytes, and
// an empty file gives an empty text.
std::string ReadAll(FILE *pFile)
{
    // Pushes out buffered bytes before the position moves; after a download it stands behind the
    // last byte written.
    fflush(pFile);
    rewind(pFile);
    std::string strOut;
    char szBuf[65536];
    size_t n;
    while ((n = fread(szBuf, 1, sizeof(szBuf), pFile)) > 0) strOut.append(szBuf, n);
    return strOut;
}

TEST_F(RequestHubSimTest, DownloadIntoStreamSealedOrNotAndNotModified)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    ASSERT_TRUE(hub.AddBox("SN-FILE", SZ_TOKEN));
    std::string strContent;
    // Gives 208890 bytes, more than three times the 65536-byte buffer of ReadAll, so the content
    // cannot pass in a single read.
    for (int i = 0; i < 20000; ++i) strContent += "line " + std::to_string(i) + "\n";
    Json::Value jsFile;
    jsFile["path"] = "/pkg/file.bin";
    jsFile["content"] = strContent;
    ASSERT_FALSE(hub.Control("POST", "/files", jsFile).isNull());
    struct Case {
        const char *szProtocol;
        bool blSendMd5;   // the md5 of the content: the server answers 304
        bool blOk;
        int iError;
        std::string strFile;
    } cases[] = {
        {"http", false, true, 0, strContent},  // sealed: opened before it reaches the file
        {"https", false, true, 0, strContent},
        {"http", true, false, 21, ""},
        {"https", true, false, 21, ""},
    };
    for (const Case &c : cases) {
        Json::Value jsParams;
        jsParams["path"] = "/pkg/file.bin";
        if (c.blSendMd5) {
            std::string strMd5;
            boxtest::WriteFile("/tmp/content", strContent);
            ASSERT_EQ(0, boxtest::RunProgram({"/usr/bin/md5sum", "/tmp/content"}, &strMd5));
            // md5sum prints the digest as 32 hex digits followed by the file name; only the digest
            // is sent.
            jsParams["md5"] = strMd5.substr(0, 32);
        }
        int iPort = std::string(c.szProtocol) == "https" ? hub.HttpsPort() : hub.HttpPort();
        auto pRequest = MakeRequest(c.szProtocol, iPort, SZ_TOKEN, "MERO.HUB.RPC.File", "download", jsParams);
        ASSERT_TRUE(pRequest);
        // Sealing is asked for on plain http only, so the https rows run without any encrypt mode
        // set.
        if (pRequest->GetURL().compare(0, 5, "https") != 0) {
            ASSERT_TRUE(pRequest->SetEncryptMode(2));
        }
        FILE *pFile = tmpfile();
        ASSERT_NE(nullptr, pFile);
        ASSERT_TRUE(pRequest->SetRespStream(pFile, nullptr));
        EXPECT_EQ(c.blOk, pRequest->Process(true, 0)) << c.szProtocol << " " << pRequest->GetError();
        EXPECT_EQ(c.iError, pRequest->GetError()) << c.szProtocol;
        // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 200 KB. For the
        // "not modified" rows the file must stay empty.
        EXPECT_TRUE(c.strFile == ReadAll(pFile)) << c.szProtocol << " md5=" << c.blSendMd5;
        // With a stream set, the content goes to the file and the response text stays empty.
        EXPECT_EQ("", pRequest->GetResponse());
        fclose(pFile);
    }
    EXPECT_EQ(std::string::npos, AllMessages().find("(err : 21)"));  // "not modified" is no failure
}

TEST_F(RequestHubSimTest, ThreadsSendSealedRequestsAtOnce)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    ASSERT_TRUE(hub.AddBox("SN-THREADS", SZ_TOKEN));
    // Makes 24 requests in all: threads 0, 2 and 4 use http, threads 1, 3 and 5 use https.
    const int nThreads = 6, nEach = 4;
    // One counter for each thread. They are separate elements, so no lock is needed, and they are
    // read only after the joins.
    std::vector<int> failures(nThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        // The index t is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < nEach; ++i) {
                auto pRequest = MakeRequest(t % 2 ? "https" : "http", t % 2 ? hub.HttpsPort() : hub.HttpPort(),
                                            SZ_TOKEN, "MERO.HUB.RPC.ClientInfo", "update");
                if (!pRequest || !pRequest->SetEncryptMode(2) || !pRequest->Process(i % 2 == 0, 3) ||
                    pRequest->GetResponse().find("\"success\":true") == std::string::npos) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    // Comparing the whole vector shows in the failure text which threads failed, and so which
    // protocol.
    EXPECT_EQ(std::vector<int>(nThreads, 0), failures) << AllMessages();
}

// A tinyproxy of the test's own, with Basic credentials, on a free loopback port.
class TinyProxy {
public:
    // Writes the configuration, starts the proxy as a child process and polls until it accepts, at
    // most 200 times 20 ms, about 4 seconds. Running out of time is not reported here, so the user
    // of the class checks Accepts() first.
    TinyProxy(const std::string &strUser, const std::string &strPassword)
    {
        m_iPort = boxtest::DeadPort();
        std::string strConf = "Port " + std::to_string(m_iPort) +
                              "\nListen 127.0.0.1\nTimeout 10\nMaxClients 8\nAllow 127.0.0.1\n"
                              "LogFile \"/tmp/tinyproxy.log\"\nLogLevel Info\nDisableViaHeader Yes\n"
                              "BasicAuth " + strUser + " " + strPassword + "\n";
        boxtest::WriteFile("/tmp/tinyproxy.conf", strConf);
        m_pid = fork();
        if (m_pid == 0) {
            // The -d option keeps tinyproxy in the foreground, so m_pid stays the process that the
            // destructor has to stop.
            execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", "/tmp/tinyproxy.conf", static_cast<char *>(nullptr));
            // Reached only if execl failed; without it the child would go on running the test as a
            // second copy.
            _exit(127);
        }
        // Ready when it accepts connections (bounded wait).
        for (int i = 0; i < 200 && !Accepts(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~TinyProxy()
    {
        // After a failed fork m_pid is -1, and kill with -1 would signal every process the test
        // may reach.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Collects the ended child, so no zombie remains.
            waitpid(m_pid, nullptr, 0);
        }
    }
    int Port() const { return m_iPort; }
    // Tries a real connection and closes it at once, so it tells whether the proxy listens, not
    // whether it accepts the credentials.
    bool Accepts() const
    {
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_iPort);
        bool blOk = connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        close(sock);
        return blOk;
    }

private:
    int m_iPort = 0;
    pid_t m_pid = -1;
};

TEST_F(RequestHubSimTest, ProxyIsHonouredAndItsPasswordNeverLogged)
{
    const std::string strPassword = "prx-5be1-pass";
    boxtest::DeclareSecret(strPassword);
    TinyProxy proxy("boxuser", strPassword);
    ASSERT_TRUE(proxy.Accepts());
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    ASSERT_TRUE(hub.AddBox("SN-PROXY", SZ_TOKEN));
    struct Case {
        const char *szProtocol;
        // The wrong password contains the right one, so the log search at the end also finds it if
        // a refused attempt were logged.
        std::string strPassword;
        bool blOk;
        int iError;
    } cases[] = {
        {"http", strPassword, true, 0},
        {"https", strPassword, true, 0},
        // Refusals are asserted in the tunnel: on plain http tinyproxy closes
        // with the request body unread, so its refusal may arrive as a reset.
        {"https", "wrong-" + strPassword, false, 11},
        {"https", "", false, 11},
    };
    for (const Case &c : cases) {
        boxtest::WriteRequestConf({{"proxy", "http://127.0.0.1:" + std::to_string(proxy.Port())},
                                   {"proxy_user", "boxuser"},
                                   {"proxy_password", c.strPassword}});
        // The hub is shared by all rows, so each row is judged by the change in its count.
        size_t nBefore = hub.Requests().size();
        int iPort = std::string(c.szProtocol) == "https" ? hub.HttpsPort() : hub.HttpPort();
        auto pRequest = MakeRequest(c.szProtocol, iPort, SZ_TOKEN, "MERO.HUB.RPC.ClientInfo", "update");
        ASSERT_TRUE(pRequest);
        pRequest->SetEncryptMode(2);
        EXPECT_EQ(c.blOk, pRequest->Process(false, 3)) << c.szProtocol << " " << pRequest->GetError();
        EXPECT_EQ(c.iError, pRequest->GetError()) << c.szProtocol;
        if (c.blOk) {
            // More than before, not exactly one more, since a sealed http request may be preceded
            // by a key query.
            EXPECT_GT(hub.Requests().size(), nBefore) << c.szProtocol;
            EXPECT_NE(std::string::npos, pRequest->GetResponse().find("\"success\":true")) << pRequest->GetResponse();
        } else {
            // The proxy refuses the tunnel, so nothing may reach the hub.
            EXPECT_EQ(nBefore, hub.Requests().size()) << c.szProtocol;
        }
    }
    std::string strLog = AllMessages();
    EXPECT_EQ(std::string::npos, strLog.find(strPassword)) << strLog;
    EXPECT_NE(std::string::npos, strLog.find("(err : 11)")) << strLog;  // the failures were logged
}

}  // namespace
