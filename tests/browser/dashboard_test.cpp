// hubsim's dashboard in a real browser: a box joins the simulator and
// reports, the page shows it, and the page's switches steer the simulator.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <merohubclient.h>

#include "base/json_preset.h"
#include "browser.h"
#include "integration/flow_support.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace {

using browsertest::Browser;
using browsertest::Page;

// Where the test leaves what a person may want to look at (the screenshot).
const std::string STR_OUTPUT_DIR = std::string(BUILD_DIR) + "/test-output";

// A log record pushed as it is, for records the library would not make
// (the German text left out when empty).
Json::Value LogRecord(const std::string &strLevel, const std::string &strEnglish, const std::string &strGerman)
{
    Json::Value js(Json::objectValue);
    js["happen_time"] = static_cast<Json::Int64>(time(nullptr));
    js["level"] = strLevel;
    js["username"] = "[box]";
    js["log"]["enu"] = strEnglish;
    if (!strGerman.empty()) {
        js["log"]["ger"] = strGerman;
    }
    return js;
}

// A JavaScript text literal of the text.
std::string Js(const std::string &str)
{
    return merobase::WriteJson(Json::Value(str), merobase::JsonWrite::kCompact);
}

// JavaScript: true when a row of the table body has a cell with exactly that text in every given column (0-based).
std::string RowWith(const std::string &strBody, const std::vector<std::pair<int, std::string>> &cells)
{
    std::string strTest;
    for (const auto &cell : cells) {
        strTest += " && r.cells[" + std::to_string(cell.first) + "] && r.cells[" + std::to_string(cell.first) +
                   "].textContent === " + Js(cell.second);
    }
    return "[...document.querySelectorAll('#" + strBody + " tr')].some(r => true" + strTest + ")";
}

class DashboardTest : public boxtest::BoxTest {
protected:
    void SetUp() override
    {
        boxtest::BoxTest::SetUp();
        m_pSim.reset(new boxtest::HubSim());
        ASSERT_TRUE(m_pSim->Running());
        m_pBrowser.reset(new Browser());
        ASSERT_TRUE(m_pBrowser->Started()) << m_pBrowser->Error() << "\n" << m_pBrowser->Output();
    }
    void TearDown() override
    {
        m_pBrowser.reset();
        m_pSim.reset();
        boxtest::BoxTest::TearDown();
    }

    std::string Url(const std::string &strQuery = "") const
    {
        return "http://127.0.0.1:" + std::to_string(m_pSim->ControlPort()) + "/" + strQuery;
    }
    // The box joins over https (its first reachable way) and may call MERO.HUB.RPC.Test ping.
    void Join()
    {
        ASSERT_EQ(flow::JoinWithCtl(*m_pSim, Json::Value()), 0);
        ASSERT_TRUE(m_pSim->RegisterApi("MERO.HUB.RPC.Test", "ping"));
    }
    static int Ping(Json::Value &jsResp)
    {
        return MEROHUBClientSendWebapi(jsResp, "MERO.HUB.RPC.Test", 1, "ping", Json::Value(Json::objectValue), false);
    }
    // Fetches the simulator's file into the box with the library's download.
    static int GetFile(const std::string &strServerPath)
    {
        Json::Value jsParams(Json::objectValue);
        jsParams["path"] = strServerPath;
        return MEROHUBClientGetFile("/tmp/dashboard" + strServerPath, "MERO.HUB.RPC.File", 1, "download", jsParams);
    }
    static bool PushLog(const Json::Value &jsRecord)
    {
        Json::Value jsResp;
        return MEROHUBClientSendWebapi(jsResp, "MERO.HUB.RPC.Log", 1, "push", jsRecord, false) == 0 &&
               jsResp["success"].asBool();
    }
    std::unique_ptr<Page> OpenPage(const std::string &strQuery = "", bool blScripts = true)
    {
        std::unique_ptr<Page> pPage(new Page(*m_pBrowser, blScripts));
        EXPECT_TRUE(pPage->Opened()) << m_pBrowser->Error();
        EXPECT_TRUE(pPage->Navigate(Url(strQuery))) << m_pBrowser->Error();
        return pPage;
    }

    std::unique_ptr<boxtest::HubSim> m_pSim;
    std::unique_ptr<Browser> m_pBrowser;
};

