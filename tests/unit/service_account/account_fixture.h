// The service-account tests: a clean box with the factory accounts, the
// account files read back as fields, and checks of stored password hashes.
#ifndef MEROHUB_TESTS_UNIT_SERVICE_ACCOUNT_ACCOUNT_FIXTURE_H
#define MEROHUB_TESTS_UNIT_SERVICE_ACCOUNT_ACCOUNT_FIXTURE_H

#include <string>
#include <vector>

#include <syslog.h>

#include "account_probe.h"
#include "merohost_fault.h"
#include "support/account_files.h"
#include "support/box_fixture.h"

namespace accounttest {

constexpr const char *SZ_UNIT = "hub_server_user";
// The line the fixed attributes give the account in the passwd file.
constexpr const char *SZ_HUB_USER_LINE =
    "MeroHUB:x:50000:100:This user is used for HUB:/var/services/homes/MeroHUB:/sbin/nologin";
constexpr const char *SZ_USER_SETTINGS = "/var/services/homes/@preference/MeroHUB/usersettings";

// The account files read back.
inline std::vector<std::string> Entry(const std::string &strFile, const std::string &strName)
{
    return boxtest::AccountFields(strFile, strName);
}
inline std::string Line(const std::string &strFile, const std::string &strName)
{
    return boxtest::AccountLine(strFile, strName);
}
inline std::vector<std::string> Members(const std::string &strGroup)
{
    return boxtest::GroupMembers(strGroup);
}
// True when the candidate password gives the stored SHA-512 crypt hash.
bool HashAccepts(const std::string &strHash, const std::string &strCandidate);
// How often the unit was reloaded.
int Reloads(const std::string &strUnit);
// Replaces the platform's account files (each text ends with a newline).
void WriteAccounts(const std::string &strPasswd, const std::string &strGroup, const std::string &strShadow);
// The factory account files with the extra lines appended.
void WriteFactoryAccountsWith(const std::string &strPasswd, const std::string &strGroupAdmins,
                              const std::string &strShadow);

class AccountTest : public boxtest::BoxTest {
protected:
    void SetUp() override
    {
        boxtest::BoxTest::SetUp();
        accountprobe::Reset();
    }
    void TearDown() override
    {
        accountprobe::Reset();
        boxtest::BoxTest::TearDown();
    }
    bool Logged(const std::string &strText) { return HasLine(LOG_ERR, SZ_UNIT, strText); }
    // Messages of the unit that begin with strStart (after "unit:line ").
    std::vector<std::string> LinesStartingWith(const std::string &strStart);
    // True when no line of the box's log and no file of the box holds strSecret.
    std::string WhereSecretShows(const std::string &strSecret);
};

}  // namespace accounttest

#endif
