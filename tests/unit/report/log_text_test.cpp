// The log texts: finding references in a parameter, expanding them, and the
// message in all 20 languages.
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/mlibc.h"
#include "merohubclient.h"
#include "support/syscall_trap.h"
#include "texts_fixture.h"

namespace {

using reporttest::Languages;
using reporttest::ParamList;
using reporttest::TablePath;
using reporttest::TextsTest;

const char *const SZ_UNIT = "hub_send_log";

class ReferenceTest : public TextsTest {};

TEST_F(ReferenceTest, BraceTokens)
{
    struct Case {
        std::string strText;
        int iResult;
        std::string strSection, strKey;
    };
    const std::string str511(511, 's');
    const std::vector<Case> cases = {
        {"{hub:log}", 0, "hub", "log"},
        {"before {s:k} after {t:u}", 0, "s", "k"},
        {"{ s : k }", 0, " s ", " k "},  // taken as they stand
        {"{:}", 0, "", ""},
        {"{s:k:z}", 0, "s", "k:z"},
        // A brace pair without colon first: the token runs to the first "}" after the colon.
        {"{x} {a:b}", 0, "x} {a", "b"},
        {"no token", -1, "", ""},
        {"{nocolon}", -1, "", ""},
        {"{s:k", -1, "", ""},
        {"s:k}", -1, "", ""},
        {"{" + str511 + ":k}", 0, str511, "k"},
        {"{" + str511 + "s:k}", -1, "", ""},
        {"{s:" + str511 + "k}", -1, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.strText.substr(0, 40));
        char szSection[512] = "", szKey[512] = "";
        ASSERT_EQ(c.iResult, CheckSectionKey_tpl1(c.strText.c_str(), szSection, szKey, 512));
        if (c.iResult == 0) {
            EXPECT_EQ(c.strSection, szSection);
            EXPECT_EQ(c.strKey, szKey);
        }
    }
    EXPECT_TRUE(AllMessages().empty()) << AllMessages();

    char szSection[8], szKey[8];
    EXPECT_EQ(-1, CheckSectionKey_tpl1(nullptr, szSection, szKey, 8));
    EXPECT_EQ(1, CountLines(LOG_ERR, SZ_UNIT,
                            "Invaild Argument (__null != szText && __null != szSection && __null != szKey && 0 < "
                            "cbSize)=[0]\n"))
        << AllMessages();
    EXPECT_EQ(0xD00, MLIBCErrGet());
}

TEST_F(ReferenceTest, TranslationTokens)
{
    struct Case {
        std::string strText;
        int iResult;
        std::string strSection, strKey, strToken;
    };
    const std::string strLong(506, 'k');  // "_T(s," + 506 + ")" = 512 characters
    const std::vector<Case> cases = {
        {"_T(s,k)", 0, "s", "k", "_T(s,k)"},
        {"x _T( 'sec' , \"key\" ) y", 0, "sec", "key", "_T( 'sec' , \"key\" )"},
        {"_T(\t\"a b\"\r\n,' c ')", 0, "a b", "c", "_T(\t\"a b\"\r\n,' c ')"},
        {"_T(s,k,z)", 0, "s", "k,z", "_T(s,k,z)"},
        {"_T(s,k) _T(t,u)", 0, "s", "k", "_T(s,k)"},
        {"_T(s)", -1, "", "", ""},
        // The section runs to the first comma and the key on to the next
        // ")", also past the token's own ")".
        {"_T(s) x, y)", 0, "s) x", "y", "_T(s)"},
        {"_T(s) x, y", 0, "s) x", "y", "_T(s)"},
        {"_T(s) x y", -1, "", "", ""},
        {"_T(,k)", -1, "", "", ""},
        {"_T(' ',k)", -1, "", "", ""},
        {"_T(s,\"\")", -1, "", "", ""},
        {"_T(s,k", -1, "", "", ""},
        {"T(s,k)", -1, "", "", ""},
        {"_T(s," + strLong.substr(1) + ")", 0, "s", strLong.substr(1), "_T(s," + strLong.substr(1) + ")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.strText.substr(0, 40));
        char szSection[512] = "", szKey[512] = "", szToken[512] = "";
        ASSERT_EQ(c.iResult, CheckSectionKey_tpl2(c.strText.c_str(), szSection, szKey, szToken, 512));
        if (c.iResult == 0) {
            EXPECT_EQ(c.strSection, szSection);
            EXPECT_EQ(c.strKey, szKey);
            EXPECT_EQ(c.strToken, szToken);
        }
    }
    EXPECT_TRUE(AllMessages().empty()) << AllMessages();

    // A token longer than the copy kept on the stack (white space around its
    // pieces) is read the same from a copy on the heap.
    const std::string strPadded = "_T(s," + std::string(600, ' ') + "k)";
    char szBigSection[1024], szBigKey[1024], szBigToken[1024];
    EXPECT_EQ(0, CheckSectionKey_tpl2(strPadded.c_str(), szBigSection, szBigKey, szBigToken, 1024));
    EXPECT_STREQ("s", szBigSection);
    EXPECT_STREQ("k", szBigKey);
    EXPECT_EQ(strPadded, szBigToken);

    char szSection[512], szKey[512], szToken[512];
    EXPECT_EQ(-1, CheckSectionKey_tpl2(("_T(s," + strLong + ")").c_str(), szSection, szKey, szToken, 512));
    EXPECT_EQ(1, CountLines(LOG_ERR, SZ_UNIT, "Char string length not enough")) << AllMessages();
    // A section or key that reaches past the token must still fit its buffer;
    // blanks around it do not count.
    const std::string strTooLong(600, 'k');
    EXPECT_EQ(-1, CheckSectionKey_tpl2(("_T(s)" + strTooLong + ",k)").c_str(), szSection, szKey, szToken, 512));
    EXPECT_EQ(-1, CheckSectionKey_tpl2(("_T(s)x," + strTooLong + ")").c_str(), szSection, szKey, szToken, 512));
    EXPECT_EQ(3, CountLines(LOG_ERR, SZ_UNIT, "Char string length not enough")) << AllMessages();
    const std::string strBlanks(600, ' ');
    EXPECT_EQ(0, CheckSectionKey_tpl2(("_T(s)" + strBlanks + "," + strBlanks + "k)").c_str(), szSection, szKey,
                                      szToken, 512));
    EXPECT_STREQ("s)", szSection);
    EXPECT_STREQ("k", szKey);
    Log().Clear();
    EXPECT_EQ(-1, CheckSectionKey_tpl2(nullptr, szSection, szKey, szToken, 512));
    EXPECT_TRUE(AllMessages().empty()) << AllMessages();
}

class ParamGetTest : public TextsTest {
protected:
    const std::string m_strTable = "/tmp/param_table";
    void SetUp() override
    {
        TextsTest::SetUp();
        boxtest::WriteFile(m_strTable,
                           "[s]\n"
                           "k=\"V\"\n"
                           "self=\"again {s:self}\"\n"
                           "same=\"{s:same}\"\n"
                           "loop1=\"{s:loop2}\"\n"
                           "loop2=\"{s:loop1}\"\n"
                           "trself=\"x _T(s,trself)\"\n"
                           "big=\"" + std::string(100, 'b') + "\"\n"
                           "[t]\n"
                           "v=\"{s:k}\"\n"
                           "a=\"A\"\n"
                           "b=\"{t:a}\"\n"
                           "f=\"_T(t,a)\"\n");
    }
    std::string Expand(const std::string &strParam, int cbBuf = 4096)
    {
        merobase::SzListPtr psl = ParamList({"unused", strParam});
        std::vector<char> buf(static_cast<size_t>(cbBuf), 'X');
        ParamGet(psl.get(), 1, m_strTable.c_str(), buf.data(), cbBuf);
        return std::string(buf.data());
    }
};

TEST_F(ParamGetTest, ExpandsBothKindsAndEnds)
{
    struct Case {
        std::string strParam;
        std::string strExpected;
        int cbBuf;
    };
    const std::string strLongToken = "_T(s," + std::string(520, 'k') + ")";
    const std::vector<Case> cases = {
        {"plain text", "plain text", 4096},
        {"{s:k}", "V", 4096},
        {"{s:missing}", "missing", 4096},           // a failed lookup gives the key
        {"{nosection:k}", "k", 4096},
        {"_T( 's' , \"k\" )", "V", 4096},
        {"_T(s,missing)", "missing", 4096},
        {"{s:k} and {s:k}", "V and V", 4096},
        {"{s:k}-_T(s,k)-{s:k}", "V-V-V", 4096},
        {"{x} {s:k}", "k", 4096},                   // section "x} {s" is not found: the key stands in
        {"_T(t,v)", "{s:k}", 4096},                 // a brace token brought in by a translation stays
        // A token that a value brings back is expanded again, also one
        // expanded before.
        {"{t:a}-{t:b}", "A-A", 4096},
        {"_T(t,a) _T(t,f)", "A A", 4096},
        {"{s:same}", "{s:same}", 4096},             // the value is the token: ends
        {"{s:loop1}", "{s:loop1}", 4096},           // two entries leading to each other: ends
        {"{s:big}", "{s:big}", 64},                 // the value would not fit: ends
        {"abcdefghij", "abcdefg", 8},               // the copy is cut
        {strLongToken + " {s:k}", strLongToken + " V", 4096},  // a too-long translation token stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.strParam.substr(0, 40));
        EXPECT_EQ(c.strExpected, Expand(c.strParam, c.cbBuf));
    }
    EXPECT_EQ(1, CountLines(LOG_ERR, SZ_UNIT, "Char string length not enough")) << AllMessages();

    // Values that bring their own token back with more text would grow for
    // ever: they end, the text grown and the token still at its end.
    for (const char *szParam : {"{s:self}", "_T(s,trself)"}) {
        SCOPED_TRACE(szParam);
        const std::string strText = Expand(szParam);
        const std::string strPrefix = szParam[0] == '{' ? "again again again " : "x x x ";
        EXPECT_EQ(strPrefix, strText.substr(0, strPrefix.size()));
        EXPECT_EQ(szParam, strText.substr(strText.size() - strlen(szParam)));
        EXPECT_GT(strText.size(), 1024u);
    }
}

TEST_F(ParamGetTest, BadArgumentsGiveAnEmptyText)
{
    merobase::SzListPtr psl = ParamList({"{s:k}"});
    char szBuf[64] = "old";
    ParamGet(psl.get(), 1, m_strTable.c_str(), szBuf, sizeof(szBuf));
    EXPECT_STREQ("", szBuf);
    strcpy(szBuf, "old");
    ParamGet(nullptr, 0, m_strTable.c_str(), szBuf, sizeof(szBuf));
    EXPECT_STREQ("", szBuf);
    EXPECT_EQ(1, CountLines(LOG_ERR, SZ_UNIT, "Invaild Argument (0 <= iIndex && iIndex < pslParams->nItem)=[0]\n"))
        << AllMessages();
    EXPECT_EQ(1, CountLines(LOG_ERR, SZ_UNIT, "Invaild Argument (__null != pslParams && __null != szTable)=[0]\n"))
        << AllMessages();
}

// Texts longer than their buffers are cut between characters, never inside
// one: the message of a table, a key that is the text, a parameter and a
// value a reference brings in.
TEST_F(ParamGetTest, CutsNeverSplitACharacter)
{
    std::string strWide;  // two-byte characters, longer than any buffer
    while (strWide.size() < 6000) strWide += "\xC3\xA9";
    boxtest::WriteFile(m_strTable, "[s]\nwide=\"" + strWide + "\"\n");
    struct Case {
        const char *szWhat;
        std::string strParam;
        std::string strExpected;
    };
    const Case cases[] = {
        {"parameter cut at 4095 bytes", strWide, strWide.substr(0, 4094)},
        {"looked-up value cut at 1023 bytes", "{s:wide}", strWide.substr(0, 1022)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szWhat);
        EXPECT_EQ(c.strExpected, Expand(c.strParam));
    }
}

class ConvertLogTest : public TextsTest {
protected:
    static Json::Value Convert(const char *szSection, const char *szKey, const std::vector<std::string> &params,
                               int *piResult = nullptr)
    {
        merobase::SzListPtr psl = ParamList(params);
        Json::Value jsOut;
        const int iResult = ConvertLog(szSection, szKey, psl.get(), jsOut);
        if (piResult != nullptr) {
            *piResult = iResult;
        } else {
            EXPECT_EQ(0, iResult);
        }
        return jsOut;
    }
    static void ExpectAll(const Json::Value &jsOut, const std::string &strText)
    {
        ASSERT_TRUE(jsOut.isObject());
        EXPECT_EQ(Languages(), jsOut.getMemberNames());  // both in alphabetical order
        for (const std::string &strLanguage : Languages()) {
            EXPECT_EQ(strText, jsOut[strLanguage].asString()) << strLanguage;
        }
    }
};

TEST_F(ConvertLogTest, NullSectionMakesTheKeyTheTextInEveryLanguage)
{
    ExpectAll(Convert(nullptr, "Box {0} says {1} {0}", {"{nosuch:plain}", "hi"}), "Box plain says hi plain");
    const Json::Value jsOut = Convert(nullptr, "Disk: {0}", {"{storage:disk}"});
    EXPECT_EQ("Disk: Laufwerk", jsOut["ger"].asString());
    EXPECT_EQ("Disk: ドライブ", jsOut["jpn"].asString());
}

TEST_F(ConvertLogTest, EachLanguageHasItsOwnTextAndReferences)
{
    const Json::Value jsOut = Convert("hub", "log_share_created", {"_T('storage', \"share\")", "{common:admin}"});
    EXPECT_EQ("Shared folder Shared folder was created by Administrator.", jsOut["enu"].asString());
    EXPECT_EQ("Der freigegebene Ordner Freigegebener Ordner wurde von Administrator erstellt.",
              jsOut["ger"].asString());
    EXPECT_EQ("Administrador ha creado la carpeta compartida Carpeta compartida.", jsOut["spn"].asString());
    EXPECT_EQ("共有フォルダ 共有フォルダ が 管理者 によって作成されました。", jsOut["jpn"].asString());
    EXPECT_EQ(20u, jsOut.size());
    // The desktop's character references are resolved by the string parser.
    EXPECT_EQ("The quota of \"home\" is reached.", Convert("hub", "log_quota", {"home"})["enu"].asString());
}

TEST_F(ConvertLogTest, EnglishStandsInWithItsOwnParameterLookups)
{
    // Only the English table has the message: every language gets the English
    // text, and its parameter is looked up in the English table too.
    ExpectAll(Convert("hub", "log_enu_only", {"{common:cancel}"}),
              "Only the English table has this message: Cancel.");
    // A language whose table is missing altogether falls back as well.
    SetTable("ger", "");
    EXPECT_EQ("Test message from Cancel.", Convert("hub", "log_test", {"{common:cancel}"})["ger"].asString());
}

// A language's table that cannot be read (a folder, larger than a table is
// read, lines that are no entries) gives no text: English stands in.
TEST_F(ConvertLogTest, LanguageTableThatCannotBeReadFallsBackToEnglish)
{
    const struct {
        const char *szName;
        void (*fnPlace)(const std::string &strPath);
    } kCases[] = {
        {"a folder", [](const std::string &strPath) { ASSERT_EQ(0, mkdir(strPath.c_str(), 0755)); }},
        {"larger than a table is read",
         [](const std::string &strPath) {
             boxtest::WriteFile(strPath, "[hub]\nlog_test=\"" + std::string(17 * 1024 * 1024, 'x') + "\"\n");
         }},
        {"no entries", [](const std::string &strPath) {
             boxtest::WriteFile(strPath, std::string("[hub\nlog_test=\"unended\n\x01\xfe\x00=\"x\"\n", 31));
         }},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.szName);
        SetTable("ger", "");
        c.fnPlace(TablePath("ger"));
        const Json::Value jsOut = Convert("hub", "log_test", {"{common:cancel}"});
        EXPECT_EQ("Test message from Cancel.", jsOut["ger"].asString());
        EXPECT_EQ(20u, jsOut.size());
        boxtest::RunProgram({"/bin/rm", "-rf", TablePath("ger")});
    }
}

TEST_F(ConvertLogTest, PlaceholderWithoutItemsStays)
{
    ExpectAll(Convert(nullptr, "left {0} right", {}), "left {0} right");
    Json::Value jsOut;
    EXPECT_EQ(0, ConvertLog("hub", "log_test", nullptr, jsOut));
    EXPECT_EQ("Test message from {0}.", jsOut["enu"].asString());
}

TEST_F(ConvertLogTest, MessageInNeitherTableFailsKeepingWhatWasSet)
{
    for (const char *szLanguage : {"chs", "cht"}) {
        SetTable(szLanguage, "[only]\nhere=\"" + std::string(szLanguage) + " text\"\n");
    }
    int iResult = 0;
    const Json::Value jsOut = Convert("only", "here", {}, &iResult);
    EXPECT_EQ(-1, iResult);
    EXPECT_EQ("chs text", jsOut["chs"].asString());
    EXPECT_EQ("cht text", jsOut["cht"].asString());
    EXPECT_EQ(2u, jsOut.size());
    EXPECT_TRUE(AllMessages().empty()) << AllMessages();
}

TEST_F(ConvertLogTest, TextCutAtItsBufferEndsOnACharacter)
{
    std::string strWide;  // two-byte characters, longer than the text buffer
    while (strWide.size() < 6000) strWide += "\xC3\xA9";
    const std::string strCut = strWide.substr(0, 4094);
    for (const std::string &strLanguage : Languages()) {
        SetTable(strLanguage, "[hub]\nwide=\"" + strWide + "\"\n");
    }
    ExpectAll(Convert("hub", "wide", {}), strCut);
    ExpectAll(Convert(nullptr, strWide.c_str(), {}), strCut);
}

// Once the tables are parsed, a conversion asks the kernel nothing: the
// parse cache learns of changed tables from its watcher thread.
TEST_F(ConvertLogTest, AWarmConversionMakesNoSystemCall)
{
    merobase::SzListPtr psl = ParamList({"_T('storage', \"share\")", "{common:admin}", "{nosuch:key}"});
    auto fnConvert = [&] {
        Json::Value jsOut;
        return ConvertLog("hub", "log_share_created", psl.get(), jsOut) == 0 && jsOut.size() == 20;
    };
    EXPECT_NO_TRAPPED_SYSCALLS(boxtest::TrapRepeatedCalls(fnConvert, fnConvert, 20));
}

TEST_F(ConvertLogTest, FailuresOfTheHost)
{
    struct Case {
        const char *szCall;
        std::string strLine;  // empty: none
    };
    const std::vector<Case> cases = {
        {"MLIBCSzListAlloc", "hub_send_log:LINE(ConvertLog) pslList calloc failure\n"},
        {"MLIBCStrTok", ""},
        {"MERO::PANE::StringParser::ReplaceStringText",
         "ConvertLog failed: MERO::PANE::StringParser::ReplaceStringText failed (injected)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szCall);
        Log().Clear();
        Fault(c.szCall);
        Json::Value jsOut;
        EXPECT_EQ(-1, ConvertLog("hub", "log_test", nullptr, jsOut));
        const std::string strAll = AllMessages();
        if (c.strLine.empty()) {
            EXPECT_TRUE(strAll.empty()) << strAll;
        } else if (c.strLine.find("LINE") != std::string::npos) {
            // "%s:%d %s:%d(%s) ...": the unit and line twice.
            const std::regex line("hub_send_log:([0-9]+) hub_send_log:\\1\\(ConvertLog\\) pslList calloc failure\n");
            int nFound = 0;
            for (const boxtest::LogLine &logLine : Log().Lines()) {
                nFound += logLine.priority == LOG_ERR && std::regex_match(logLine.message, line) ? 1 : 0;
            }
            EXPECT_EQ(1, nFound) << strAll;
        } else {
            EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, c.strLine)) << strAll;
        }
    }
    Log().Clear();
    Json::Value jsOut;
    EXPECT_EQ(-1, ConvertLog("hub", nullptr, nullptr, jsOut));
    EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, "Invaild Argument (__null != szKey)=[0]\n")) << AllMessages();
}

}  // namespace
