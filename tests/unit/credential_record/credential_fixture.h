// Fixture of the server credential record tests: a clean box, a full create
// request, and the unit's log lines.
#ifndef MEROHUB_TESTS_CREDENTIAL_RECORD_CREDENTIAL_FIXTURE_H
#define MEROHUB_TESTS_CREDENTIAL_RECORD_CREDENTIAL_FIXTURE_H

#include <syslog.h>

#include <chrono>
#include <string>
#include <thread>

#include <json/json.h>

#include "support/box_fixture.h"
#include "merohost_fault.h"
#include "merohubclient.h"
#include "stored_credential.h"

namespace credtest {

const char *const SZ_UNIT = "hub_server_credential";
const char *const SZ_MARKER = "/tmp/hubclientconnectfailed";

// The request with which a box stores its server.
inline Json::Value CreateRequest()
{
    Json::Value jsReq;
    jsReq["protocol"] = "https";
    jsReq["host"] = "hub.example.test";
    jsReq["port"] = 5001;
    jsReq["application"] = "MERO.HUB";
    jsReq["access_token"] = "token-1";
    jsReq["extra_info"]["sn"] = "SN-1";
    jsReq["extra_info"]["other"] = "kept";
    return jsReq;
}

class CredentialTest : public boxtest::BoxTest {
protected:
    bool HasUnitLine(const std::string &strText) { return UnitLineCount(strText, 1) >= 1; }
    // The number of the unit's lines with that text, waiting up to two seconds
    // for at least nExpected of them (a line can still be on its way to the
    // capture when the call returns).
    int UnitLineCount(const std::string &strText, int nExpected)
    {
        int n = 0;
        for (int i = 0; i < 200; ++i) {
            n = CountLines(LOG_ERR, SZ_UNIT, strText);
            if (n >= nExpected) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return n;
    }
    // Whether the unit logged anything at all.
    bool UnitLogged()
    {
        return AllMessages().find(std::string(SZ_UNIT) + ":") != std::string::npos;
    }
};

}  // namespace credtest

#endif