// The whole walk: join, log, page; a listener closed with its switch; the
// box's next request goes through the other listener and the page shows it.
TEST_F(DashboardTest, ShowsTheBoxAndFollowsAFailOverSteeredFromThePage)
{
    Join();
    // Two messages of the box's string tables, in all 20 languages.
    ASSERT_EQ(MEROHUBClientLog(LOG_ERR, "hub", "log_share_created", "Photos", "admin", nullptr), 0) << AllMessages();
    ASSERT_EQ(MEROHUBClientLog(LOG_INFO, "hub", "log_test", "box", nullptr, nullptr), 0) << AllMessages();

    auto pPage = OpenPage();
    ASSERT_TRUE(pPage->WaitFor("document.getElementById('live').className === 'live'")) << pPage->Html();
    EXPECT_TRUE(pPage->WaitFor(RowWith("boxes-body", {{0, flow::SZ_BOX_SN}, {1, "joined"}, {2, "set"}})))
        << pPage->Html();
    EXPECT_TRUE(pPage->WaitFor(RowWith("requests-body", {{1, flow::SZ_BOX_SN}, {2, "https0"},
                                                         {3, "MERO.HUB.RPC.Log"}, {4, "push"}, {5, "ok"}})))
        << pPage->Html();
    EXPECT_TRUE(pPage->WaitFor(RowWith("logs-body", {{1, flow::SZ_BOX_SN}, {2, "err"}, {3, "Shared folder Photos was created by admin."}})));
    EXPECT_EQ(pPage->Eval("document.querySelector('#logs-body tr .level').className").asString(), "level level-info")
        << "newest record first";

    // Other languages from the picker.
    pPage->Eval("(() => { const s = document.getElementById('lang'); s.value = 'jpn';"
                " s.dispatchEvent(new Event('change')); })()");
    EXPECT_TRUE(pPage->WaitFor(RowWith("logs-body", {{3, "box からのテストメッセージです。"}})));
    pPage->Eval("(() => { const s = document.getElementById('lang'); s.value = 'ger';"
                " s.dispatchEvent(new Event('change')); })()");
    EXPECT_TRUE(pPage->WaitFor(RowWith("logs-body", {{3, "Der freigegebene Ordner Photos wurde von admin erstellt."}}))) << pPage->Html();
    EXPECT_TRUE(pPage->WaitFor(RowWith("logs-body", {{3, "Testnachricht von box."}})));
    EXPECT_TRUE(pPage->WaitFor("location.search === '?lang=ger'"));
    EXPECT_TRUE(pPage->WaitFor(RowWith("logs-body", {{4, "[box]"}}))) << "the box's host name";

    // Close the box's listener with its switch.
    ASSERT_TRUE(pPage->WaitFor("document.querySelector('button[data-close=\"https0\"]')"));
    pPage->Eval("document.querySelector('button[data-close=\"https0\"]').click()");
    ASSERT_TRUE(pPage->WaitFor(RowWith("listeners-body", {{0, "https0"}, {3, "closed"}}))) << pPage->Html();
    Json::Value jsListeners = m_pSim->Control("GET", "/listeners")["listeners"];
    EXPECT_FALSE(jsListeners[1]["open"].asBool()) << jsListeners;

    Json::Value jsResp;
    ASSERT_EQ(Ping(jsResp), 0) << AllMessages();
    EXPECT_TRUE(jsResp["success"].asBool());
    EXPECT_TRUE(pPage->WaitFor(RowWith("requests-body", {{1, flow::SZ_BOX_SN}, {2, "http0"},
                                                         {3, "MERO.HUB.RPC.Test"}, {4, "ping"}, {5, "ok"},
                                                         {6, "sealed"}})))
        << pPage->Html();

    // A file fetched, then fetched again unchanged.
    ASSERT_TRUE(m_pSim->AddFile("/box.json", "{\"a\":1}"));
    ASSERT_EQ(GetFile("/box.json"), 0) << AllMessages();
    ASSERT_EQ(GetFile("/box.json"), 0) << AllMessages();
    EXPECT_TRUE(pPage->WaitFor(RowWith("requests-body", {{3, "MERO.HUB.RPC.File"}, {5, "not modified"}})));

    // One line a box: its facts folded, out on demand.
    ASSERT_TRUE(pPage->WaitFor("document.querySelector('#boxes-body details')"));
    EXPECT_LT(pPage->Eval("document.querySelector('#boxes-body tr').getBoundingClientRect().height").asDouble(), 40.0);
    EXPECT_TRUE(pPage->Eval("document.querySelector('#boxes-body details summary').textContent === '8 facts'"
                            " && !document.querySelector('#boxes-body details').open").asBool())
        << pPage->Html();
    pPage->Eval("document.querySelector('#boxes-body details summary').click()");
    EXPECT_GT(pPage->Eval("document.querySelector('#boxes-body ul.facts').getBoundingClientRect().height").asDouble(),
              40.0);
    pPage->Eval("document.querySelector('#boxes-body details summary').click()");

    // The first screen holds the boxes, the requests, the listeners and the
    // switches; no placeholder is cut, no button wrapped.
    for (const char *szSection : {"boxes", "requests", "listeners", "switches"}) {
        EXPECT_LE(pPage->Eval(std::string("document.getElementById('") + szSection +
                              "').getBoundingClientRect().bottom").asDouble(),
                  static_cast<double>(browsertest::I_SCREEN_HEIGHT))
            << szSection;
    }
    EXPECT_EQ(pPage->Eval("[...document.querySelectorAll('input[placeholder]')].filter(i => {"
                          " const s = getComputedStyle(i); const c = document.createElement('canvas').getContext('2d');"
                          " c.font = s.font; const room = i.clientWidth - parseFloat(s.paddingLeft) -"
                          " parseFloat(s.paddingRight);"
                          " return c.measureText(i.placeholder).width > room; }).map(i => i.name).join(',')")
                  .asString(),
              "");
    EXPECT_EQ(pPage->Eval("[...document.querySelectorAll('button')].filter(b => b.offsetParent &&"
                          " (b.scrollWidth > b.clientWidth || b.getClientRects().length !== 1 ||"
                          " b.getBoundingClientRect().height > 2 * parseFloat(getComputedStyle(b).fontSize)))"
                          ".map(b => b.textContent).join(',')")
                  .asString(),
              "");
    EXPECT_TRUE(pPage->Eval("(() => { const b = document.querySelectorAll('#fault-form button');"
                            " return b.length === 2 && b[0].getBoundingClientRect().top ==="
                            " b[1].getBoundingClientRect().top; })()")
                    .asBool())
        << "add fault and clear faults on one line";

    ASSERT_EQ(mkdir(STR_OUTPUT_DIR.c_str(), 0755) == 0 || errno == EEXIST, true) << STR_OUTPUT_DIR;
    EXPECT_TRUE(pPage->Screenshot(STR_OUTPUT_DIR + "/dashboard.png")) << m_pBrowser->Error();
    printf("screenshot: %s/dashboard.png\n", STR_OUTPUT_DIR.c_str());

    // And open again with the same switch.
    pPage->Eval("document.querySelector('button[data-open=\"https0\"]').click()");
    EXPECT_TRUE(pPage->WaitFor(RowWith("listeners-body", {{0, "https0"}, {3, "open"}})));
}

