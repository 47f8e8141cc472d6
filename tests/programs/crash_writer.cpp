// A writer for the crash-safety test: writes one kind of the box's files over
// and over, each write a whole new generation, until it is killed.  After its
// first write it sends one byte on its standard output, so the test kills it
// in the middle of its work and not while it starts.
//   crash_writer info|cred|settings
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <json/json.h>

#include "crash_content.h"
#include "merohubclient.h"
#include "util/json_text.h"

namespace {

bool WriteGeneration(const std::string &strKind, unsigned long ulGen)
{
    if (strKind == "info") {
        return MEROHUBClientSetInfo(crashtest::SZ_INFO_KEY, crashtest::InfoValue(ulGen));
    }
    if (strKind == "cred") {
        Json::Value jsReq;
        jsReq["application"] = "MERO.HUB";
        jsReq["host"] = crashtest::CredHost(ulGen);
        jsReq["access_token"] = crashtest::CredToken(ulGen);
        return MEROHUBClientUpdateServerCredential(jsReq);
    }
    if (strKind == "settings") {
        return hubjson::ToFile(crashtest::SettingsList(ulGen), crashtest::SZ_SETTINGS_PATH);
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: crash_writer info|cred|settings\n");
        return 2;
    }
    const std::string strKind = argv[1];
    // Each process starts at its own generation, so concurrent writers differ.
    unsigned long ulGen = static_cast<unsigned long>(getpid()) * 100000UL;
    if (!WriteGeneration(strKind, ulGen)) {
        return 1;
    }
    if (write(STDOUT_FILENO, "r", 1) != 1) {
        return 1;
    }
    // Bounded: the test kills it long before.
    for (int i = 0; i < 1000000; ++i) {
        WriteGeneration(strKind, ++ulGen);
    }
    return 0;
}
