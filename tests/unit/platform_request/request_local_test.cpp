// The request class against a small server inside the test: the form on the
// wire, connection reuse, HTTP statuses, the response stream, the sealing
// refusals, URL refusals and the fault checks.
#include <stdio.h>
#include <syslog.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/mero_cred_request.h"
#include "host/mero_transfer_watch.h"
#include "merohost_fault.h"
#include "host/mero_seal_key.h"
#include "request_helpers.h"
#include "support/box_fixture.h"
#include "tiny_server.h"

namespace {

using boxtest::MakeCred;
using boxtest::MakeRequest;
using boxtest::MakeSess;
using MERO::CredRequest;

const char SZ_ANSWER[] = "{\"success\":true,\"data\":{\"x\":1}}";

class RequestLocalTest : public boxtest::BoxTest {};

TEST_F(RequestLocalTest, SendsTheDocumentedFormAndReturnsTheBody)
{
    boxtest::TinyServer server([](const httplib::Request &, httplib::Response &res) {
        res.set_content(SZ_ANSWER, "application/json");
    });
    Json::Value jsParams;
    jsParams["text"] = "a&b=c d";
    jsParams["number"] = 12;
    jsParams["object"]["a"] = 1;
    auto pRequest = MakeRequest("http", server.Port(), "tok-1", "MERO.Test.API", "get", jsParams);
    ASSERT_TRUE(pRequest);
    EXPECT_EQ(0u, pRequest->GetURL().find("http://127.0.0.1:" + std::to_string(server.Port()) +
                                          "/webapi/entry.cgi"));
    Json::Value jsMore;
    jsMore["later"] = true;
    jsMore["_token"] = "forged";  // a parameter cannot replace the session's token
    EXPECT_FALSE(pRequest->AddPostParam(jsMore));
    EXPECT_FALSE(pRequest->AddPostParam(Json::Value("not an object")));

    ASSERT_TRUE(pRequest->Process(true, 3)) << pRequest->GetError();
    EXPECT_EQ(SZ_ANSWER, pRequest->GetResponse());

    ASSERT_EQ(1u, server.Bodies().size());
    EXPECT_EQ("/webapi/entry.cgi", server.Targets()[0]);  // nothing of the call in the URL
    std::map<std::string, std::string> expected = {
        {"api", "MERO.Test.API"},   {"version", "1"},          {"method", "get"},      {"text", "\"a&b=c d\""},
        {"number", "12"},          {"object", "{\"a\":1}"},   {"later", "true"},      {"_token", "tok-1"}};
    EXPECT_EQ(expected, boxtest::Form(server.Bodies()[0]));

    // A session without token sends no "_token".
    auto pNoToken = MakeRequest("http", server.Port(), "", "MERO.Test.API", "get");
    ASSERT_TRUE(pNoToken && pNoToken->Process(true, 3));
    EXPECT_EQ(0u, boxtest::Form(server.Bodies()[1]).count("_token"));
}

TEST_F(RequestLocalTest, ReusesTheConnectionOnlyWhenAskedTo)
{
    struct Case {
        bool blReuse;
        size_t nConnections;
    } cases[] = {{true, 1}, {false, 3}};
    for (const Case &c : cases) {
        boxtest::TinyServer server([](const httplib::Request &, httplib::Response &res) {
            res.set_content(SZ_ANSWER, "application/json");
        });
        for (int i = 0; i < 3; ++i) {
            auto pRequest = MakeRequest("http", server.Port(), "tok", "MERO.Test.API", "get");
            ASSERT_TRUE(pRequest && pRequest->Process(c.blReuse, 3)) << pRequest->GetError();
        }
        EXPECT_EQ(c.nConnections, server.Connections()) << "reuse=" << c.blReuse;
    }
}

// A thread's pool after many servers: dead servers (a fallback over a long
// candidate list) never take a place, and a new server pushes out the one
// used least recently.  Each case runs on a thread of its own, whose pool
// starts empty.
TEST_F(RequestLocalTest, PoolKeepsTheServersInUseAndNoDeadOnes)
{
    auto fnAnswer = [](const httplib::Request &, httplib::Response &res) {
        res.set_content(SZ_ANSWER, "application/json");
    };
    auto fnSend = [](int iPort) {
        auto pRequest = MakeRequest("http", iPort, "tok", "MERO.Test.API", "get");
        return pRequest && pRequest->Process(true, 3);
    };

    // 20 dead servers first, then the live one: its connection is kept.
    boxtest::TinyServer live(fnAnswer);
    std::thread([&] {
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(fnSend(boxtest::DeadPort()));
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(fnSend(live.Port()));
    }).join();
    EXPECT_EQ(1u, live.Connections());

    // 17 live servers: the 17th pushes out the first, the most recent stay.
    std::vector<std::unique_ptr<boxtest::TinyServer>> servers;
    for (int i = 0; i < 17; ++i) servers.emplace_back(new boxtest::TinyServer(fnAnswer));
    std::thread([&] {
        for (auto &pServer : servers) EXPECT_TRUE(fnSend(pServer->Port()));
        EXPECT_TRUE(fnSend(servers[16]->Port()));
        EXPECT_TRUE(fnSend(servers[1]->Port()));
        EXPECT_TRUE(fnSend(servers[0]->Port()));
    }).join();
    EXPECT_EQ(2u, servers[0]->Connections());
    EXPECT_EQ(1u, servers[1]->Connections());
    EXPECT_EQ(1u, servers[16]->Connections());
}

TEST_F(RequestLocalTest, HttpStatusesAndAnswerKinds)
{
    struct Case {
        int iStatus;
        int iKind;
        bool blOk;
        int iError;
    } cases[] = {
        {200, 3, true, 0}, {204, 0, true, 0}, {500, 3, false, 7}, {404, 0, false, 7},
        {304, 0, false, 21}, {304, 3, false, 7}, {201, 3, false, 7},
    };
    // The method names the status to answer.
    boxtest::TinyServer server([](const httplib::Request &req, httplib::Response &res) {
        res.status = std::stoi(boxtest::Form(req.body)["method"]);
        if (res.status != 304 && res.status != 204) res.set_content("{}", "application/json");
    });
    for (const Case &c : cases) {
        auto pRequest = MakeRequest("http", server.Port(), "tok", "MERO.Test.API", std::to_string(c.iStatus));
        ASSERT_TRUE(pRequest);
        EXPECT_EQ(c.blOk, pRequest->Process(true, c.iKind)) << c.iStatus << " kind " << c.iKind;
        EXPECT_EQ(c.iError, pRequest->GetError()) << c.iStatus << " kind " << c.iKind;
    }
    // An unknown answer kind is refused without sending.
    size_t nSent = server.Bodies().size();
    auto pRequest = MakeRequest("http", server.Port(), "tok", "MERO.Test.API", "200");
    EXPECT_FALSE(pRequest->Process(true, 7));
    EXPECT_EQ(99, pRequest->GetError());
    EXPECT_EQ(nSent, server.Bodies().size());
}

size_t FailingWriter(const void *, size_t, size_t, FILE *) { return 0; }

TEST_F(RequestLocalTest, ResponseStreamTakesTheBody)
{
    std::string strBig(300000, 'z');  // more than one piece of the transfer
    boxtest::TinyServer server([&strBig](const httplib::Request &req, httplib::Response &res) {
        if (req.body.find("missing") != std::string::npos) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        } else {
            res.set_content(strBig, "application/octet-stream");
        }
    });
    struct Case {
        const char *szMethod;
        CredRequest::RespWriter fnWriter;
        bool blOk;
        int iError;
        std::string strFile;
    } cases[] = {
        {"present", nullptr, true, 0, strBig},
        {"missing", nullptr, false, 7, ""},
        {"present", FailingWriter, false, 10, ""},
    };
    for (const Case &c : cases) {
        FILE *pFile = tmpfile();
        ASSERT_NE(nullptr, pFile);
        auto pRequest = MakeRequest("http", server.Port(), "tok", "MERO.Test.File", c.szMethod);
        ASSERT_TRUE(pRequest);
        EXPECT_FALSE(pRequest->SetRespStream(nullptr, nullptr));
        ASSERT_TRUE(pRequest->SetRespStream(pFile, c.fnWriter));
        EXPECT_EQ(c.blOk, pRequest->Process(true, 0)) << c.szMethod;
        EXPECT_EQ(c.iError, pRequest->GetError()) << c.szMethod;
        EXPECT_EQ("", pRequest->GetResponse());
        fflush(pFile);
        std::string strFile;
        rewind(pFile);
        char szBuf[65536];
        size_t n;
        while ((n = fread(szBuf, 1, sizeof(szBuf), pFile)) > 0) strFile.append(szBuf, n);
        fclose(pFile);
        EXPECT_TRUE(c.strFile == strFile) << c.szMethod << ": " << strFile.size() << " bytes in the file";
    }
}

