/*
 * Looks up entries in colon-separated account files by scanning their text. AccountLine finds the
 * line, AccountFields splits it, and GroupMembers splits the fourth field of a group's line again
 * at its commas. The file is read anew on each call, so a test sees the changes made just before.
 */
#include "support/account_files.h"

#include <sstream>

#include "base/box_names.h"
#include "support/box_fixture.h"

namespace boxtest {

std::string AccountLine(const std::string &strFile, const std::string &strName)
{
    std::istringstream in(ReadFile(strFile));
    std::string strLine;
    while (std::getline(in, strLine)) {
        // The colon is part of the comparison, so "bob" does not match the line of "bobby".
        if (strLine.compare(0, strName.size() + 1, strName + ":") == 0) {
            return strLine;
        }
    }
    return "";
}

std::vector<std::string> AccountFields(const std::string &strFile, const std::string &strName)
{
    const std::string strLine = AccountLine(strFile, strName);
    std::vector<std::string> fields;
    if (strLine.empty()) {
        return fields;
    }
    std::string strField;
    std::istringstream in(strLine);
    while (std::getline(in, strField, ':')) {
        fields.push_back(strField);
    }
    // getline gives no field after a final colon: "users:x:100:" yields three, and this adds the
    // empty fourth.
    if (strLine.back() == ':') {
        fields.push_back("");
    }
    return fields;
}

std::vector<std::string> GroupMembers(const std::string &strGroup)
{
    const std::vector<std::string> fields = AccountFields(MHOST_GROUP_FILE, strGroup);
    std::vector<std::string> members;
    if (fields.size() < 4 || fields[3].empty()) {
        return members;
    }
    std::istringstream in(fields[3]);
    std::string strMember;
    while (std::getline(in, strMember, ',')) {
        members.push_back(strMember);
    }
    return members;
}

}  // namespace boxtest
