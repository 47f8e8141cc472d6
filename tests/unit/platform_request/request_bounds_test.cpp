// The request class under answers that take too long or are not what they
// claim: one Process never takes longer than the total time-out (the
// sealing-key query included), every libcurl result has its documented error
// number, and each failure is told with its own text.
#include <sys/socket.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "request_helpers.h"
#include "support/box_fixture.h"
#include "support/hostile_server.h"
#include "support/hubsim_fixture.h"
#include "tiny_server.h"
#include "webapi_transfer.h"

namespace {

using boxtest::MakeRequest;

const char SZ_TOKEN[] = "tok-bounds-6c1e-secret";

class RequestBoundsTest : public boxtest::BoxTest {};

double Seconds(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

// Over http the sealing-key query and the sealed request share the time-out.
TEST_F(RequestBoundsTest, KeyQueryAndSealedRequestShareTheTotalTimeout)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    ASSERT_TRUE(hub.AddBox("SN-BOUNDS", SZ_TOKEN));
    boxtest::WriteRequestConf({{"connect_timeout", "1"}, {"total_timeout", "2"}});
    Json::Value jsSlowKey;
    jsSlowKey["api"] = "MERO.API.Info";
    jsSlowKey["kind"] = "delay";
    jsSlowKey["ms"] = 1500;
    ASSERT_TRUE(hub.SetFault(jsSlowKey));
    Json::Value jsHang;
    jsHang["api"] = "MERO.HUB.RPC.ClientInfo";
    jsHang["kind"] = "hang";
    ASSERT_TRUE(hub.SetFault(jsHang));

    auto pRequest = MakeRequest("http", hub.HttpPort(), SZ_TOKEN, "MERO.HUB.RPC.ClientInfo", "update");
    ASSERT_TRUE(pRequest && pRequest->SetEncryptMode(2));
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(pRequest->Process(true, 3));
    const double dSeconds = Seconds(tStart);
    EXPECT_EQ(4, pRequest->GetError());
    EXPECT_LE(dSeconds, 2.3);
    EXPECT_GE(dSeconds, 1.9);
}

TEST_F(RequestBoundsTest, EveryLibcurlResultHasItsDocumentedNumber)
{
    struct Row {
        CURLcode code;
        int iError;
    };
    const Row rows[] = {
        {CURLE_OK, 0},
        {CURLE_URL_MALFORMAT, 1},
        {CURLE_COULDNT_RESOLVE_HOST, 2},
        {CURLE_COULDNT_CONNECT, 3},
        {CURLE_OPERATION_TIMEDOUT, 4},
        {CURLE_SSL_CONNECT_ERROR, 5},
        {CURLE_PEER_FAILED_VERIFICATION, 5},
        {CURLE_SSL_CACERT_BADFILE, 5},
        {CURLE_UNSUPPORTED_PROTOCOL, 6},  // an HTTP/0.9 or garbage answer
        {CURLE_RECV_ERROR, 6},
        {CURLE_PARTIAL_FILE, 6},
        {CURLE_GOT_NOTHING, 6},
        {CURLE_WEIRD_SERVER_REPLY, 6},
        {CURLE_FILESIZE_EXCEEDED, 8},
        {CURLE_WRITE_ERROR, 10},
        {CURLE_COULDNT_RESOLVE_PROXY, 11},
        {CURLE_PROXY, 11},
        {CURLE_OUT_OF_MEMORY, 99},
        {CURLE_FAILED_INIT, 99},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.iError, merohost::ErrorNumberOfCurlCode(row.code)) << "libcurl result " << row.code;
    }
    // Every result has one of the documented numbers.
    const int rgiDocumented[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 99};
    for (int i = 0; i < CURL_LAST; ++i) {
        const int iError = merohost::ErrorNumberOfCurlCode(static_cast<CURLcode>(i));
        EXPECT_NE(std::end(rgiDocumented), std::find(std::begin(rgiDocumented), std::end(rgiDocumented), iError))
            << "libcurl result " << i;
    }
}

// What broken servers answer, as the request class reports it: the number
// and the failure's own text.
TEST_F(RequestBoundsTest, BrokenAnswersGetTheirNumberAndTheirOwnText)
{
    struct Row {
        const char *szName;
        boxtest::Hostile behaviour;
        int iError;
        const char *szText;
    };
    const Row rows[] = {
        {"garbage (HTTP/0.9)", boxtest::Hostile::kGarbage, 6, "HTTP/0.9"},
        {"huge header line", boxtest::Hostile::kHugeHeaderLine, 8, "header exceeds its size cap"},
        {"endless header", boxtest::Hostile::kEndlessHeader, 8, "header exceeds its size cap"},
        {"cut mid-body", boxtest::Hostile::kCutMidBody, 6, "remaining to read"},
        {"silent", boxtest::Hostile::kSilent, 4, "timed out"},
    };
    ASSERT_TRUE(boxtest::HostileServer::InstallTrustedCa());
    boxtest::WriteRequestConf({{"connect_timeout", "1"}, {"total_timeout", "1"}});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        boxtest::HostileServer server(row.behaviour, boxtest::HostileCert::kTrusted);
        Log().Clear();
        auto pRequest = MakeRequest("https", server.Port(), SZ_TOKEN, "MERO.HUB.RPC.ClientInfo", "update");
        ASSERT_TRUE(pRequest);
        EXPECT_FALSE(pRequest->Process(true, 3));
        EXPECT_EQ(row.iError, pRequest->GetError());
        const std::string strLog = AllMessages();
        EXPECT_NE(std::string::npos, strLog.find(row.szText)) << strLog;
        EXPECT_NE(std::string::npos, strLog.find("(err : " + std::to_string(row.iError) + ")")) << strLog;
    }
}