// What a watcher of downloads hears: the progress and the end of an exchange
// whose answer goes into a stream, and nothing of any other, also on the
// same kept connection after a download.
struct WatchRecord {
    int nProgress = 0;
    int64_t cbLast = 0;
    int64_t cbTotal = 0;
    std::vector<MERO_TRANSFER_END> ends;
    std::vector<std::string> details;
};

TEST_F(RequestLocalTest, DownloadsAreWatchedAndNothingElse)
{
    const std::string strBig(300000, 'w');
    boxtest::TinyServer server([&strBig](const httplib::Request &req, httplib::Response &res) {
        if (req.body.find("missing") != std::string::npos) {
            res.status = 404;
        } else {
            res.set_content(req.body.find("small") != std::string::npos ? "{\"success\":true}" : strBig,
                            "application/octet-stream");
        }
    });
    WatchRecord record;
    MEROTransferWatch(
        [](const MERO_TRANSFER_PROGRESS *pProgress, void *pRecord) {
            WatchRecord &r = *static_cast<WatchRecord *>(pRecord);
            ++r.nProgress;
            r.cbLast = pProgress->cbReceived;
            r.cbTotal = pProgress->cbTotal;
        },
        [](const MERO_TRANSFER_END *pEnd, void *pRecord) {
            WatchRecord &r = *static_cast<WatchRecord *>(pRecord);
            r.ends.push_back(*pEnd);
            r.details.push_back(pEnd->szDetail);
        },
        &record);
    for (const char *szMethod : {"present", "missing"}) {
        FILE *pFile = tmpfile();
        ASSERT_NE(nullptr, pFile);
        auto pRequest = MakeRequest("http", server.Port(), "tok", "MERO.Test.File", szMethod);
        ASSERT_TRUE(pRequest);
        ASSERT_TRUE(pRequest->SetRespStream(pFile, nullptr));
        pRequest->Process(true, 0);
        fclose(pFile);
    }
    ASSERT_EQ(2u, record.ends.size());
    EXPECT_GT(record.nProgress, 0);
    EXPECT_EQ(0, record.ends[0].iError);
    EXPECT_EQ(200, record.ends[0].lStatus);
    EXPECT_EQ(static_cast<int64_t>(strBig.size()), record.ends[0].cbReceived);
    EXPECT_EQ("", record.details[0]);
    EXPECT_EQ(7, record.ends[1].iError);
    EXPECT_EQ(404, record.ends[1].lStatus);
    EXPECT_EQ("HTTP status 404", record.details[1]);

    // A request whose answer stays in memory, on the connection the downloads kept.
    const int nProgress = record.nProgress;
    auto pRequest = MakeRequest("http", server.Port(), "tok", "MERO.Test.API", "small");
    ASSERT_TRUE(pRequest);
    EXPECT_TRUE(pRequest->Process(true, 0)) << pRequest->GetError();
    EXPECT_EQ(nProgress, record.nProgress);
    EXPECT_EQ(2u, record.ends.size());
    MEROTransferWatch(nullptr, nullptr, nullptr);
}

