// The box's trusted sealing key: the format of its file, and which key a
// secret may be sealed to over plain http (the HUB server's key, whatever
// the host; the first one seen only where the settings allow it).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/atomic_write.h"
#include "base/box_names.h"
#include "merohost_fault.h"
#include "host/mero_seal_key.h"
#include "seal_key_pins.h"
#include "server_seal_key.h"
#include "state_lock.h"
#include "support/box_fixture.h"
#include "support/syscall_trap.h"
#include "wire/wire.h"

namespace {

using merohost::SealKeySource;
using merohost::SealKeyVerdict;

const std::string STR_KEY_A(32, 'A');
const std::string STR_KEY_B(32, 'B');

class SealKeyTrustTest : public boxtest::BoxTest {};

TEST(SealKeyPinsFormatTest, ParsesTheFileAndWritesItBack)
{
    const std::string strA = merowire::Base64Encode(STR_KEY_A);
    struct Row {
        std::string strText;
        bool blOk;
        bool blHasKey;
        SealKeySource source;
    } rows[] = {
        {"{}", true, false, SealKeySource::kHttps},
        {R"({"127.0.0.1":")" + strA + R"("})", true, false, SealKeySource::kHttps},  // a host entry is no server key
        {R"({"server":{"key":")" + strA + R"(","source":"https"}})", true, true, SealKeySource::kHttps},
        {R"({"server":{"key":")" + strA + R"(","source":"pinned"}})", true, true, SealKeySource::kPinned},
        {R"({"server":{"key":")" + strA + R"(","source":"first use"}})", true, true, SealKeySource::kFirstUse},
        {R"({"server":{"key":")" + strA + R"(","source":"someone"}})", false, false, SealKeySource::kHttps},
        {R"({"server":{"key":")" + strA + R"("}})", false, false, SealKeySource::kHttps},
        {R"({"server":{"key":"QUJD","source":"https"}})", false, false, SealKeySource::kHttps},  // 3 bytes
        {R"({"server":{"key":7,"source":"https"}})", false, false, SealKeySource::kHttps},
        {R"({"server":")" + strA + R"("})", false, false, SealKeySource::kHttps},
        {"[]", false, false, SealKeySource::kHttps},
        {"", false, false, SealKeySource::kHttps},
        {"{} {}", false, false, SealKeySource::kHttps},
        {std::string(100000, '[') + std::string(100000, ']'), false, false, SealKeySource::kHttps},
    };
    for (const Row &row : rows) {
        const std::string strShown = row.strText.substr(0, 80);
        merohost::SealKeyPins pins;
        std::string strWhy;
        EXPECT_EQ(row.blOk, merohost::ParseSealKeyPins(row.strText, pins, strWhy)) << strShown;
        EXPECT_EQ(row.blOk, strWhy.empty()) << strShown << ": " << strWhy;
        EXPECT_EQ(row.blHasKey, pins.blHasKey) << strShown;
        if (!row.blHasKey) continue;
        EXPECT_EQ(STR_KEY_A, pins.strKey);
        EXPECT_EQ(row.source, pins.source);
        merohost::SealKeyPins again;
        ASSERT_TRUE(merohost::ParseSealKeyPins(merohost::FormatSealKeyPins(pins), again, strWhy));
        EXPECT_EQ(pins.strKey, again.strKey);
        EXPECT_EQ(pins.source, again.source);
    }
}

// What a key published over plain http meets, by what the box holds.
TEST_F(SealKeyTrustTest, OnlyTheServersKeyIsTrustedOverHttp)
{
    struct Row {
        const char *szName;
        const std::string *pHeld;  // null: none
        bool blFirstUse;
        bool blTake;
        SealKeyVerdict verdict;
        const char *szHeldAfter;  // source held afterwards ("" none)
    } rows[] = {
        {"the held key", &STR_KEY_A, false, true, SealKeyVerdict::kTrusted, "pinned"},
        {"another key", &STR_KEY_B, true, true, SealKeyVerdict::kDiffers, "pinned"},
        {"nothing held", nullptr, false, true, SealKeyVerdict::kUntrusted, ""},
        {"nothing held, first use", nullptr, true, true, SealKeyVerdict::kLearnt, "first use"},
        {"nothing held, first use, only asked", nullptr, true, false, SealKeyVerdict::kLearnt, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        std::string strWhy;
        ASSERT_TRUE(MERO::SealKey::Forget(strWhy)) << strWhy;
        if (row.pHeld) {
            ASSERT_TRUE(MERO::SealKey::Pin(merowire::Base64Encode(*row.pHeld), strWhy)) << strWhy;
        }
        strWhy.clear();
        EXPECT_EQ(row.verdict, merohost::CheckHttpSealKey(STR_KEY_A, row.blFirstUse, row.blTake, strWhy));
        std::string strKey, strSource, strGetWhy;
        EXPECT_EQ(*row.szHeldAfter != '\0', MERO::SealKey::Get(strKey, strSource, strGetWhy)) << strGetWhy;
        EXPECT_EQ(row.szHeldAfter, strSource);
        EXPECT_EQ(row.verdict == SealKeyVerdict::kTrusted || row.verdict == SealKeyVerdict::kLearnt,
                  strWhy.empty())
            << strWhy;
        EXPECT_EQ(row.verdict == SealKeyVerdict::kTrusted || (row.verdict == SealKeyVerdict::kLearnt && row.blTake),
                  merohost::IsHeldSealKey(STR_KEY_A));
    }
}

// Over verified https the server's key replaces whatever was held (a
// server rotates its key so); the administrator's calls refuse what is no
// key; a file that cannot be used refuses every key.
TEST_F(SealKeyTrustTest, HttpsReplacesTheKeyAndAnUnusableFileRefusesAll)
{
    std::string strWhy;
    ASSERT_TRUE(MERO::SealKey::Pin(merowire::Base64Encode(STR_KEY_A), strWhy)) << strWhy;
    ASSERT_TRUE(merohost::TakeHttpsSealKey(STR_KEY_B, strWhy)) << strWhy;
    std::string strKey, strSource;
    ASSERT_TRUE(MERO::SealKey::Get(strKey, strSource, strWhy));
    EXPECT_EQ(merowire::Base64Encode(STR_KEY_B), strKey);
    EXPECT_EQ("https", strSource);
    EXPECT_EQ(SealKeyVerdict::kDiffers, merohost::CheckHttpSealKey(STR_KEY_A, true, true, strWhy));
    EXPECT_EQ("the server's sealing key is not the one this box holds for its HUB server (https)", strWhy);

    for (const char *szBad : {"", "QUJD", "not base64!"}) {
        EXPECT_FALSE(MERO::SealKey::Pin(szBad, strWhy)) << szBad;
        EXPECT_EQ("a sealing key is base64 of 32 bytes", strWhy);
    }

    boxtest::WriteFile(MHOST_SEAL_KEYS, "{\"server\":");
    strWhy.clear();
    EXPECT_EQ(SealKeyVerdict::kUnusable, merohost::CheckHttpSealKey(STR_KEY_B, true, true, strWhy));
    EXPECT_EQ(std::string("the box's trusted sealing key [") + MHOST_SEAL_KEYS "] cannot be read: not a JSON object",
              strWhy);
    EXPECT_FALSE(merohost::IsHeldSealKey(STR_KEY_B));
    EXPECT_FALSE(MERO::SealKey::Get(strKey, strSource, strWhy));
    EXPECT_FALSE(strWhy.empty());
    EXPECT_EQ("{\"server\":", boxtest::ReadFile(MHOST_SEAL_KEYS)) << "a file that cannot be read is kept";

    // A read the platform refuses says why.
    ASSERT_EQ(0, unlink(MHOST_SEAL_KEYS));
    ASSERT_EQ(0, mkdir(MHOST_SEAL_KEYS, 0755));
    strWhy.clear();
    EXPECT_EQ(SealKeyVerdict::kUnusable, merohost::CheckHttpSealKey(STR_KEY_B, true, true, strWhy));
    EXPECT_EQ(std::string("the box's trusted sealing key [") + MHOST_SEAL_KEYS
                  "] cannot be read: a link or not a regular file",
              strWhy);
    ASSERT_EQ(0, rmdir(MHOST_SEAL_KEYS));
}

// A failure of the administrator's calls changes nothing the box holds.
TEST_F(SealKeyTrustTest, InjectedFaultsOfTheCallsLeaveTheFileAsItIs)
{
    std::string strWhy;
    ASSERT_TRUE(MERO::SealKey::Pin(merowire::Base64Encode(STR_KEY_A), strWhy)) << strWhy;
    const std::string strBefore = boxtest::ReadFile(MHOST_SEAL_KEYS);
    struct Row {
        const char *szCall;
        std::function<bool(std::string &strWhy)> fnCall;
    } rows[] = {
        {"MERO::SealKey::Pin",
         [](std::string &s) { return MERO::SealKey::Pin(merowire::Base64Encode(STR_KEY_B), s); }},
        {"MERO::SealKey::Get",
         [](std::string &s) {
             std::string strKey, strSource;
             return MERO::SealKey::Get(strKey, strSource, s);
         }},
        {"MERO::SealKey::Forget", [](std::string &s) { return MERO::SealKey::Forget(s); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szCall);
        Fault(row.szCall);
        strWhy.clear();
        EXPECT_FALSE(row.fnCall(strWhy));
        EXPECT_EQ("the platform failed (injected fault)", strWhy);
        EXPECT_EQ(strBefore, boxtest::ReadFile(MHOST_SEAL_KEYS));
        EXPECT_TRUE(merohost::IsHeldSealKey(STR_KEY_A));
    }
}

// Readers of the file take its lock shared: they go on while another reader
// holds it, where a change waits for it.
TEST_F(SealKeyTrustTest, ReadersShareTheFilesLock)
{
    std::string strWhy;
    ASSERT_TRUE(MERO::SealKey::Pin(merowire::Base64Encode(STR_KEY_A), strWhy)) << strWhy;
    boxtest::WriteFile(MHOST_LOCK_CONF, "max_wait_seconds=\"0.3\"\n");
    {
        merohost::StateLock reader(MHOST_DIR, MHOST_SEAL_KEYS_LOCK, false);
        ASSERT_TRUE(reader.Ok());
        EXPECT_TRUE(merohost::IsHeldSealKey(STR_KEY_A)) << "read again after the pin";
        std::string strKey, strSource;
        EXPECT_TRUE(MERO::SealKey::Get(strKey, strSource, strWhy)) << strWhy;
        EXPECT_EQ(SealKeyVerdict::kTrusted, merohost::CheckHttpSealKey(STR_KEY_A, false, true, strWhy)) << strWhy;
        EXPECT_EQ(SealKeyVerdict::kDiffers, merohost::CheckHttpSealKey(STR_KEY_B, true, false, strWhy)) << strWhy;
        EXPECT_FALSE(MERO::SealKey::Forget(strWhy));
        EXPECT_EQ("the box's trusted sealing key cannot be locked", strWhy);
    }
    EXPECT_TRUE(merohost::IsHeldSealKey(STR_KEY_A));
}

// The file's text holding a key, as the platform writes it.
std::string PinnedText(const std::string &strKey)
{
    merohost::SealKeyPins pins;
    pins.blHasKey = true;
    pins.strKey = strKey;
    pins.source = SealKeySource::kPinned;
    return merohost::FormatSealKeyPins(pins);
}

// A key this process keeps is used only while it is the one the box holds: a
// pin, a key taken over https or a forget by another process applies at once.
TEST_F(SealKeyTrustTest, AnotherProcessesChangeIsSeenAtTheNextCheck)
{
    std::string strWhy;
    ASSERT_TRUE(MERO::SealKey::Pin(merowire::Base64Encode(STR_KEY_A), strWhy)) << strWhy;
    ASSERT_TRUE(merohost::IsHeldSealKey(STR_KEY_A));
    struct Row {
        const char *szName;
        std::function<bool()> fnChange;
        bool blHeldA;
        bool blHeldB;
    } rows[] = {
        {"pin B", [] { std::string s; return MERO::SealKey::Pin(merowire::Base64Encode(STR_KEY_B), s); }, false, true},
        {"https A", [] { std::string s; return merohost::TakeHttpsSealKey(STR_KEY_A, s); }, true, false},
        {"forget", [] { std::string s; return MERO::SealKey::Forget(s); }, false, false},
        {"first use B", [] { std::string s; return merohost::CheckHttpSealKey(STR_KEY_B, true, true, s) ==
                                                   SealKeyVerdict::kLearnt; }, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        ASSERT_TRUE(boxtest::InAnotherProcess(row.fnChange));
        EXPECT_EQ(row.blHeldA, merohost::IsHeldSealKey(STR_KEY_A));
        EXPECT_EQ(row.blHeldB, merohost::IsHeldSealKey(STR_KEY_B));
    }
}

// The check of a kept key asks the kernel nothing while the file is unchanged.
TEST_F(SealKeyTrustTest, AWarmCheckMakesNoSystemCall)
{
    std::string strWhy;
    ASSERT_TRUE(MERO::SealKey::Pin(merowire::Base64Encode(STR_KEY_A), strWhy)) << strWhy;
    auto fnCheck = [] { return merohost::IsHeldSealKey(STR_KEY_A) && !merohost::IsHeldSealKey(STR_KEY_B); };
    EXPECT_NO_TRAPPED_SYSCALLS(boxtest::TrapRepeatedCalls(fnCheck, fnCheck, 20));
}

// A file changed without the platform's calls (by an editor) is seen within
// a second; where the change counter cannot be used, at the next check.
TEST_F(SealKeyTrustTest, AFileChangedByOtherMeansIsSeen)
{
    std::string strWhy;
    ASSERT_TRUE(MERO::SealKey::Pin(merowire::Base64Encode(STR_KEY_A), strWhy)) << strWhy;
    ASSERT_TRUE(merohost::IsHeldSealKey(STR_KEY_A));
    ASSERT_EQ(0, merobase::WriteFileAtomically(MHOST_SEAL_KEYS, PinnedText(STR_KEY_B)));
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!merohost::IsHeldSealKey(STR_KEY_B) && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(merohost::IsHeldSealKey(STR_KEY_B));
    EXPECT_FALSE(merohost::IsHeldSealKey(STR_KEY_A));

    // A counter file that others may write is not trusted: every check looks at the key file.
    ASSERT_EQ(0, chmod(MHOST_SEAL_KEYS_CHANGES, 0666));
    MHostSealKeysChanged();
    ASSERT_TRUE(merohost::IsHeldSealKey(STR_KEY_B));
    ASSERT_EQ(0, merobase::WriteFileAtomically(MHOST_SEAL_KEYS, PinnedText(STR_KEY_A)));
    EXPECT_TRUE(merohost::IsHeldSealKey(STR_KEY_A));
    ASSERT_EQ(0, chmod(MHOST_SEAL_KEYS_CHANGES, 0600));
}

}  // namespace