// A request's result is drawn by its outcome: an answer (HTTP 200, a WebAPI
// answer without error) and a "not modified" (HTTP 304) never in the error
// colour, a failure always; and when hubsim stops answering, the listeners'
// states it last showed turn grey.
TEST_F(DashboardTest, ResultsAreColouredByOutcomeAndStaleStatesGrey)
{
    Join();
    ASSERT_TRUE(m_pSim->AddFile("/box.json", "{\"a\":1}"));
    ASSERT_EQ(GetFile("/box.json"), 0);
    ASSERT_EQ(GetFile("/box.json"), 0);
    ASSERT_NE(GetFile("/nothing.json"), 0);
    for (bool blScripts : {true, false}) {
        SCOPED_TRACE(blScripts ? "with JavaScript" : "without JavaScript");
        auto pPage = OpenPage("?api=MERO.HUB.RPC.File", blScripts);
        if (blScripts) {
            ASSERT_TRUE(pPage->WaitFor("document.getElementById('live').className === 'live'"));
        }
        // The result cell of the rows, newest first: no such file, not modified, ok.
        const Json::Value jsCells = pPage->Eval(
            "JSON.stringify([...document.querySelectorAll('#requests-body tr')].map(r => [r.cells[5].textContent,"
            " getComputedStyle(r.cells[5]).color]))");
        Json::Value jsRows;
        ASSERT_TRUE(merobase::ParseJson(jsCells.asString(), jsRows, merobase::JsonRead::kStrict)) << jsCells;
        ASSERT_EQ(jsRows.size(), 3u) << jsRows;
        const std::string strBad = "rgb(179, 38, 30)";  // the error colour
        EXPECT_EQ(jsRows[0][0].asString(), "error 404");
        EXPECT_EQ(jsRows[0][1].asString(), strBad);
        EXPECT_EQ(jsRows[1][0].asString(), "not modified");
        EXPECT_NE(jsRows[1][1].asString(), strBad);
        EXPECT_EQ(jsRows[2][0].asString(), "ok");
        EXPECT_EQ(jsRows[2][1].asString(), "rgb(31, 122, 58)");
    }

    auto pPage = OpenPage();
    ASSERT_TRUE(pPage->WaitFor("document.getElementById('live').className === 'live'"));
    ASSERT_TRUE(pPage->WaitFor(RowWith("listeners-body", {{0, "https0"}, {3, "open"}})));
    const std::string strState = "getComputedStyle(document.querySelector('#listeners-body .state')).color";
    EXPECT_EQ(pPage->Eval(strState).asString(), "rgb(31, 122, 58)");
    m_pSim.reset();  // hubsim stops
    ASSERT_TRUE(pPage->WaitFor("document.getElementById('live').className === 'down'")) << pPage->Html();
    EXPECT_EQ(pPage->Eval(strState).asString(), "rgb(107, 119, 133)") << "the muted grey";
}

