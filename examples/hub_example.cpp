// A box program that joins a HUB server, sends it one request and leaves it
// again, with nothing but libmerohubclient.so.7.
//
//   hub_example SERVER HTTP-PORT HTTPS-PORT JOIN-TOKEN
//
// Build it against the installed package, with pkg-config:
//   g++ -std=c++17 hub_example.cpp -o hub_example $(pkg-config --cflags --libs merohubclient)
// or with the CMake package (examples/CMakeLists.txt):
//   cmake -S examples -B build-example && cmake --build build-example
#include <stdlib.h>

#include <iostream>
#include <string>

#include <merohubclient.h>

namespace {

// The join: the library writes the connection candidates, finds a server
// connection that answers and sends the server "join" with the token.  The
// session-less "MERO.HUB" record it leaves becomes the box's two credentials
// with the token as access token, as the host's join code does it.
bool Join(const std::string &strServer, int iHttpPort, int iHttpsPort, const std::string &strToken,
          const std::string &strSn)
{
    Json::Value jsReq;
    jsReq["sn"] = strSn;
    jsReq["access_token"] = strToken;
    jsReq["server_host"] = strServer;
    jsReq["server_http_port"] = iHttpPort;
    jsReq["server_https_port"] = iHttpsPort;
    if (MEROHUBClientSendCreateClient(jsReq) != 0) {
        std::cerr << "the server did not accept the join\n";
        return false;
    }
    Json::Value jsCred;
    if (!MEROHUBClientGetServerCredential(jsCred) || !MEROHUBClientDeleteServerCredential()) {
        std::cerr << "the join left no usable MERO.HUB record\n";
        return false;
    }
    for (const char *szApp : {"MERO.HUB", "MERO.NotificationCenter"}) {
        Json::Value jsNew;
        jsNew["protocol"] = jsCred["protocol"];
        jsNew["host"] = jsCred["host"];
        jsNew["port"] = jsCred["port"];
        jsNew["application"] = szApp;
        jsNew["access_token"] = strToken;
        jsNew["extra_info"]["sn"] = strSn;
        if (!MEROHUBClientCreateServerCredential(jsNew)) {
            std::cerr << "the " << szApp << " credential was not stored\n";
            return false;
        }
    }
    std::cout << "joined " << jsCred["protocol"].asString() << "://" << jsCred["host"].asString() << ":"
              << jsCred["port"].asInt() << "\n";
    return true;
}

// One request with the stored credential; the transport falls back over the
// other connections by itself.  0 means the server answered: its "success"
// says whether it did what was asked.
bool Ask()
{
    Json::Value jsParams;
    jsParams["query"] = "ALL";
    Json::Value jsResp;
    if (MEROHUBClientSendWebapi(jsResp, "MERO.API.Info", 1, "query", jsParams, false) != 0) {
        std::cerr << "no answer from the HUB server\n";
        return false;
    }
    std::cout << "server answered, success=" << (jsResp["success"].asBool() ? "true" : "false") << "\n";
    return jsResp["success"].asBool();
}

// A final leave: the leave plugins, the client daemons, the joined flag, the
// credentials, sessions and service account; false only when the box still
// counts as joined.
bool Leave()
{
    if (!MEROHUBClientDeleteServer()) {
        std::cerr << "the box did not leave the server\n";
        return false;
    }
    std::cout << "left the server\n";
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::cerr << "usage: hub_example SERVER HTTP-PORT HTTPS-PORT JOIN-TOKEN\n";
        return 2;
    }
    const std::string strSn = "2150PDN123456";  // the box's serial number
    if (!Join(argv[1], atoi(argv[2]), atoi(argv[3]), argv[4], strSn)) {
        return 1;
    }
    const bool blAnswered = Ask();
    const bool blLeft = Leave();
    return blAnswered && blLeft ? 0 : 1;
}
