// A small library for the ABI guard's own test: an exported record used by
// an exported table and an exported function, built in variants that each
// make one change a release could make by mistake or on purpose.
#include <string>

#define FIXTURE_API __attribute__((visibility("default")))

struct FixtureEntry {
    int iLevel;
    std::string strName;
#ifdef ABI_FIXTURE_EXTRA_MEMBER
    int iExtra = 0;  // the layout change: a member added to an exported record
#endif
};

extern FIXTURE_API const FixtureEntry gFixtureTable[2];
const FixtureEntry gFixtureTable[2] = {{1, "one"}, {-1, ""}};

FIXTURE_API int FixtureLevel(const FixtureEntry &entry)
{
    return entry.iLevel;
}

#ifndef ABI_FIXTURE_WITHOUT_NEXT
FIXTURE_API int FixtureNext(int i)
{
    return i + 1;
}
#endif

#ifdef ABI_FIXTURE_WITH_ADDED
FIXTURE_API int FixtureAdded(int i)
{
    return i + 2;
}
#endif