// The request table's filters: by box, by API, both; newest first.
TEST_F(DashboardTest, RequestsFilterByBoxAndApi)
{
    Join();
    ASSERT_TRUE(m_pSim->AddBox("OTHERBOX1", "other-token"));
    Json::Value jsResp;
    ASSERT_EQ(Ping(jsResp), 0);
    ASSERT_TRUE(PushLog(LogRecord("warning", "Fan slow.", "Lüfter langsam.")));

    struct Case {
        const char *szQuery;       // the page's address
        const char *szBox;         // what the filter's fields then hold
        const char *szApi;
        std::vector<std::string> apis;  // the API column, top to bottom
    };
    const Case cases[] = {
        {"?api=MERO.HUB.RPC.Log", "", "MERO.HUB.RPC.Log", {"MERO.HUB.RPC.Log"}},
        {"?box=OTHERBOX1", "OTHERBOX1", "", {}},
        {"?box=2150PDN123456&api=MERO.HUB.RPC.Test", "2150PDN123456", "MERO.HUB.RPC.Test", {"MERO.HUB.RPC.Test"}},
        {"?box=2150PDN123456", "2150PDN123456", "", {"MERO.HUB.RPC.Log", "MERO.HUB.RPC.Test", "MERO.HUB.RPC"}},
    };
    for (bool blScripts : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.szQuery) + (blScripts ? " with JavaScript" : " without JavaScript"));
            auto pPage = OpenPage(c.szQuery, blScripts);
            if (blScripts) {
                ASSERT_TRUE(pPage->WaitFor("document.getElementById('live').className === 'live'"));
            }
            // The join's connection tests (MERO.API.Info) come without a box; only the box's own calls here.
            std::string strRows = pPage->Html();
            size_t iBody = strRows.find("id=\"requests-body\"");
            ASSERT_NE(iBody, std::string::npos);
            strRows = strRows.substr(iBody, strRows.find("</tbody>", iBody) - iBody);
            std::vector<std::string> apis;
            for (size_t i = strRows.find("<tr"); i != std::string::npos; i = strRows.find("<tr", i + 1)) {
                if (strRows.compare(i, 17, "<tr class=\"empty\"") == 0) {
                    continue;
                }
                size_t iCell = i;
                for (int n = 0; n < 4; ++n) {
                    iCell = strRows.find("<td", iCell + 1);
                }
                size_t iText = strRows.find('>', iCell) + 1;
                apis.push_back(strRows.substr(iText, strRows.find("</td>", iText) - iText));
            }
            if (std::string(c.szBox).empty()) {
                // No box filter: drop the box-less connection tests.
                apis.erase(std::remove(apis.begin(), apis.end(), "MERO.API.Info"), apis.end());
            }
            EXPECT_EQ(apis, c.apis) << strRows;
            if (blScripts) {
                EXPECT_EQ(pPage->Eval("document.getElementById('filter-box').value").asString(), c.szBox);
                EXPECT_EQ(pPage->Eval("document.getElementById('filter-api').value").asString(), c.szApi);
            }
        }
    }
}

