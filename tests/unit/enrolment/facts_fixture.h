// A box whose facts a test may change: the version file, the info file and
// the host name are put back as the box had them after each test.
#ifndef MEROHUB_TESTS_UNIT_ENROLMENT_FACTS_FIXTURE_H
#define MEROHUB_TESTS_UNIT_ENROLMENT_FACTS_FIXTURE_H

#include <syslog.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace enroltest {

// Changes of a key-value file: a value sets the key, nullopt removes it.
typedef std::vector<std::pair<std::string, std::optional<std::string>>> KeyChanges;

class FactsTest : public boxtest::BoxTest {
protected:
    void SetUp() override;
    void TearDown() override;

public:  // also for the set-up steps of table rows

    // Rewrites "/etc.defaults/VERSION" or "/etc.defaults/meroinfo.conf" as
    // the box laid it out, with the changes applied.
    void ChangeVersionFile(const KeyChanges &changes);
    void ChangeInfoFile(const KeyChanges &changes);
    // The box's host name (may be empty).
    void SetHostName(const std::string &strName);
    std::string HostName();

    // The texts logged by the unit, in the order received, without "unit:LINE ".
    std::vector<std::string> UnitTexts(const std::string &strUnit);
    // True when the unit logged a line at that priority whose text begins with strPrefix.
    bool HasLineStarting(int iPriority, const std::string &strUnit, const std::string &strPrefix);

private:
    std::string m_strVersion;
    std::string m_strInfo;
    std::string m_strHostName;
};

// Parses a JSON text (ADD_FAILURE and null when it does not parse).
Json::Value ParseJson(const std::string &strText);

// The parameters of every call of that API and method that hubsim received,
// oldest first, each as one object of the parameters' JSON values.
std::vector<Json::Value> ReceivedCalls(boxtest::HubSim &sim, const std::string &strAPI, const std::string &strMethod);

}  // namespace enroltest

#endif
