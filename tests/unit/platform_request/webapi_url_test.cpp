// A URL the request class builds is taken apart as it was built: the parts
// kept with it (used instead of parsing it again) are those the parser gives.
#include <gtest/gtest.h>

#include "webapi_url.h"

namespace {

TEST(WebAPIURLTest, BuiltPartsAreThoseTheParserGives)
{
    struct Case {
        const char *szProtocol;
        const char *szHost;
        long long llPort;
        const char *szAPI;
        const char *szMethod;
    } cases[] = {
        {"https", "hub.example.com", 443, "MERO.HUB.RPC", "join"},
        {"http", "127.0.0.1", 5000, "MERO.API.Info", "query"},
        {"https", "::1", 65535, "MERO.HUB.RPC.Log", "push"},
        {"https", "[fe80::1]", 1, "A&B=C D", "m?x#y/z%"},
        {"http", "box_01.lan", 8080, "Ünïcode.API", "get"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.szHost) + " " + c.szAPI);
        std::string strURL;
        merohost::WebAPIURL built;
        ASSERT_TRUE(merohost::BuildWebAPIURL(c.szProtocol, c.szHost, c.llPort, c.szAPI, 7, c.szMethod, strURL, &built));
        merohost::WebAPIURL parsed;
        ASSERT_TRUE(merohost::ParseWebAPIURL(strURL, parsed)) << strURL;
        EXPECT_EQ(parsed.strScheme, built.strScheme);
        EXPECT_EQ(parsed.strHost, built.strHost);
        EXPECT_EQ(parsed.iPort, built.iPort);
        EXPECT_EQ(parsed.strPath, built.strPath);
        EXPECT_EQ(parsed.query, built.query);
        EXPECT_EQ(parsed.Origin(), built.Origin());
        EXPECT_EQ(parsed.Base(), built.Base());
        EXPECT_EQ(strURL, built.Base() + "?" + built.strQueryForm);
    }
}

}  // namespace
