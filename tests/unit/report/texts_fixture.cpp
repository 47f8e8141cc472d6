/*
 * Gives each test a fresh set of string tables, one per language, and lets it swap a single one
 * later. Setup walks the language list and passes each source table to the same replace routine
 * the tests call. That routine ends by telling the host that its files changed.
 */
#include "texts_fixture.h"

#include <stdio.h>
#include <unistd.h>

#include "base/box_names.h"
#include "host/mlibc.h"
#include "merohost_fault.h"

namespace reporttest {

std::vector<std::string> Languages()
{
    std::vector<std::string> languages;
    std::string strAll = SZ_WEBMAN_LANGUAGES;
    size_t iStart = 0;
    // The bound includes the size so that the piece after the last comma is taken: "aa,bb" gives 0
    // to 2, then 3 to 5, and iStart 6 ends the loop. An empty list gives one empty string.
    while (iStart <= strAll.size()) {
        size_t iComma = strAll.find(',', iStart);
        if (iComma == std::string::npos) iComma = strAll.size();
        languages.push_back(strAll.substr(iStart, iComma - iStart));
        iStart = iComma + 1;
    }
    return languages;
}

std::string TablePath(const std::string &strLanguage)
{
    return std::string(SZ_WEBMAN_TEXTS_DIR) + "/" + strLanguage + "/strings";
}

merobase::SzListPtr ParamList(const std::vector<std::string> &items)
{
    MLIBSZLIST *psl = MLIBCSzListAlloc(1024);
    for (const std::string &strItem : items) {
        // The push takes the list's address and may change psl, so the owning pointer is made only
        // after the last push.
        EXPECT_EQ(0, MLIBCSzListPush(&psl, strItem.c_str()));
    }
    return merobase::SzListPtr(psl);
}

void TextsTest::SetUp()
{
    boxtest::BoxTest::SetUp();
    for (const std::string &strLanguage : Languages()) {
        SetTable(strLanguage, boxtest::ReadFile(std::string(SOURCE_DIR) + "/platform/texts/" + strLanguage + "/strings"));
    }
}

void TextsTest::SetTable(const std::string &strLanguage, const std::string &strText)
{
    const std::string strPath = TablePath(strLanguage);
    if (strText.empty()) {
        // The result is ignored, so removing a table that is not there is fine.
        unlink(strPath.c_str());
    } else {
        // Replaced whole, as the desktop's update does.
        const std::string strTemp = strPath + ".new";
        boxtest::WriteFile(strTemp, strText);
        ASSERT_EQ(0, rename(strTemp.c_str(), strPath.c_str()));
    }
    MHostSectionFilesChanged();  // the next conversion reads the new table
}

}  // namespace reporttest
