/*
 * Gives a test control over the box's version file, info file and host name, and reads back what
 * the tested code logged and sent. SetUp keeps the original texts and name, and TearDown puts them
 * back. The two Change methods build the new file from the kept text, not from the file on disk,
 * so changes do not add up and an empty list restores the file. Log queries go through TextOfUnit,
 * and ReceivedCalls turns hubsim's recorded requests into one object of parameters per call.
 */
#include "base/box_names.h"
#include "facts_fixture.h"

#include <ctype.h>
#include <unistd.h>

#include <sstream>

#include "util/json_text.h"

namespace enroltest {
namespace {

// key="value" lines of strText with the changes applied (kept keys keep their places).
std::string ApplyChanges(const std::string &strText, const KeyChanges &changes)
{
    std::istringstream in(strText);
    std::string strLine, strOut;
    std::vector<bool> used(changes.size(), false);
    while (std::getline(in, strLine)) {
        // A line without '=' is its own key, since find gives npos and substr then takes the whole
        // line.
        const std::string strKey = strLine.substr(0, strLine.find('='));
        bool blKeep = true;
        for (size_t i = 0; i < changes.size(); ++i) {
            if (changes[i].first == strKey) {
                used[i] = true;
                blKeep = false;
                if (changes[i].second) {
                    strOut += strKey + "=\"" + *changes[i].second + "\"\n";
                }
            }
        }
        if (blKeep) {
            strOut += strLine + "\n";
        }
    }
    // Keys the text did not have go to the end, in the order of the list; removing an absent key
    // does nothing. So a="1", b="2" with b removed and c set to 3 becomes a="1", c="3".
    for (size_t i = 0; i < changes.size(); ++i) {
        if (!used[i] && changes[i].second) {
            strOut += changes[i].first + "=\"" + *changes[i].second + "\"\n";
        }
    }
    return strOut;
}

// The text after "unit:LINE " when strMessage is a line of the unit.
std::optional<std::string> TextOfUnit(const std::string &strMessage, const std::string &strUnit)
{
    const std::string strHead = strUnit + ":";
    if (strMessage.compare(0, strHead.size(), strHead) != 0) {
        return std::nullopt;
    }
    size_t pos = strHead.size();
    size_t digits = pos;
    while (digits < strMessage.size() && isdigit(static_cast<unsigned char>(strMessage[digits]))) {
        ++digits;
    }
    // At least one digit and then a space are required: "unit:12 text" gives "text", while "unit:
    // text" and "unit:12" give nullopt.
    if (digits == pos || digits >= strMessage.size() || strMessage[digits] != ' ') {
        return std::nullopt;
    }
    return strMessage.substr(digits + 1);
}

}  // namespace

void FactsTest::SetUp()
{
    boxtest::BoxTest::SetUp();
    m_strVersion = boxtest::ReadFile(SZ_DEFAULTS_VERSION_FILE);
    m_strInfo = boxtest::ReadFile(SZ_DEFAULTS_INFO_FILE);
    m_strHostName = HostName();
}

void FactsTest::TearDown()
{
    boxtest::WriteFile(SZ_DEFAULTS_VERSION_FILE, m_strVersion);
    boxtest::WriteFile(SZ_DEFAULTS_INFO_FILE, m_strInfo);
    SetHostName(m_strHostName);
    boxtest::BoxTest::TearDown();
}

void FactsTest::ChangeVersionFile(const KeyChanges &changes)
{
    boxtest::WriteFile(SZ_DEFAULTS_VERSION_FILE, ApplyChanges(m_strVersion, changes));
}

void FactsTest::ChangeInfoFile(const KeyChanges &changes)
{
    boxtest::WriteFile(SZ_DEFAULTS_INFO_FILE, ApplyChanges(m_strInfo, changes));
}

void FactsTest::SetHostName(const std::string &strName)
{
    // A failed ASSERT leaves only this function, so the calling test goes on with the old name.
    ASSERT_EQ(0, sethostname(strName.data(), strName.size())) << "sethostname(" << strName << ")";
}

std::string FactsTest::HostName()
{
    char szName[1024] = {0};
    // The last byte is held back and stays zero, so the name is terminated even when it is cut
    // short.
    EXPECT_EQ(0, gethostname(szName, sizeof(szName) - 1));
    return szName;
}

std::vector<std::string> FactsTest::UnitTexts(const std::string &strUnit)
{
    std::vector<std::string> texts;
    for (const boxtest::LogLine &line : Log().Lines()) {
        if (std::optional<std::string> strText = TextOfUnit(line.message, strUnit)) {
            texts.push_back(*strText);
        }
    }
    return texts;
}

bool FactsTest::HasLineStarting(int iPriority, const std::string &strUnit, const std::string &strPrefix)
{
    for (const boxtest::LogLine &line : Log().Lines()) {
        std::optional<std::string> strText = TextOfUnit(line.message, strUnit);
        if (line.priority == iPriority && strText && strText->compare(0, strPrefix.size(), strPrefix) == 0) {
            return true;
        }
    }
    return false;
}

Json::Value ParseJson(const std::string &strText)
{
    Json::Value jsValue;
    if (!hubjson::FromString(strText, jsValue)) {
        ADD_FAILURE() << "not JSON: " << strText;
        return Json::Value();
    }
    return jsValue;
}

std::vector<Json::Value> ReceivedCalls(boxtest::HubSim &sim, const std::string &strAPI, const std::string &strMethod)
{
    std::vector<Json::Value> calls;
    // The loop's references point into this copy, so it has to outlive them.
    const Json::Value jsRequests = sim.Requests();
    for (const Json::Value &jsRequest : jsRequests) {
        const Json::Value &jsForm = jsRequest["form"];
        // The isObject test comes first because jsoncpp does not allow member access by name on a
        // text, number or array.
        if (!jsForm.isObject() || jsForm["api"].asString() != strAPI || jsForm["method"].asString() != strMethod) {
            continue;
        }
        // Starting as an object makes a call without parameters compare equal to {} and not to
        // null.
        Json::Value jsParams(Json::objectValue);
        for (const std::string &strName : jsForm.getMemberNames()) {
            if (strName == "api" || strName == "version" || strName == "method" || strName == "_token") {
                continue;
            }
            // Each parameter travels as its JSON text.
            jsParams[strName] = ParseJson(jsForm[strName].asString());
        }
        calls.push_back(jsParams);
    }
    return calls;
}

}  // namespace enroltest
