// The box's facts as the join and the report of the box's facts send them.
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enrolment/hub_host_facts.h"
#include "facts_fixture.h"
#include "merohost_fault.h"
#include "support/box_fixture.h"

namespace {

using enroltest::FactsTest;

class HostFactsTest : public FactsTest {};

// The version text as a caller composes it from the box's version file.
std::string VersionTextOfBox()
{
    std::string strMajor, strMinor, strBuild, strSmallFix;
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
    // void.
    EXPECT_TRUE(hubfacts::GetMajorVersion(strMajor));
    EXPECT_TRUE(hubfacts::GetMinorVersion(strMinor));
    EXPECT_TRUE(hubfacts::GetBuildNumber(strBuild));
    if (!hubfacts::GetSmallFixNumber(strSmallFix)) {
        // A missing small fix is an ordinary state of the box and not a failure, so the constant
        // takes its place and VersionText leaves out the update part.
        strSmallFix = hubfacts::SZ_NO_SMALLFIX;
    }
    return hubfacts::VersionText(strMajor, strMinor, strBuild, strSmallFix);
}

// The "00" row shows that the small fix is compared as text: only the exact "0" drops the update
// part, although "00" is also zero as a number.
TEST_F(HostFactsTest, VersionTextHasUpdatePartUnlessSmallFixIsZeroOrMissing)
{
    struct Case {
        std::optional<std::string> strSmallFix;  // nullopt: the key is missing
        bool blFound;
        std::string strText;
    };
    const std::vector<Case> cases = {
        {"0", true, "ARK 1.2-345"},
        {std::nullopt, false, "ARK 1.2-345"},
        {"00", true, "ARK 1.2-345 Update 00"},
        {"1", true, "ARK 1.2-345 Update 1"},
        {"6", true, "ARK 1.2-345 Update 6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.strSmallFix.value_or("(missing)"));
        // Each row is built from the box's original text, so the key removed by the second row is
        // back for the third.
        ChangeVersionFile({{"majorversion", "1"}, {"minorversion", "2"}, {"buildnumber", "345"},
                           {"smallfixnumber", c.strSmallFix}});
        std::string strSmallFix;
        EXPECT_EQ(c.blFound, hubfacts::GetSmallFixNumber(strSmallFix));
        EXPECT_EQ(c.strText, VersionTextOfBox());
    }
}

// The text and the number are checked apart: "12abc" must come back whole from GetBuildNumber,
// while BuildNumberValue makes 12 of it, and "abc" without leading digits makes 0.
TEST_F(HostFactsTest, BuildNumberIntegerIsItsLeadingDigits)
{
    struct Case {
        std::string strBuild;
        int32_t iValue;
    };
    const std::vector<Case> cases = {{"345", 345}, {"12abc", 12}, {"abc", 0}, {"64570", 64570}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.strBuild);
        ChangeVersionFile({{"buildnumber", c.strBuild}});
        std::string strBuild;
        ASSERT_TRUE(hubfacts::GetBuildNumber(strBuild));
        EXPECT_EQ(c.strBuild, strBuild);
        EXPECT_EQ(c.iValue, hubfacts::BuildNumberValue(strBuild));
    }
}

// Pins the values of the box's own files. Other tests build on them, among them the facts that
// set_client_test.cpp expects in a report, so a change of the laid-out box has to be followed
// there too.
TEST_F(HostFactsTest, FactsOfTheBoxAsLaidOut)
{
    std::string strValue;
    ASSERT_TRUE(hubfacts::GetModel(strValue));
    EXPECT_EQ("MS920+", strValue);
    ASSERT_TRUE(hubfacts::GetMajorVersion(strValue));
    EXPECT_EQ("7", strValue);
    ASSERT_TRUE(hubfacts::GetMinorVersion(strValue));
    EXPECT_EQ("2", strValue);
    ASSERT_TRUE(hubfacts::GetBuildNumber(strValue));
    EXPECT_EQ("64570", strValue);
    EXPECT_EQ("ARK 7.2-64570", VersionTextOfBox());
}

TEST_F(HostFactsTest, MissingKeysAreMissingFacts)
{
    struct Case {
        const char *szKey;
        bool blInfoFile;
        // The getters share one signature, which lets a single loop run them all.
        bool (*fnRead)(std::string &);
    };
    const std::vector<Case> cases = {
        {"upnpmodelname", true, hubfacts::GetModel},
        {"majorversion", false, hubfacts::GetMajorVersion},
        {"minorversion", false, hubfacts::GetMinorVersion},
        {"smallfixnumber", false, hubfacts::GetSmallFixNumber},
        {"buildnumber", false, hubfacts::GetBuildNumber},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szKey);
        if (c.blInfoFile) {
            ChangeInfoFile({{c.szKey, std::nullopt}});
        } else {
            ChangeVersionFile({{c.szKey, std::nullopt}});
        }
        std::string strValue = "untouched";
        EXPECT_FALSE(c.fnRead(strValue));
        // Both files are restored, whichever one the row changed. The second read must then
        // succeed, which shows that the failure came from the missing key alone.
        ChangeInfoFile({});
        ChangeVersionFile({});
        EXPECT_TRUE(c.fnRead(strValue));
    }
}

