// The wire format: form encoding, base64 and sealing, against known answers.
#include "wire/wire.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace {

// Checks the merowire calls against fixed texts and keys and by passing data out and back. The
// form and base64 tests walk tables of raw and encoded pairs, then feed malformed input that must
// be refused. FromHex, HkdfSha256 and AesGcm build an envelope with OpenSSL alone, so that an
// error made alike in sealing and opening still shows. The other sealing tests exchange a request
// and an answer between two sides, alter or cut the bytes, and use imported keys from several
// threads.
std::string FromHex(const std::string &strHex)
{
    std::string strOut;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
        strOut += static_cast<char>(std::stoi(strHex.substr(i, 2), nullptr, 16));
    }
    return strOut;
}

TEST(WireForm, EncodesAndDecodesFields)
{
    // The row with a zero byte gives its length of 3, because a string built from the bare literal
    // would end at the zero and test nothing.
    struct Case {
        std::string strRaw;
        std::string strEncoded;
    } cases[] = {
        {"MERO.HUB.RPC", "MERO.HUB.RPC"},
        {"\"abc\"", "%22abc%22"},
        {"a b&c=d+e", "a%20b%26c%3Dd%2Be"},
        {"{\"a\":1}", "%7B%22a%22%3A1%7D"},
        {std::string("\x00\xff~", 3), "%00%FF~"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.strEncoded, merowire::UrlEncode(c.strRaw));
        std::string strBack;
        ASSERT_TRUE(merowire::UrlDecode(c.strEncoded, strBack)) << c.strEncoded;
        EXPECT_EQ(c.strRaw, strBack);
    }
    std::string strOut;
    // Decoding accepts more than encoding writes: a plus sign as a space and lower-case hex
    // digits, while UrlEncode gives %20 and upper-case digits.
    EXPECT_TRUE(merowire::UrlDecode("a+b%2b", strOut));
    EXPECT_EQ("a b+", strOut);
    for (const char *szBad : {"%", "%4", "%zz", "a%g1"}) EXPECT_FALSE(merowire::UrlDecode(szBad, strOut)) << szBad;

    // The fields must come out in the order given. Sorted by name, _token would come first, since
    // an underscore sorts before a small letter.
    std::string strForm =
        merowire::EncodeForm({{"api", "MERO.API.Info"}, {"query", "\"A&B=C\""}, {"_token", "t k"}});
    EXPECT_EQ("api=MERO.API.Info&query=%22A%26B%3DC%22&_token=t%20k", strForm);
    std::map<std::string, std::string> fields;
    // A repeated name keeps its last value, so the second api replaces MERO.API.Info instead of
    // failing the decode.
    ASSERT_TRUE(merowire::DecodeForm(strForm + "&api=again", fields));
    EXPECT_EQ((std::map<std::string, std::string>{{"api", "again"}, {"query", "\"A&B=C\""}, {"_token", "t k"}}),
              fields);
    EXPECT_FALSE(merowire::DecodeForm("a=%zz", fields));
    // An empty body is a valid form with no fields, and the entries decoded earlier must not
    // remain in the map.
    EXPECT_TRUE(merowire::DecodeForm("", fields));
    EXPECT_TRUE(fields.empty());
}

TEST(WireBase64, KnownAnswersInBothAlphabets)
{
    // RFC 4648 vectors, plus bytes that differ between the two alphabets.
    struct Case {
        // strStd is padded to a multiple of four characters, strUrl has no padding. In the last
        // row the bits of fb ff bf split into 62, 63, 62, 63, the values whose characters differ.
        std::string strBytes, strStd, strUrl;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.strStd, merowire::Base64Encode(c.strBytes));
        EXPECT_EQ(c.strUrl, merowire::Base64UrlEncode(c.strBytes));
        std::string strStd, strUrl;
        EXPECT_TRUE(merowire::Base64Decode(c.strStd, strStd));
        EXPECT_TRUE(merowire::Base64UrlDecode(c.strUrl, strUrl));
        EXPECT_EQ(c.strBytes, strStd);
        EXPECT_EQ(c.strBytes, strUrl);
    }
    std::string strOut;
    // In turn: one padding sign short, a lone character holding just 6 bits, a character outside
    // the alphabet, the URL alphabet, and leftover bits that are not zero. Z and g are 25 and 32,
    // which give 0x66 and four zero bits; h is 33 and sets the last of them.
    for (const char *szBad : {"Zg=", "Z", "Zm9v!A==", "-_-_", "Zh=="}) {
        EXPECT_FALSE(merowire::Base64Decode(szBad, strOut)) << szBad;
    }
    for (const char *szBad : {"Zg==", "Z", "+/+/", "Zh"}) {
        EXPECT_FALSE(merowire::Base64UrlDecode(szBad, strOut)) << szBad;
    }
}

