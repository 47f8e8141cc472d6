/*
 * Supplies the service-account tests with known account files and with ways to look at what a call
 * left behind. The writers replace the passwd, group and shadow files together, so the three
 * describe the same accounts. The readers check a stored hash, a unit's reload count, the unit's
 * log lines and the places where a password shows in clear.
 */
#include "account_fixture.h"

#include <crypt.h>
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <sstream>

#include "base/box_names.h"

namespace accounttest {

bool HashAccepts(const std::string &strHash, const std::string &strCandidate)
{
    struct crypt_data data;
    // crypt_r needs its work area zeroed before the first use.
    memset(&data, 0, sizeof(data));
    // The stored hash serves as the setting, since it carries the method and the salt; the right
    // password then gives the whole string again. A null result counts as no match.
    const char *szGot = crypt_r(strCandidate.c_str(), strHash.c_str(), &data);
    return szGot != nullptr && strHash == szGot;
}

int Reloads(const std::string &strUnit)
{
    std::istringstream in(boxtest::ReadFile(std::string(MHOST_SERVICES_DIR) + "/" + strUnit));
    std::string strLine;
    while (std::getline(in, strLine)) {
        // Nine is the length of the key with its equals sign and opening quote. stoi stops at the
        // closing quote, so reloads="3" gives 3; without such a line the count is 0.
        if (strLine.compare(0, 9, "reloads=\"") == 0) {
            return std::stoi(strLine.substr(9));
        }
    }
    return 0;
}

void WriteAccounts(const std::string &strPasswd, const std::string &strGroup, const std::string &strShadow)
{
    // The result is ignored because the directory may exist already.
    mkdir(MHOST_ACCOUNTS_DIR, 0755);
    boxtest::WriteFile(MHOST_PASSWD_FILE, strPasswd);
    boxtest::WriteFile(MHOST_GROUP_FILE, strGroup);
    boxtest::WriteFile(MHOST_SHADOW_FILE, strShadow, 0600);
}

void WriteFactoryAccountsWith(const std::string &strPasswd, const std::string &strGroupAdmins,
                              const std::string &strShadow)
{
    // Extra passwd and shadow lines must bring their own newline, while strGroupAdmins is only the
    // comma-separated member list: "admin,zed" gives "administrators:x:101:admin,zed".
    WriteAccounts("root:x:0:0:root:/root:/bin/sh\n"
                  "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                  "guest:x:1025:100:Guest:/nonexist:/sbin/nologin\n" +
                      strPasswd,
                  "root:x:0:\nusers:x:100:\nadministrators:x:101:" + strGroupAdmins + "\n",
                  "root:*:0:0:99999:7:::\nadmin:!:0:0:99999:7:::\nguest:!:0:0:99999:7:::\n" + strShadow);
}

std::vector<std::string> AccountTest::LinesStartingWith(const std::string &strStart)
{
    std::vector<std::string> found;
    // The colon keeps out units whose names merely begin with this one.
    const std::string strHead = std::string(SZ_UNIT) + ":";
    for (const boxtest::LogLine &line : Log().Lines()) {
        if (line.message.compare(0, strHead.size(), strHead) != 0) {
            continue;
        }
        // The first space ends the "unit:line" head, so "hub_server_user:12 User delete fail" is
        // matched and returned as "User delete fail".
        const size_t iSpace = line.message.find(' ');
        if (iSpace != std::string::npos && line.message.compare(iSpace + 1, strStart.size(), strStart) == 0) {
            found.push_back(line.message.substr(iSpace + 1));
        }
    }
    return found;
}

namespace {

void FilesHolding(const std::string &strDir, const std::string &strSecret, std::string &strFound)
{
    DIR *dir = opendir(strDir.c_str());
    if (dir == nullptr) {
        return;
    }
    while (dirent *entry = readdir(dir)) {
        const std::string strName = entry->d_name;
        if (strName == "." || strName == "..") {
            continue;
        }
        const std::string strPath = strDir + "/" + strName;
        struct stat st;
        // lstat does not follow links, so a link to a parent directory cannot make the recursion
        // endless.
        if (lstat(strPath.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            FilesHolding(strPath, strSecret, strFound);
        } else if (S_ISREG(st.st_mode) && boxtest::ReadFile(strPath).find(strSecret) != std::string::npos) {
            strFound += strPath + " ";
        }
    }
    closedir(dir);
}

}  // namespace

std::string AccountTest::WhereSecretShows(const std::string &strSecret)
{
    std::string strFound;
    // Each place found is added with a space after it, so an empty result means the secret was
    // seen nowhere. strSecret must not be empty, as an empty text is found in everything.
    if (AllMessages().find(strSecret) != std::string::npos) {
        strFound += "syslog ";
    }
    for (const char *szDir : {"/tmp", "/usr/mero", "/var/services"}) {
        FilesHolding(szDir, strSecret, strFound);
    }
    return strFound;
}

}  // namespace accounttest
