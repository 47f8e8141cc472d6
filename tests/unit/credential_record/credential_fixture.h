// Fixture of the server credential record tests: a clean box, a full create
// request, and the unit's log lines.
#ifndef MEROHUB_TESTS_CREDENTIAL_RECORD_CREDENTIAL_FIXTURE_H
#define MEROHUB_TESTS_CREDENTIAL_RECORD_CREDENTIAL_FIXTURE_H

#include <syslog.h>

#include <string>

#include <json/json.h>

#include "support/box_fixture.h"
#include "merohost_fault.h"
#include "merohubclient.h"
#include "stored_credential.h"

namespace credtest {

const char *const kszUnit = "hub_server_credential";
const char *const kszMarker = "/tmp/hubclientconnectfailed";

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
    bool HasUnitLine(const std::string &strText) { return HasLine(LOG_ERR, kszUnit, strText); }
    // Whether the unit logged anything at all.
    bool UnitLogged()
    {
        return AllMessages().find(std::string(kszUnit) + ":") != std::string::npos;
    }
};

}  // namespace credtest

#endif