TEST_F(RequestLocalTest, AnswerOverTheCapFailsWithAndWithoutLength)
{
    boxtest::WriteRequestConf({{"max_answer_bytes", "10000"}});
    const std::string strBig(200000, 'q');
    struct Case {
        const char *szName;
        bool blChunked;
    } cases[] = {{"with length", false}, {"chunked", true}};
    for (const Case &c : cases) {
        boxtest::TinyServer server([&](const httplib::Request &, httplib::Response &res) {
            if (!c.blChunked) {
                res.set_content(strBig, "application/json");
                return;
            }
            res.set_chunked_content_provider("application/json", [&strBig](size_t iOffset, httplib::DataSink &sink) {
                if (iOffset >= strBig.size() * 50) {  // far more than the cap, if nobody stops it
                    sink.done();
                    return true;
                }
                return sink.write(strBig.data(), strBig.size());
            });
        });
        auto pRequest = MakeRequest("http", server.Port(), "tok", "MERO.Test.API", "get");
        ASSERT_TRUE(pRequest);
        EXPECT_FALSE(pRequest->Process(true, 3)) << c.szName;
        EXPECT_EQ(8, pRequest->GetError()) << c.szName;
        EXPECT_EQ("", pRequest->GetResponse());
    }
}

TEST_F(RequestLocalTest, SealedRequestRefusesWhatDoesNotOpen)
{
    merowire::KeyPair keys;
    ASSERT_TRUE(merowire::GenerateKeyPair(keys));
    const std::string strKeyAnswer =
        "{\"success\":true,\"data\":{},\"seal_key\":\"" + merowire::Base64Encode(keys.strPublic) + "\"}";
    // The key query's answer: none that can be read gives no key, whatever
    // is wrong with it.
    const std::string strDeep = std::string(1200, '[') + std::string(1200, ']');
    struct Case {
        const char *szName;
        std::string strKeyAnswer;  // the answer to the key query; the request is answered in the clear
        const char *szWhy;
    } cases[] = {
        {"no key published", "{\"success\":true,\"data\":{}}", "the server published no usable sealing key"},
        {"key answer nested too deep", "{\"success\":true,\"data\":" + strDeep + "}",
         "the server published no usable sealing key"},
        {"key answer no JSON", "{\"success\":true,\"seal_key\":", "the server published no usable sealing key"},
        {"key answer no object", "[" + strKeyAnswer + "]", "the server published no usable sealing key"},
        {"key no text", "{\"success\":true,\"data\":{},\"seal_key\":[\"key\"]}",
         "the server published no usable sealing key"},
        {"answer in the clear", strKeyAnswer, "the answer is not sealed"},
    };
    for (const Case &c : cases) {
        boxtest::TinyServer server([&](const httplib::Request &req, httplib::Response &res) {
            std::map<std::string, std::string> form = boxtest::Form(req.body);
            if (form["api"] == "MERO.API.Info") {
                res.set_content(c.strKeyAnswer, "application/json");
                return;
            }
            res.set_content(SZ_ANSWER, "application/json");
        });
        // Its key is the box's server key: the request goes out, and its answer is what fails.
        std::string strWhy;
        ASSERT_TRUE(MERO::SealKey::Pin(merowire::Base64Encode(keys.strPublic), strWhy)) << strWhy;
        auto pRequest = MakeRequest("http", server.Port(), "tok-sealed", "MERO.Test.API", "get");
        ASSERT_TRUE(pRequest);
        ASSERT_TRUE(pRequest->SetEncryptMode(MERO::CRED_REQ_CRYPTO_SEAL));
        EXPECT_FALSE(pRequest->Process(true, 3)) << c.szName;
        EXPECT_EQ(9, pRequest->GetError()) << c.szName;
        EXPECT_EQ("", pRequest->GetResponse());
        EXPECT_NE(std::string::npos, AllMessages().find(c.szWhy)) << AllMessages();
        for (const std::string &strBody : server.Bodies()) {
            EXPECT_EQ(std::string::npos, strBody.find("tok-sealed")) << c.szName;
        }
    }
}

