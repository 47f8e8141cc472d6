// merohubctl: output and argument helpers shared by the subcommands.
#include "ctl_common.h"
#include "ctl_output.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>

#include "base/json_preset.h"
#include "host/mero_cred.h"
#include "host/mlibc.h"

namespace ctl {

// With --json nothing is written here: the value is handed on as the command's result.
void PrintJson(const Json::Value &jsValue)
{
    if (JsonOutput()) {
        SetResult(jsValue);
        return;
    }
    std::cout << merobase::WriteJson(jsValue, merobase::JsonWrite::kStyledForPeople) << std::endl;
}

std::string JsonLine(const Json::Value &jsValue)
{
    return merobase::WriteJson(jsValue, merobase::JsonWrite::kCompact);
}

bool ParseJson(const std::string &strText, Json::Value &jsValue, std::string &strWhy)
{
    std::string strErrors;
    if (!merobase::ParseJson(strText, jsValue, merobase::JsonRead::kStrict, &strErrors)) {
        strWhy = "not valid JSON: " + strErrors;
        // The parser's error text can end in line breaks, which would split the one-line message
        // it is put into.
        while (!strWhy.empty() && (strWhy.back() == '\n' || strWhy.back() == ' ')) {
            strWhy.pop_back();
        }
        return false;
    }
    return true;
}

bool ParseJsonObject(const std::string &strText, Json::Value &jsValue, std::string &strWhy)
{
    // Parsed into a local first, so the caller's value is untouched when the text is wrong or
    // holds, say, an array.
    Json::Value jsParsed;
    if (!ParseJson(strText, jsParsed, strWhy)) {
        return false;
    }
    if (!jsParsed.isObject()) {
        strWhy = "a JSON object {...} is expected";
        return false;
    }
    jsValue = jsParsed;
    return true;
}

bool NoCredentialStored(const char *szApplication)
{
    // The error code is read straight after the failed lookup, before another library call can
    // change it. A failure with any other code gives false.
    return MEROCredIDGetByApplication(szApplication) < 0 && MLIBCErrGet() == MLIBC_ERR_NOT_FOUND;
}

bool ParseInteger(const std::string &strText, long long lMin, long long lMax, long long &lValue)
{
    if (strText.empty()) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be mistaken for one of this call.
    errno = 0;
    char *szEnd = nullptr;
    long long lParsed = strtoll(strText.c_str(), &szEnd, 10);
    // "12x" stops at the x and is refused, as is a number too large for long long. lValue is
    // written only on success, so a caller's default survives a failure.
    if (errno != 0 || szEnd == nullptr || *szEnd != '\0' || lParsed < lMin || lParsed > lMax) {
        return false;
    }
    lValue = lParsed;
    return true;
}

int Usage(const std::string &strMessage, const char *szGroup)
{
    if (JsonOutput()) {
        SetError(strMessage);
        return EXIT_USAGE;
    }
    std::cerr << "merohubctl: " << strMessage << "\n";
    if (szGroup != nullptr) {
        std::cerr << "Try 'merohubctl " << szGroup << " --help'.\n";
    } else {
        std::cerr << "Try 'merohubctl --help'.\n";
    }
    return EXIT_USAGE;
}

int Refuse(const std::string &strMessage)
{
    if (JsonOutput()) {
        SetError(strMessage);
    } else {
        std::cerr << "merohubctl: " << strMessage << "\n";
    }
    return EXIT_USAGE;
}

namespace {

// The message, and then the lines of what to try (none when strNextLines is empty).
int FailWith(const std::string &strMessage, const std::string &strNextLines)
{
    // With --json only the message is kept; the next steps are meant for a person at the terminal.
    if (JsonOutput()) {
        SetError(strMessage);
        return EXIT_FAILED;
    }
    std::cerr << "merohubctl: " << strMessage << "\n" << strNextLines;
    return EXIT_FAILED;
}

}  // namespace

// Under -v the advice to repeat with -v would be pointless, so only the doctor is suggested.
// Otherwise both commands are listed.
int Failed(const std::string &strMessage)
{
    const std::string strDoctor = "merohubctl doctor";
    if (Verbose()) {
        return FailWith(strMessage, "Next: " + strDoctor + "   (checks the box's HUB state; the library's log lines "
                                    "are above)\n");
    }
    std::string strAgain = CommandLineWith("-v");
    // Both commands are padded to the longer one so that their explanations line up. "merohubctl
    // doctor" has 17 characters; next to a command line of 25 it gets 8 spaces. The resize can
    // only lengthen strAgain, as the width is at least its size.
    const size_t cbWidth = std::max(strAgain.size(), strDoctor.size());
    strAgain.resize(cbWidth, ' ');
    return FailWith(strMessage, "Next: " + strAgain + "   (shows the library's log lines)\n"
                                "      " + strDoctor + std::string(cbWidth - strDoctor.size(), ' ') +
                                "   (checks the box's HUB state)\n");
}

int FailedNext(const std::string &strMessage, const std::string &strNext)
{
    // Adds "Next: " and the closing full stop itself, so strNext comes without either.
    return FailWith(strMessage, strNext.empty() ? "" : "Next: " + strNext + ".\n");
}

void Say(const std::string &strMessage)
{
    if (JsonOutput()) {
        AddMessage(strMessage);
        return;
    }
    std::cout << strMessage << std::endl;
}

// Differs from PrintJson only without --json, where it prints the plain text in place of the JSON.
void Report(const Json::Value &jsResult, const std::string &strText)
{
    if (JsonOutput()) {
        SetResult(jsResult);
        return;
    }
    std::cout << strText << std::endl;
}

// Handles the first occurrence only, as "--name VALUE" or "--name=VALUE", and removes it from
// m_rest. A repeated option stays behind in Rest() for the caller to deal with.
bool Options::Take(const std::string &strName, std::string &strValue)
{
    for (size_t i = 0; i < m_rest.size(); ++i) {
        if (m_rest[i] == strName) {
            // An option standing last has no value. It is removed all the same and the result is
            // false, as for an absent one, so callers have to check Error() before they trust the
            // result.
            if (i + 1 >= m_rest.size()) {
                m_strError = strName + " needs a value";
                m_rest.erase(m_rest.begin() + static_cast<long>(i));
                return false;
            }
            strValue = m_rest[i + 1];
            m_rest.erase(m_rest.begin() + static_cast<long>(i), m_rest.begin() + static_cast<long>(i) + 2);
            return true;
        }
        const std::string strPrefix = strName + "=";
        // The '=' is part of the prefix, so "--result" does not match "--results=1". "--result="
        // counts as given, with an empty value.
        if (m_rest[i].compare(0, strPrefix.size(), strPrefix) == 0) {
            strValue = m_rest[i].substr(strPrefix.size());
            m_rest.erase(m_rest.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

// Only the exact word matches: "--rejoin=1" stays in Rest(), as does a second "--rejoin".
bool Options::TakeFlag(const std::string &strName)
{
    for (size_t i = 0; i < m_rest.size(); ++i) {
        if (m_rest[i] == strName) {
            m_rest.erase(m_rest.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

}  // namespace ctl
