// The fault sweep of the HUB service account: its creation, and a creation
// followed by its deletion, with the k-th platform call failing.
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <json/json.h>

#include "base/box_names.h"
#include "merohubclient.h"
#include "support/account_files.h"
#include "sweep_fixture.h"
#include "util/json_text.h"

namespace sweeptest {
namespace {

// Compared as a whole line, so a change in any field of the account, such as its id, home or
// shell, fails the check.
const char *const SZ_HUB_USER_LINE =
    "MeroHUB:x:50000:100:This user is used for HUB:/var/services/homes/MeroHUB:/sbin/nologin";
const char *const SZ_USER_SETTINGS = "/var/services/homes/@preference/MeroHUB/usersettings";

bool IsAdministrator(const std::string &strName)
{
    const std::vector<std::string> members = boxtest::GroupMembers("administrators");
    return std::find(members.begin(), members.end(), strName) != members.end();
}

// Every line of the account files has its fields, and every account has its
// shadow line (and no shadow line is left without its account).
std::string AccountFileProblems()
{
    std::string strProblems;
    // Colons stand between fields, so each count is one less than the number of fields: seven in
    // passwd, four in group and nine in shadow. A line cut short by a failed write has too few,
    // and two lines run together have too many.
    const struct {
        const char *szFile;
        size_t nColons;
    } kFiles[] = {{MHOST_PASSWD_FILE, 6}, {MHOST_GROUP_FILE, 3}, {MHOST_SHADOW_FILE, 8}};
    for (const auto &file : kFiles) {
        std::istringstream in(boxtest::ReadFile(file.szFile));
        std::string strLine;
        while (std::getline(in, strLine)) {
            const size_t nColons = static_cast<size_t>(std::count(strLine.begin(), strLine.end(), ':'));
            strProblems += Problem(nColons != file.nColons, std::string(file.szFile) + " has a bad line: " + strLine);
        }
    }
    // Both present or both absent is fine. A creation or deletion that stopped between the two
    // files shows up here, whichever file it had reached.
    const bool blUser = !boxtest::AccountLine(MHOST_PASSWD_FILE, "MeroHUB").empty();
    const bool blShadow = !boxtest::AccountLine(MHOST_SHADOW_FILE, "MeroHUB").empty();
    strProblems += Problem(blUser != blShadow, "MeroHUB is in only one of the passwd and shadow files");
    return strProblems;
}

// Removes everything a stopped run may leave half made, so that no run finds the account of
// another. Files that are not there are no problem: the results of unlink are ignored, and rm runs
// with -f.
void ResetAccounts(SweepTest &)
{
    SweepTest::ClearReportState();
    for (const char *szPath : {MHOST_PASSWD_FILE, MHOST_GROUP_FILE, MHOST_SHADOW_FILE, SZ_USER_SETTINGS}) {
        unlink(szPath);
    }
    boxtest::RunProgram({"/bin/rm", "-rf", SZ_HUB_CONF_DIR, MHOST_SERVICES_DIR});
}

void Create(SweepTest &, RunOutcome &outcome)
{
    // The result is kept as 1 or 0, and the verifier reads it by position.
    outcome.Record(MEROHUBClientCreateServerUser() ? 1 : 0);
}

// True only with the account whole; the run without faults also hides its
// welcome page and makes the HUB folder.
std::string VerifyCreate(SweepTest &, const RunOutcome &outcome, RunKind kind)
{
    // Nothing is recorded when the creation does not return, so this has to come before results[0]
    // is read.
    if (outcome.results.size() != 1) {
        return "the creation did not return";
    }
    // The files must be well formed whatever the creation returned: a fault may make it fail, but
    // not leave broken lines.
    std::string strProblems = AccountFileProblems();
    if (outcome.results[0] == 1) {
        strProblems += Problem(boxtest::AccountLine(MHOST_PASSWD_FILE, "MeroHUB") != SZ_HUB_USER_LINE,
                               "true but the account is not in its fixed form");
        strProblems += Problem(!IsAdministrator("MeroHUB"), "true but the account is no administrator");
    }
    // Only a run that must succeed is held to this. With a fault, a false result is accepted, and
    // a true one does not promise the hidden welcome page or the folder.
    if (MustSucceed(kind)) {
        Json::Value js;
        strProblems += Problem(outcome.results[0] != 1, "the creation failed");
        // When the file cannot be read, the || stops before js is looked into. A missing member
        // reads as null, which asBool turns into false, so it counts as not hidden.
        strProblems += Problem(!hubjson::FromFile(SZ_USER_SETTINGS, js) ||
                                   !js["MERO.PANE.App.WelcomeApp.Instance"]["welcome_ark50_hide"].asBool(),
                               "the welcome page is not hidden");
        strProblems += Problem(!boxtest::FileExists(SZ_HUB_CONF_DIR), "no HUB folder");
    }
    return strProblems;
}

void CreateThenDelete(SweepTest &, RunOutcome &outcome)
{
    outcome.Record(MEROHUBClientCreateServerUser() ? 1 : 0);
    // Runs even when the creation gave false, so the deletion is also tried on an account that is
    // only partly made.
    outcome.Record(MEROHUBClientDeleteServerUser() ? 1 : 0);
}

// A deletion that gives true leaves no account and no membership behind.
std::string VerifyCreateThenDelete(SweepTest &, const RunOutcome &outcome, RunKind kind)
{
    if (outcome.results.size() != 2) {
        return "create and delete did not both return";
    }
    std::string strProblems = AccountFileProblems();
    const bool blListed = !boxtest::AccountLine(MHOST_PASSWD_FILE, "MeroHUB").empty();
    // A deletion that gave false may leave the account in place; it is then held only to the check
    // of the files above.
    if (outcome.results[1] == 1) {
        strProblems += Problem(blListed, "delete gave true but the account is still there");
        strProblems += Problem(IsAdministrator("MeroHUB"), "delete gave true but the membership is left");
    }
    if (MustSucceed(kind)) {
        strProblems += Problem(outcome.results[0] != 1 || outcome.results[1] != 1, "create or delete failed");
        // The opposite of the check in VerifyCreate: the folder made by the creation has to be
        // gone after the deletion.
        strProblems += Problem(boxtest::FileExists(SZ_HUB_CONF_DIR), "the HUB folder is left");
    }
    return strProblems;
}

// The run and the verifier of a row belong together: Create records one result and
// CreateThenDelete two, and each verifier reports a problem for any other count.
const Scenario RG_ACCOUNT_SCENARIOS[] = {
    {"ServiceAccountCreation", false, 0, nullptr, ResetAccounts, Create, VerifyCreate},
    {"ServiceAccountCreateThenDelete", false, 0, nullptr, ResetAccounts, CreateThenDelete, VerifyCreateThenDelete},
};

INSTANTIATE_TEST_SUITE_P(AccountScenarios, SweepTest, ::testing::ValuesIn(RG_ACCOUNT_SCENARIOS), ScenarioName);

}  // namespace
}  // namespace sweeptest