TEST_F(RequestLocalTest, RefusedConnectionAndUnaimedRequest)
{
    auto pRequest = MakeRequest("http", boxtest::DeadPort(), "tok", "MERO.Test.API", "get");
    ASSERT_TRUE(pRequest);
    EXPECT_FALSE(pRequest->Process(true, 3));
    EXPECT_EQ(3, pRequest->GetError());

    CredRequest empty;
    EXPECT_FALSE(empty.Process(true, 3));
    EXPECT_EQ(1, empty.GetError());
    EXPECT_EQ("", empty.GetURL());
}

TEST_F(RequestLocalTest, SetWebAPIURLAcceptsOnlyPlainServers)
{
    struct Case {
        const char *szProtocol;
        const char *szHost;
        int64_t port;
        const char *szURL;  // null: refused
    } cases[] = {
        {"http", "127.0.0.1", 5000, "http://127.0.0.1:5000/webapi/entry.cgi?api=MERO.HUB.RPC&version=1&method=join"},
        {"https", "hub.example-1.lan", 5001,
         "https://hub.example-1.lan:5001/webapi/entry.cgi?api=MERO.HUB.RPC&version=1&method=join"},
        {"https", "::1", 443, "https://[::1]:443/webapi/entry.cgi?api=MERO.HUB.RPC&version=1&method=join"},
        {"ftp", "127.0.0.1", 21, nullptr},
        {"HTTP", "127.0.0.1", 80, nullptr},
        {"", "127.0.0.1", 80, nullptr},
        {"http", "", 80, nullptr},
        {"http", "evil.lan/x?api=", 80, nullptr},
        {"http", "user@evil.lan", 80, nullptr},
        {"http", "evil.lan:81", 80, nullptr},
        {"http", "evil lan", 80, nullptr},
        {"http", "evil.lan#", 80, nullptr},
        {"http", "-opt", 80, nullptr},
        {"http", "127.0.0.1", 0, nullptr},
        {"http", "127.0.0.1", 65536, nullptr},
    };
    for (const Case &c : cases) {
        boxtest::CredPtr pCred = MakeCred(c.szProtocol, c.szHost, c.port);
        CredRequest request;
        bool blSet = MERO::CredRequestUtil::SetWebAPIURL(pCred.get(), "MERO.HUB.RPC", 1, "join", &request);
        EXPECT_EQ(c.szURL != nullptr, blSet) << c.szProtocol << " " << c.szHost << " " << c.port;
        EXPECT_EQ(c.szURL ? c.szURL : "", request.GetURL());
    }
    EXPECT_FALSE(MERO::CredRequestUtil::SetWebAPIURL(nullptr, "MERO.HUB.RPC", 1, "join", nullptr));
    boxtest::SessPtr pSess = MakeSess("tok");
    EXPECT_EQ(nullptr, CredRequest::CreateWebAPIRequest(nullptr, pSess.get(), "A", 1, "m", Json::Value()));
    boxtest::CredPtr pCred = MakeCred("http", "127.0.0.1", 5000);
    EXPECT_EQ(nullptr, CredRequest::CreateWebAPIRequest(pCred.get(), pSess.get(), "A", 1, "m", Json::Value(3)));
    EXPECT_EQ(nullptr, CredRequest::CreateWebAPIRequest(pCred.get(), pSess.get(), "", 1, "m", Json::Value()));
}