// The same pooled connection fails twice, each time for another reason: the
// second failure is told with its own text, not the first one's.
TEST_F(RequestBoundsTest, EachFailureIsToldWithItsOwnText)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    ASSERT_TRUE(hub.AddBox("SN-BOUNDS", SZ_TOKEN));
    boxtest::WriteRequestConf({{"connect_timeout", "1"}, {"total_timeout", "1"}});
    Json::Value jsCut;
    jsCut["api"] = "MERO.HUB.RPC.ClientInfo";
    jsCut["kind"] = "cut";
    jsCut["count"] = 1;
    ASSERT_TRUE(hub.SetFault(jsCut));
    Json::Value jsHang;
    jsHang["api"] = "MERO.HUB.RPC.ClientInfo";
    jsHang["kind"] = "hang";
    ASSERT_TRUE(hub.SetFault(jsHang));
    const int rgiErrors[] = {6, 4};
    std::string strFirst;
    for (int iError : rgiErrors) {
        Log().Clear();
        auto pRequest = MakeRequest("https", hub.HttpsPort(), SZ_TOKEN, "MERO.HUB.RPC.ClientInfo", "update");
        ASSERT_TRUE(pRequest);
        EXPECT_FALSE(pRequest->Process(true, 3));
        EXPECT_EQ(iError, pRequest->GetError());
        std::string strLine;
        for (const boxtest::LogLine &line : Log().Lines()) {
            if (line.message.find("(err : ") != std::string::npos) strLine = line.message;
        }
        const std::string strWhy = strLine.substr(strLine.find("): ") + 3);
        if (strFirst.empty()) {
            strFirst = strWhy;
        } else {
            EXPECT_NE(strFirst, strWhy);
            EXPECT_NE(std::string::npos, strWhy.find("timed out")) << strWhy;
        }
    }
}

// An answer that arrives steadily for longer than the total time-out: into a
// response stream it takes as long as its bytes keep coming and ends only
// when they stop coming for the total time-out; in memory the total
// time-out still bounds the whole exchange.
TEST_F(RequestBoundsTest, StreamedAnswerIsBoundedByItsStallNotItsWholeTime)
{
    constexpr size_t CB_PIECE = 32 * 1024;
    constexpr int N_PIECES = 30;  // one every 100 ms: 3 s in all
    struct Row {
        const char *szName;
        bool blStream;
        int nPiecesBeforeStall;  // N_PIECES: no stall
        bool blOk;
    } rows[] = {
        {"streamed, steady for 3 s", true, N_PIECES, true},
        {"streamed, stalls after 3 pieces", true, 3, false},
        {"in memory, steady for 3 s", false, N_PIECES, false},
    };
    boxtest::WriteRequestConf({{"connect_timeout", "1"}, {"total_timeout", "1"}});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        std::atomic<bool> blRelease{false};  // ends a stalled answer once the request gave up
        boxtest::TinyServer server([&](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("application/octet-stream", [&, iPiece = 0](size_t, httplib::DataSink &sink) mutable {
                if (iPiece == N_PIECES) {
                    sink.done();
                    return true;
                }
                if (iPiece == row.nPiecesBeforeStall) {
                    for (int i = 0; i < 600 && !blRelease.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const std::string strPiece(CB_PIECE, static_cast<char>('a' + iPiece % 26));
                ++iPiece;
                return sink.write(strPiece.data(), strPiece.size());
            });
        });
        ASSERT_NE(0, server.Port());
        FILE *pFile = tmpfile();
        ASSERT_NE(nullptr, pFile);
        auto pRequest = MakeRequest("http", server.Port(), SZ_TOKEN, "MERO.HUB.RPC.File", "download");
        ASSERT_TRUE(pRequest);
        if (row.blStream) {
            ASSERT_TRUE(pRequest->SetRespStream(pFile, nullptr));
        }
        Log().Clear();
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(row.blOk, pRequest->Process(true, 0)) << AllMessages();
        const double dSeconds = Seconds(tStart);
        blRelease = true;
        if (row.blOk) {
            EXPECT_EQ(0, pRequest->GetError());
            EXPECT_EQ(static_cast<long>(N_PIECES * CB_PIECE), ftell(pFile));
        } else {
            EXPECT_EQ(4, pRequest->GetError());
            // Ended by the time-out, long before the stalled server would go on.
            EXPECT_LT(dSeconds, 10.0);
        }
        if (row.nPiecesBeforeStall < N_PIECES) {
            EXPECT_NE(std::string::npos, AllMessages().find("no byte of the streamed answer came for 1000 ms"))
                << AllMessages();
        }
        fclose(pFile);
    }
}

}  // namespace
