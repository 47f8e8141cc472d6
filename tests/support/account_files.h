// Test support: the stand-in platform's account files read back.
#ifndef MEROHUB_TESTS_SUPPORT_ACCOUNT_FILES_H
#define MEROHUB_TESTS_SUPPORT_ACCOUNT_FILES_H

#include <string>
#include <vector>

namespace boxtest {

// The line of that name in an account file (passwd, group, shadow); "" when none.
std::string AccountLine(const std::string &strFile, const std::string &strName);
// Its fields (split at ':'); empty when there is no such line.
std::vector<std::string> AccountFields(const std::string &strFile, const std::string &strName);
// The members of a group in their order.
std::vector<std::string> GroupMembers(const std::string &strGroup);

}  // namespace boxtest

#endif
