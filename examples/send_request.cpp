// The smallest box program that uses the library: one request to the HUB
// server the box joined, through the library's main entry.  Exit 0 when the
// server answered with success.
#include <iostream>

#include <merohubclient.h>

int main()
{
    Json::Value jsParams(Json::objectValue);
    jsParams["query"] = "ALL";
    Json::Value jsResp;
    if (MEROHUBClientSendWebapi(jsResp, "MERO.API.Info", 1, "query", jsParams, false) == 0 &&
        jsResp["success"].asBool()) {
        std::cout << "the server answered" << std::endl;
        return 0;
    }
    std::cout << "no answer (is the box joined? merohubctl doctor tells)" << std::endl;
    return 1;
}