TEST_F(RequestLocalTest, InjectedFaultsFailEachCall)
{
    boxtest::TinyServer server([](const httplib::Request &, httplib::Response &res) {
        res.set_content(SZ_ANSWER, "application/json");
    });
    boxtest::CredPtr pCred = MakeCred("http", "127.0.0.1", server.Port());
    boxtest::SessPtr pSess = MakeSess("tok");

    Fault("MERO::CredRequest::CreateWebAPIRequest");
    EXPECT_EQ(nullptr, CredRequest::CreateWebAPIRequest(pCred.get(), pSess.get(), "A", 1, "m", Json::Value()));
    Fault("MERO::CredRequestUtil::SetWebAPIURL");
    CredRequest request;
    EXPECT_FALSE(MERO::CredRequestUtil::SetWebAPIURL(pCred.get(), "A", 1, "m", &request));

    std::unique_ptr<CredRequest> pRequest(
        CredRequest::CreateWebAPIRequest(pCred.get(), pSess.get(), "A", 1, "m", Json::Value()));
    ASSERT_TRUE(pRequest);
    Fault("MERO::CredRequest::Process");
    EXPECT_FALSE(pRequest->Process(true, 3));
    EXPECT_EQ(99, pRequest->GetError());
    EXPECT_TRUE(server.Bodies().empty());
    EXPECT_TRUE(pRequest->Process(true, 3));  // the next use works again
}

}  // namespace