// Without JavaScript the page is the whole read-only view: the same facts,
// no switch to be seen, and it reloads itself.
TEST_F(DashboardTest, WithoutJavaScriptReadOnlyView)
{
    Join();
    ASSERT_TRUE(PushLog(LogRecord("crit", "Disk 2 failed.", "Festplatte 2 defekt.")));
    ASSERT_TRUE(PushLog(LogRecord("notice", "Only English.", "")));
    ASSERT_TRUE(m_pSim->CloseListener("http0"));

    auto pPage = OpenPage("?lang=ger", false);
    const std::string strHtml = pPage->Html();
    EXPECT_NE(strHtml.find("<html lang=\"en\" class=\"nojs\">"), std::string::npos) << "no script ran";
    for (const std::string &strPart :
         {std::string("<td class=\"sn\">") + flow::SZ_BOX_SN + "</td><td class=\"state joined\">joined</td>"
                                                               "<td class=\"token\">set</td>",
          std::string("<td>https0</td><td>MERO.HUB.RPC</td><td>join</td><td class=\"result ok\">ok</td>"),
          std::string("<span class=\"level level-crit\">crit</span></td><td class=\"text\">Festplatte 2 defekt.</td>"),
          std::string("<td>http0</td><td>http</td>"), std::string("<td class=\"state closed\">closed</td>"),
          std::string("<option value=\"ger\" selected=\"\">"),
          std::string("<td class=\"text none\">no text in ger</td>"),
          std::string("<noscript><meta http-equiv=\"refresh\" content=\"5\"></noscript>")}) {
        EXPECT_NE(strHtml.find(strPart), std::string::npos) << strPart << "\n" << strHtml;
    }
    for (const char *szSwitch : {"data-close=", "data-open=", "data-forget="}) {
        EXPECT_EQ(strHtml.find(szSwitch), std::string::npos) << szSwitch << ": switches come only with JavaScript";
    }

    // The switches' section is there but hidden; the filter's own button shows.
    auto pLook = OpenPage("", true);
    pLook->Eval("document.documentElement.className = 'nojs'");
    EXPECT_EQ(pLook->Eval("getComputedStyle(document.getElementById('switches')).display").asString(), "none");
    EXPECT_NE(pLook->Eval("getComputedStyle(document.querySelector('#filter button')).display").asString(), "none");
}

// What boxes send is shown as text, never as markup, and no access token reaches the page.
TEST_F(DashboardTest, BoxTextsStayTextAndTokensStayOut)
{
    Join();
    const std::string strMarkup = "<img src=x onerror=\"document.title='owned'\"><b>bold</b>";
    ASSERT_TRUE(PushLog(LogRecord("err\"><script>document.title='owned'</script>", strMarkup, strMarkup)));
    Json::Value jsBoxes = m_pSim->Boxes();
    const std::string strToken = jsBoxes[flow::SZ_BOX_SN]["token"].asString();
    ASSERT_FALSE(strToken.empty());

    for (bool blScripts : {true, false}) {
        SCOPED_TRACE(blScripts ? "with JavaScript" : "without JavaScript");
        auto pPage = OpenPage("", blScripts);
        if (blScripts) {
            ASSERT_TRUE(pPage->WaitFor(RowWith("logs-body", {{3, strMarkup}}))) << pPage->Html();
            EXPECT_EQ(pPage->Eval("document.querySelectorAll('#logs-body img, #logs-body b, #logs-body script')"
                                  ".length").asInt(), 0);
            EXPECT_NE(pPage->Eval("document.title").asString(), "owned");
        }
        const std::string strHtml = pPage->Html();
        EXPECT_EQ(strHtml.find("<img"), std::string::npos) << strHtml;
        EXPECT_NE(strHtml.find("&lt;img src=x"), std::string::npos) << strHtml;
        EXPECT_EQ(strHtml.find(strToken), std::string::npos) << "the access token is on the page";
    }
}

