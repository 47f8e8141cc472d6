// The box's facts for the join and for the report of the box's facts.
//
// The one line logged here, that of the serial number, belongs to the
// report of the box's facts, the only operation that reads the serial
// number; it carries that operation's unit name.
#define HUB_LOG_UNIT "hub_send_setclient"

#include "base/box_names.h"
#include "enrolment/hub_host_facts.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/hub_log.h"
#include "host/mlibc.h"

namespace hubfacts {
namespace {

constexpr int CB_HOST_NAME = 1024;
constexpr int CB_MODEL = 1024;
constexpr int CB_VERSION_PART = 16;
constexpr int CB_VERSION_TEXT = 1024;
constexpr int CB_SERIAL = 36;
constexpr int CB_CUSTOM_SERIAL = 31;

// One key of a key-value file into a cleared buffer of cbBuf bytes; found
// when the read gives a positive result.
bool ReadKey(const char *szFile, const char *szKey, int cbBuf, std::string &strValue)
{
    char szBuf[CB_MODEL];
    memset(szBuf, 0, sizeof(szBuf));
    if (MLIBCFileGetKeyValue(szFile, szKey, szBuf, cbBuf, 0) <= 0) {
        return false;
    }
    szBuf[cbBuf - 1] = '\0';
    strValue = szBuf;
    return true;
}

}  // namespace

bool GetHostName(std::string &strName)
{
    char szHost[CB_HOST_NAME];
    memset(szHost, 0, sizeof(szHost));
    if (gethostname(szHost, sizeof(szHost)) < 0) {
        return false;
    }
    szHost[sizeof(szHost) - 1] = '\0';
    if (szHost[0] == '\0') {
        return false;
    }
    strName = szHost;
    return true;
}

bool GetModel(std::string &strModel)
{
    return ReadKey(SZ_DEFAULTS_INFO_FILE, "upnpmodelname", CB_MODEL, strModel);
}

bool GetMajorVersion(std::string &strMajor)
{
    return ReadKey(SZ_DEFAULTS_VERSION_FILE, "majorversion", CB_VERSION_PART, strMajor);
}

bool GetMinorVersion(std::string &strMinor)
{
    return ReadKey(SZ_DEFAULTS_VERSION_FILE, "minorversion", CB_VERSION_PART, strMinor);
}

bool GetSmallFixNumber(std::string &strSmallFix)
{
    return ReadKey(SZ_DEFAULTS_VERSION_FILE, "smallfixnumber", CB_VERSION_PART, strSmallFix);
}

bool GetBuildNumber(std::string &strBuild)
{
    return ReadKey(SZ_DEFAULTS_VERSION_FILE, "buildnumber", CB_VERSION_PART, strBuild);
}

std::string VersionText(const std::string &strMajor, const std::string &strMinor,
                        const std::string &strBuild, const std::string &strSmallFix)
{
    char szText[CB_VERSION_TEXT];
    memset(szText, 0, sizeof(szText));
    if (strSmallFix == SZ_NO_SMALLFIX) {
        snprintf(szText, sizeof(szText), "ARK %s.%s-%s", strMajor.c_str(), strMinor.c_str(), strBuild.c_str());
    } else {
        snprintf(szText, sizeof(szText), "ARK %s.%s-%s Update %s", strMajor.c_str(), strMinor.c_str(),
                 strBuild.c_str(), strSmallFix.c_str());
    }
    return szText;
}

int32_t BuildNumberValue(const std::string &strBuild)
{
    // A build number read from the box has at most 15 characters, so the
    // long never overflows; the 32-bit form keeps its low 32 bits.
    long lValue = strtol(strBuild.c_str(), nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(lValue)));
}

std::string GetSerialNumber()
{
    char szSerial[CB_SERIAL];
    memset(szSerial, 0, sizeof(szSerial));
    if (MLIBGetCustomSerialNumber(szSerial, CB_CUSTOM_SERIAL) >= 0 && szSerial[0] != '\0') {
        szSerial[CB_CUSTOM_SERIAL - 1] = '\0';
        return szSerial;
    }
    // Whatever a failed read left in the buffer is no serial number.
    memset(szSerial, 0, sizeof(szSerial));
    if (MLIBGetSerialNumber(szSerial, CB_SERIAL) < 0) {
        HUB_LOG(LOG_ERR, "Failed to get serial number from flash. " HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
        memset(szSerial, 0, sizeof(szSerial));
    }
    szSerial[CB_SERIAL - 1] = '\0';
    return szSerial;
}

bool ReadBoxFacts(bool blModel, BoxFacts &facts, const FactObserver &fnObserver)
{
    auto step = [&](FactStep factStep, bool blFound) {
        if (!blFound && fnObserver) {
            fnObserver(factStep, true);
        }
        return blFound;
    };
    auto begin = [&](FactStep factStep) {
        if (fnObserver) {
            fnObserver(factStep, false);
        }
    };
    begin(FactStep::kHostName);
    if (!step(FactStep::kHostName, GetHostName(facts.strHostName))) {
        return false;
    }
    if (blModel) {
        begin(FactStep::kModel);
        if (!step(FactStep::kModel, GetModel(facts.strModel))) {
            return false;
        }
        facts.blModel = true;
    }
    begin(FactStep::kVersion);
    if (!step(FactStep::kVersion, GetMajorVersion(facts.strMajor) && GetMinorVersion(facts.strMinor))) {
        return false;
    }
    begin(FactStep::kSmallFix);
    if (!step(FactStep::kSmallFix, GetSmallFixNumber(facts.strSmallFix))) {
        facts.strSmallFix = SZ_NO_SMALLFIX;
    }
    begin(FactStep::kBuild);
    return step(FactStep::kBuild, GetBuildNumber(facts.strBuild));
}

void PutBoxFacts(const BoxFacts &facts, Json::Value &jsParams)
{
    jsParams["name"] = facts.strHostName;
    if (facts.blModel) {
        jsParams["model"] = facts.strModel;
    }
    jsParams["build_number"] = BuildNumberValue(facts.strBuild);
    jsParams["ark_version"] = VersionText(facts.strMajor, facts.strMinor, facts.strBuild, facts.strSmallFix);
}

}  // namespace hubfacts
