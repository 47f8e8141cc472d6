// Reporting tests: the box's string tables as the box is laid out with them
// (the hand-written set of every language), installed afresh for each test,
// and helpers to change one language's table or build parameter lists.
#ifndef MEROHUB_TESTS_UNIT_REPORT_TEXTS_FIXTURE_H
#define MEROHUB_TESTS_UNIT_REPORT_TEXTS_FIXTURE_H

#include <string>
#include <vector>

#include "base/host_ptr.h"
#include "support/box_fixture.h"

namespace reporttest {

// The 20 language codes in the desktop's order.
std::vector<std::string> Languages();
// The path of a language's table in the box.
std::string TablePath(const std::string &strLanguage);
// A parameter list holding exactly these items.
merobase::SzListPtr ParamList(const std::vector<std::string> &items);

class TextsTest : public boxtest::BoxTest {
protected:
    void SetUp() override;
    // Replaces a language's table by strText; removes it for an empty text.
    static void SetTable(const std::string &strLanguage, const std::string &strText);
};

}  // namespace reporttest

#endif