TEST_F(HostFactsTest, EmptyHostNameIsMissing)
{
    std::string strName;
    // A name that can be read comes first, so the later false is due to the empty name and not to
    // a getter that always fails.
    SetHostName("box-17");
    ASSERT_TRUE(hubfacts::GetHostName(strName));
    EXPECT_EQ("box-17", strName);

    SetHostName("");
    EXPECT_FALSE(hubfacts::GetHostName(strName));
}

// The rows walk down the order of sources: the custom serial number, then the one from flash, then
// an empty text. Only the last step logs an error; a custom number that is empty, absent or
// unreadable is passed over silently.
TEST_F(HostFactsTest, SerialNumberPrefersCustomOneAndNeverFails)
{
    const std::string strSerialFailed = "Failed to get serial number from flash. ";
    struct Case {
        const char *szName;
        std::optional<std::string> strCustom;  // file content; nullopt: no file
        std::optional<std::string> strSerial;
        std::vector<std::string> faults;
        std::string strExpected;
        std::string strMessage;  // exact text; "" none, "[" any host error
    };
    const std::vector<Case> cases = {
        {"custom preferred", "CUST-0001\n", "2150PDN123456\n", {}, "CUST-0001", ""},
        {"empty custom", "", "2150PDN123456\n", {}, "2150PDN123456", ""},
        {"no custom", std::nullopt, "2150PDN123456\n", {}, "2150PDN123456", ""},
        {"custom read fails", "CUST-0001\n", "2150PDN123456\n", {"MLIBGetCustomSerialNumber"}, "2150PDN123456", ""},
        {"neither file", std::nullopt, std::nullopt, {}, "", "["},
        {"both reads fail", "CUST-0001\n", "2150PDN123456\n",
         {"MLIBGetCustomSerialNumber", "MLIBGetSerialNumber"}, "",
         strSerialFailed + "[0x0F00 MLIBGetSerialNumber:0]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        // Every row starts with neither file, or the serial number of the row before would still
        // be found. The results are not looked at, since a file may already be absent.
        unlink("/usr/mero/host/custom_serial");
        unlink("/usr/mero/host/serial");
        if (c.strCustom) {
            boxtest::WriteFile("/usr/mero/host/custom_serial", *c.strCustom);
        }
        if (c.strSerial) {
            boxtest::WriteFile("/usr/mero/host/serial", *c.strSerial);
        }
        for (const std::string &strCall : c.faults) {
            Fault(strCall);
        }
        // Cleared after the set-up, so the checks below see only what GetSerialNumber logs.
        Log().Clear();
        EXPECT_EQ(c.strExpected, hubfacts::GetSerialNumber());
        // An empty message demands that the unit logged nothing. "[" checks only the fixed text
        // and the start of the error code, for the row whose host error is not set by a fault. The
        // other text must match in full.
        if (c.strMessage.empty()) {
            EXPECT_TRUE(UnitTexts("hub_send_setclient").empty()) << AllMessages();
        } else if (c.strMessage == "[") {
            EXPECT_TRUE(HasLineStarting(LOG_ERR, "hub_send_setclient", strSerialFailed + "[0x")) << AllMessages();
        } else {
            EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_setclient", c.strMessage)) << AllMessages();
        }
        // Faults must not reach the next row. The checks above are EXPECTs, so a failed one does
        // not skip this line.
        MHostFaultClear();
    }
}

}  // namespace
