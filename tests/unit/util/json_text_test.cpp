// The shared JSON helpers: answers with comments parse, and files are
// replaced whole even when several threads write the same file at once.
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "support/box_fixture.h"
#include "util/json_text.h"

namespace {

class JsonTextTest : public boxtest::BoxTest {};

TEST_F(JsonTextTest, ParsesAnswersWithCommentsAndKeepsTheValueOnFailure)
{
    // Starts with a value that is not null, so a failed parse that cleared its output would be
    // noticed.
    Json::Value jsValue("kept");
    EXPECT_FALSE(hubjson::FromString("{\"success\": tru", jsValue));
    EXPECT_EQ("kept", jsValue.asString());
    EXPECT_FALSE(hubjson::FromString("", jsValue));
    ASSERT_TRUE(hubjson::FromString("/* answer */ {\"success\": true} // done", jsValue));
    EXPECT_TRUE(jsValue["success"].asBool());
    // The input names "b" first and the expected text "a": object keys come out sorted, without
    // spaces.
    EXPECT_EQ("{\"a\":1,\"b\":\"x\"}", hubjson::ToString(hubjson::FromString("{\"b\":\"x\",\"a\":1}", jsValue)
                                                             ? jsValue
                                                             : Json::Value()));
}

TEST_F(JsonTextTest, ConcurrentWritersLeaveOneWholeFileAndNoTemporaryFile)
{
    const std::string strPath = "/usr/mero/etc/hubserverconnection.json";
    std::vector<std::thread> writers;
    // All lists have the same length and differ only in the host, so a file mixed from two writers
    // shows up as differing hosts. Eight writers with 20 rounds each replace the file 160 times.
    for (int iWriter = 0; iWriter < 8; ++iWriter) {
        writers.emplace_back([iWriter, &strPath] {
            Json::Value jsList(Json::arrayValue);
            for (int i = 0; i < 200; ++i) {
                Json::Value jsCandidate;
                jsCandidate["host"] = "writer" + std::to_string(iWriter);
                jsCandidate["http_port"] = i;
                jsList.append(jsCandidate);
            }
            for (int iRound = 0; iRound < 20; ++iRound) {
                EXPECT_TRUE(hubjson::ToFile(jsList, strPath));
            }
        });
    }
    // The threads hold strPath by reference and must all have ended before the file is checked.
    for (std::thread &writer : writers) {
        writer.join();
    }

    Json::Value jsRead;
    ASSERT_TRUE(hubjson::FromFile(strPath, jsRead));
    ASSERT_EQ(200u, jsRead.size());
    // Which writer comes last is left to chance, so the first entry sets the name that the other
    // entries must share.
    const std::string strHost = jsRead[0]["host"].asString();
    for (const Json::Value &jsCandidate : jsRead) {
        EXPECT_EQ(strHost, jsCandidate["host"].asString()) << "texts of two writers mixed";
    }
    struct stat st;
    ASSERT_EQ(0, stat(strPath.c_str(), &st));
    // The mask removes the file type and leaves the permission bits.
    EXPECT_EQ(0644u, st.st_mode & 07777);

    DIR *pDir = opendir("/usr/mero/etc");
    ASSERT_NE(nullptr, pDir);
    while (dirent *pEntry = readdir(pDir)) {
        EXPECT_EQ(std::string::npos, std::string(pEntry->d_name).find(".tmp")) << pEntry->d_name;
    }
    closedir(pDir);
}

TEST_F(JsonTextTest, WriteIntoAMissingFolderFailsAndLoadOfAMissingFileFails)
{
    // The folder "none" does not exist, and ToFile is expected to report failure instead of
    // creating it.
    EXPECT_FALSE(hubjson::ToFile(Json::Value(Json::arrayValue), "/usr/mero/etc/none/settings.json"));
    Json::Value jsValue;
    EXPECT_FALSE(hubjson::FromFile("/usr/mero/etc/none.json", jsValue));
}

}  // namespace
