// The facts with which the box describes itself to its HUB server, when it
// joins and when it reports itself afterwards: host name, model, operating
// system version and build, and serial number.  Each fact is read afresh on
// every call; nothing is cached.  A reader that can miss its fact returns
// false then and says nothing: whether that ends the caller, and what is
// logged, is the caller's business.  The web ports come straight from the
// host's web-server settings (merow3::ARK) in the calling operation.
#ifndef MEROHUB_ENROLMENT_HUB_HOST_FACTS_H
#define MEROHUB_ENROLMENT_HUB_HOST_FACTS_H

#include <stdint.h>

#include <functional>
#include <string>

#include <json/json.h>

#include "base/box_names.h"

namespace hubfacts {

// The small-fix number used when the box has none.
constexpr const char *SZ_NO_SMALLFIX = "0";

// The host name (gethostname, 1024-byte buffer); false when the call fails or
// the name is empty.
bool GetHostName(std::string &strName);

// Key "upnpmodelname" of the info file (1024-byte buffer); false when not found.
bool GetModel(std::string &strModel);

// Keys "majorversion", "minorversion", "smallfixnumber" and "buildnumber" of
// the version file (16-byte buffers, cut to fit); false when not found.
bool GetMajorVersion(std::string &strMajor);
bool GetMinorVersion(std::string &strMinor);
bool GetSmallFixNumber(std::string &strSmallFix);
bool GetBuildNumber(std::string &strBuild);

// "ARK <major>.<minor>-<build>" when the small-fix number is exactly "0",
// else "ARK <major>.<minor>-<build> Update <smallfix>"; at most 1023 bytes.
// Pass SZ_NO_SMALLFIX when the box has no small-fix number.
std::string VersionText(const std::string &strMajor, const std::string &strMinor,
                        const std::string &strBuild, const std::string &strSmallFix);

// The build number text read as a decimal number (its leading digits, 0 when
// there are none), as a 32-bit signed integer.
int32_t BuildNumberValue(const std::string &strBuild);

// The custom serial number when the box has a non-empty one, else the
// ordinary one; empty when neither can be read, which is logged (unit
// hub_send_setclient) and is no failure.
std::string GetSerialNumber();

// The facts both the join and the report of the box's facts send, read once
// by ReadBoxFacts.
struct BoxFacts {
    std::string strHostName;
    bool blModel = false;  // the model was asked for and read
    std::string strModel;
    std::string strMajor;
    std::string strMinor;
    std::string strSmallFix = SZ_NO_SMALLFIX;
    std::string strBuild;
};

// The steps of ReadBoxFacts, in their order.
enum class FactStep { kHostName, kModel, kVersion, kSmallFix, kBuild };

// Told before each step (blMissing false) and when its fact is missing
// (blMissing true), so that the caller can log each step in its own unit.
using FactObserver = std::function<void(FactStep step, bool blMissing)>;

// Reads the host name, the model (only with blModel), the major and minor
// version, the small-fix number and the build number, in this order; false at
// the first fact that is missing, except the small-fix number, which then
// stays SZ_NO_SMALLFIX.
bool ReadBoxFacts(bool blModel, BoxFacts &facts, const FactObserver &fnObserver = nullptr);

// Puts the facts into a request's parameters: "name", "build_number",
// "ark_version", and "model" when it was read.
void PutBoxFacts(const BoxFacts &facts, Json::Value &jsParams);

}  // namespace hubfacts

#endif