// RFC 7748 section 6.1 keys: the server is "Bob", the client's ephemeral key "Alice".
const char SZ_ALICE_PUBLIC[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const char SZ_BOB_PRIVATE[] = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const char SZ_BOB_PUBLIC[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
// Either side reaches this secret from its own private key and the other's public key, so Alice's
// private key is not needed here.
const char SZ_SHARED[] = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// Derives 32 bytes, the key size of AES-256; the same secret and salt with another strInfo give a
// different key.
std::string HkdfSha256(const std::string &strSecret, const std::string &strSalt, const std::string &strInfo)
{
    EVP_KDF *pKdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX *pCtx = EVP_KDF_CTX_new(pKdf);
    char szDigest[] = "SHA256";
    // The parameters hold pointers, not copies, so the strings have to live until the derive call
    // returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, szDigest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(strSecret.data()), strSecret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(strSalt.data()), strSalt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(strInfo.data()), strInfo.size()),
        OSSL_PARAM_construct_end()};
    std::string strKey(32, '\0');
    EXPECT_EQ(1, EVP_KDF_derive(pCtx, reinterpret_cast<unsigned char *>(&strKey[0]), 32, params));
    EVP_KDF_CTX_free(pCtx);
    EVP_KDF_free(pKdf);
    return strKey;
}

// nonce || ciphertext || tag, as the protocol document lays it out.
std::string AesGcm(const std::string &strKey, const std::string &strNonce, const std::string &strPlain)
{
    EVP_CIPHER_CTX *pCtx = EVP_CIPHER_CTX_new();
    // GCM does not pad, so the ciphertext is as long as the plaintext and the extra 16 bytes hold
    // the tag.
    std::string strOut(strPlain.size() + 16, '\0');
    int cb = 0;
    // No nonce length is set, so the GCM default of 12 bytes applies: strNonce must have 12 bytes
    // and strKey 32.
    EVP_EncryptInit_ex(pCtx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(strKey.data()),
                       reinterpret_cast<const unsigned char *>(strNonce.data()));
    EVP_EncryptUpdate(pCtx, reinterpret_cast<unsigned char *>(&strOut[0]), &cb,
                      reinterpret_cast<const unsigned char *>(strPlain.data()), static_cast<int>(strPlain.size()));
    EVP_EncryptFinal_ex(pCtx, reinterpret_cast<unsigned char *>(&strOut[0]) + cb, &cb);
    // The tag can be fetched only after the final step, and goes right behind the ciphertext.
    EVP_CIPHER_CTX_ctrl(pCtx, EVP_CTRL_GCM_GET_TAG, 16, &strOut[strPlain.size()]);
    EVP_CIPHER_CTX_free(pCtx);
    return strNonce + strOut;
}

TEST(WireSeal, OpensAnEnvelopeBuiltByTheDocumentedSteps)
{
    // An envelope made outside the wire code, from the fixed keys: the server
    // side must open it, and its answer key must be the documented one.
    std::string strSalt = FromHex(SZ_ALICE_PUBLIC) + FromHex(SZ_BOB_PUBLIC);
    std::string strRequestKey = HkdfSha256(FromHex(SZ_SHARED), strSalt, "mero-seal-v1 request");
    std::string strAnswerKey = HkdfSha256(FromHex(SZ_SHARED), strSalt, "mero-seal-v1 answer");
    std::string strForm = "api=MERO.HUB.RPC.Log&version=1&method=push&_token=secret";
    std::string strEnvelope = FromHex(SZ_ALICE_PUBLIC) + AesGcm(strRequestKey, std::string(12, '\x07'), strForm);

    merowire::KeyPair server{FromHex(SZ_BOB_PUBLIC), FromHex(SZ_BOB_PRIVATE)};
    std::string strPlain, strServerAnswerKey;
    ASSERT_TRUE(merowire::OpenRequest(server, strEnvelope, strPlain, strServerAnswerKey));
    EXPECT_EQ(strForm, strPlain);
    EXPECT_EQ(strAnswerKey, strServerAnswerKey);

    std::string strAnswer;
    ASSERT_TRUE(merowire::OpenAnswer(strAnswerKey, AesGcm(strAnswerKey, std::string(12, '\x09'), "{\"a\":1}"),
                                     strAnswer));
    EXPECT_EQ("{\"a\":1}", strAnswer);
}

TEST(WireSeal, RoundTripAndRefusals)
{
    merowire::KeyPair server, other;
    ASSERT_TRUE(merowire::GenerateKeyPair(server));
    ASSERT_TRUE(merowire::GenerateKeyPair(other));
    ASSERT_EQ(32u, server.strPublic.size());
    ASSERT_EQ(32u, server.strPrivate.size());
    EXPECT_NE(server.strPublic, other.strPublic);

    std::string strForm = "api=A&_token=tok";
    std::string strEnvelope, strClientKey;
    ASSERT_TRUE(merowire::SealRequest(server.strPublic, strForm, strEnvelope, strClientKey));
    // Public key, nonce, ciphertext and tag: 32 + 12 + 16 + 16 = 76 bytes for this form.
    EXPECT_EQ(32u + 12u + strForm.size() + 16u, strEnvelope.size());
    EXPECT_EQ(std::string::npos, strEnvelope.find("tok"));

    std::string strPlain, strServerKey;
    ASSERT_TRUE(merowire::OpenRequest(server, strEnvelope, strPlain, strServerKey));
    EXPECT_EQ(strForm, strPlain);
    // The answer key is not handed over; both sides must derive the same one.
    EXPECT_EQ(strClientKey, strServerKey);

    std::string strSealed, strAnswer;
    ASSERT_TRUE(merowire::SealAnswer(strServerKey, "{\"success\":true}", strSealed));
    ASSERT_TRUE(merowire::OpenAnswer(strClientKey, strSealed, strAnswer));
    EXPECT_EQ("{\"success\":true}", strAnswer);

    // Two seals of the same text differ (fresh ephemeral key and nonce).
    std::string strEnvelope2, strKey2;
    ASSERT_TRUE(merowire::SealRequest(server.strPublic, strForm, strEnvelope2, strKey2));
    EXPECT_NE(strEnvelope, strEnvelope2);

    // Refusals: another server's key, a changed byte anywhere, a cut envelope, bad keys.
    EXPECT_FALSE(merowire::OpenRequest(other, strEnvelope, strPlain, strServerKey));
    // Byte 0 lies in the public key, byte 40 in the nonce (32 to 43) and the last byte in the tag.
    for (size_t i : {size_t(0), size_t(40), strEnvelope.size() - 1}) {
        std::string strBent = strEnvelope;
        strBent[i] ^= 0x01;
        EXPECT_FALSE(merowire::OpenRequest(server, strBent, strPlain, strServerKey)) << i;
    }
    // An envelope with an empty form has 32 + 12 + 16 = 60 bytes, so 59 is one too few.
    EXPECT_FALSE(merowire::OpenRequest(server, strEnvelope.substr(0, 59), strPlain, strServerKey));
    std::string strBentAnswer = strSealed;
    strBentAnswer[13] ^= 0x01;
    EXPECT_FALSE(merowire::OpenAnswer(strClientKey, strBentAnswer, strAnswer));
    EXPECT_FALSE(merowire::OpenAnswer(strClientKey, strSealed.substr(0, 27), strAnswer));
    EXPECT_FALSE(merowire::OpenAnswer("short", strSealed, strAnswer));
    // The refused seals come last because they get strEnvelope and strClientKey as outputs, and
    // the checks above still need both.
    EXPECT_FALSE(merowire::SealRequest("short", strForm, strEnvelope, strClientKey));
    // A small-order public key (all zero) gives no usable secret.
    EXPECT_FALSE(merowire::SealRequest(std::string(32, '\0'), strForm, strEnvelope, strClientKey));
}

// The keys a client and a server keep imported: shared by threads that seal
// and open at the same time, and refused when they are no keys.
TEST(WireSeal, KeptKeysServeManyThreadsAndBadOnesAreRefused)
{
    merowire::KeyPair server;
    ASSERT_TRUE(merowire::GenerateKeyPair(server));
    const std::shared_ptr<const merowire::SealKey> pSealKey = merowire::ImportSealKey(server.strPublic);
    const std::shared_ptr<const merowire::OpenKey> pOpenKey = merowire::ImportOpenKey(server);
    ASSERT_TRUE(pSealKey && pOpenKey);

    std::vector<std::thread> threads;
    std::atomic<int> nOpened(0);
    for (int iThread = 0; iThread < 8; ++iThread) {
        // iThread is captured by value because the loop changes it while threads run; the keys and
        // the counter are captured by reference and outlive the threads through the joins below.
        threads.emplace_back([&, iThread] {
            for (int i = 0; i < 20; ++i) {
                // i stays below 100, so no two forms are alike (thread 7 ends at 719) and a mix-up
                // between threads would show in the comparison.
                const std::string strForm = "api=A&n=" + std::to_string(iThread * 100 + i);
                std::string strEnvelope, strClientKey, strPlain, strServerKey, strSealed, strAnswer;
                if (merowire::SealRequest(*pSealKey, strForm, strEnvelope, strClientKey) &&
                    merowire::OpenRequest(*pOpenKey, strEnvelope, strPlain, strServerKey) && strPlain == strForm &&
                    merowire::SealAnswer(strServerKey, strForm, strSealed) &&
                    merowire::OpenAnswer(strClientKey, strSealed, strAnswer) && strAnswer == strForm) {
                    ++nOpened;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(8 * 20, nOpened.load());

    EXPECT_EQ(nullptr, merowire::ImportSealKey("short"));
    EXPECT_EQ(nullptr, merowire::ImportOpenKey(merowire::KeyPair{server.strPublic, "short"}));
    EXPECT_EQ(nullptr, merowire::ImportOpenKey(merowire::KeyPair{"short", server.strPrivate}));
    // A small-order public key imports, but gives no usable secret.
    const std::shared_ptr<const merowire::SealKey> pZero = merowire::ImportSealKey(std::string(32, '\0'));
    std::string strEnvelope, strClientKey;
    // The key may be refused at import or at sealing; the null test comes first so that a null
    // pointer is not dereferenced.
    EXPECT_TRUE(pZero == nullptr || !merowire::SealRequest(*pZero, "api=A", strEnvelope, strClientKey));
}

}  // namespace