// Every switch of the page is a control call and does what the call does.
TEST_F(DashboardTest, SwitchesSteerTheSimulator)
{
    Join();
    auto pPage = OpenPage();
    ASSERT_TRUE(pPage->WaitFor("document.getElementById('live').className === 'live'"));
    auto submit = [&](const std::string &strForm, const std::string &strFill) {
        pPage->Eval("(() => { const f = document.getElementById('" + strForm + "').elements; " + strFill +
                    "; document.getElementById('" + strForm + "').requestSubmit(); })()");
    };

    // A forced error code for one API: the box's call gets it, the page lists the fault and the failure.
    submit("fault-form", "f.api.value = 'MERO.HUB.RPC.Test'; f.kind.value = 'error'; f.code.value = '117'; "
                         "f.count.value = '1'");
    ASSERT_TRUE(pPage->WaitFor(RowWith("faults-body", {{0, "MERO.HUB.RPC.Test"}, {2, "error"},
                                                       {3, "{\"code\":117}"}, {4, "1"}})))
        << pPage->Html();
    Json::Value jsResp;
    ASSERT_EQ(Ping(jsResp), 0);
    EXPECT_EQ(jsResp["error"]["code"].asInt(), 117);
    EXPECT_TRUE(pPage->WaitFor(RowWith("requests-body", {{3, "MERO.HUB.RPC.Test"}, {5, "error 117"}, {7, "error"}})));
    EXPECT_TRUE(pPage->WaitFor("document.querySelector('#faults-body tr.empty')")) << "the fault was used up";

    // Delay, cut and garbage go in as faults of their kind; "clear faults" removes them.
    for (const char *szKind : {"delay", "cut", "garbage"}) {
        submit("fault-form", std::string("f.api.value = 'MERO.HUB.RPC.Nothing'; f.method.value = 'x'; "
                                         "f.count.value = ''; f.ms.value = '1500'; f.kind.value = '") +
                                 szKind + "'");
        EXPECT_TRUE(pPage->WaitFor(RowWith("faults-body", {{0, "MERO.HUB.RPC.Nothing"}, {1, "x"}, {2, szKind},
                                                           {4, "every time"}})))
            << szKind;
    }
    Json::Value jsFaults = m_pSim->Control("GET", "/faults")["faults"];
    ASSERT_EQ(jsFaults.size(), 3u) << jsFaults;
    EXPECT_EQ(jsFaults[0]["ms"].asInt(), 1500);
    pPage->Eval("document.getElementById('clear-faults').click()");
    EXPECT_TRUE(pPage->WaitFor("document.querySelector('#faults-body tr.empty')"));
    EXPECT_EQ(m_pSim->Control("GET", "/faults")["faults"].size(), 0u);

    // A join token, named or random.
    submit("token-form", "f.token.value = 'from-the-page'");
    EXPECT_TRUE(pPage->WaitFor("document.getElementById('token-made').textContent === 'from-the-page'"));
    submit("token-form", "f.token.value = ''");
    EXPECT_TRUE(pPage->WaitFor("/^[0-9a-f]{32}$/.test(document.getElementById('token-made').textContent)"));
    Json::Value jsTokens = m_pSim->Control("GET", "/join-tokens")["tokens"];
    EXPECT_EQ(jsTokens.size(), 2u) << jsTokens;

    // Forget the box: the page shows it forgotten.
    pPage->Eval(std::string("document.querySelector('button[data-forget=\"") + flow::SZ_BOX_SN + "\"]').click()");
    EXPECT_TRUE(pPage->WaitFor(RowWith("boxes-body", {{0, flow::SZ_BOX_SN}, {1, "forgotten"}})));
    EXPECT_FALSE(m_pSim->Boxes()[flow::SZ_BOX_SN]["known"].asBool());

    // A switch the simulator refuses says why.
    submit("fault-form", "f.api.value = '*'; f.kind.value = 'delay'; f.ms.value = '700000'");
    EXPECT_TRUE(pPage->WaitFor("document.getElementById('message').className === 'bad'")) << pPage->Html();
}

}  // namespace
