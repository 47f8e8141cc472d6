// The sealing of bodies (encryption mode 2, docs/webapi-protocol.md):
// X25519, HKDF-SHA256, AES-256-GCM with OpenSSL.
#include "wire/wire.h"

#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>

#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>

namespace merowire {

// ---- sealing -------------------------------------------------------------------

namespace {

// One size serves for both halves of an X25519 key, the shared secret, an HMAC-SHA256 result and
// an AES-256 key.
const size_t CB_KEY_BYTES = 32;
// This is the nonce length OpenSSL assumes for GCM, so no call sets it; another length would need
// one.
const size_t CB_NONCE_BYTES = 12;
const size_t CB_TAG_BYTES = 16;

// The three deleters tie OpenSSL objects to their scope, so the many early returns below need no
// clean-up code.
struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
typedef std::unique_ptr<EVP_PKEY, PkeyFree> PkeyPtr;

// The algorithms, fetched once per process: a fetch searches the providers
// under their locks, far more work than the short texts sealed with them.
// Fetched objects are shared safely by every thread; they last until exit.
const EVP_CIPHER *Aes256Gcm()
{
    // C++ runs this initialisation once even when threads arrive together. A failed fetch stays
    // null from then on, so callers test the result.
    static EVP_CIPHER *pCipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return pCipher;
}

// This thread's X25519 key generator, set up once; null when the crypto
// library fails.  (Freed at the thread's end, before the library's own
// clean-up at exit.)
EVP_PKEY_CTX *KeyGenerator()
{
    struct Generator {
        EVP_PKEY_CTX *pCtx = nullptr;
        ~Generator() { EVP_PKEY_CTX_free(pCtx); }
    };
    // One per thread, because a context holds working state that threads must not use at the same
    // time.
    static thread_local Generator generator;
    // A failed set-up leaves the pointer null, so the next call on this thread tries again.
    if (generator.pCtx == nullptr) {
        EVP_PKEY_CTX *pCtx = EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr);
        if (pCtx != nullptr && EVP_PKEY_keygen_init(pCtx) > 0) {
            generator.pCtx = pCtx;
        } else {
            // Reached with a context that could not be initialised or with null; the free function
            // accepts both.
            EVP_PKEY_CTX_free(pCtx);
        }
    }
    return generator.pCtx;
}

// A new X25519 key (its public half computed: one multiplication).
PkeyPtr NewKey()
{
    // The generator is reused, but each call of EVP_PKEY_generate makes a separate key that the
    // returned pointer owns.
    EVP_PKEY_CTX *pGenerator = KeyGenerator();
    EVP_PKEY *pKey = nullptr;
    if (pGenerator == nullptr || EVP_PKEY_generate(pGenerator, &pKey) <= 0) {
        return PkeyPtr();
    }
    return PkeyPtr(pKey);
}

// The public half of a key as its 32 bytes.
bool RawPublic(EVP_PKEY *pKey, std::string &strPublic)
{
    // Holds the buffer's size going in and the number of bytes written coming out, hence the check
    // afterwards.
    size_t cbPublic = CB_KEY_BYTES;
    std::string strOut(CB_KEY_BYTES, '\0');
    if (EVP_PKEY_get_raw_public_key(pKey, reinterpret_cast<unsigned char *>(&strOut[0]), &cbPublic) != 1 ||
        cbPublic != CB_KEY_BYTES) {
        return false;
    }
    // The caller's string changes only on success, a rule the functions below that return keys or
    // text through swap follow too.
    strPublic.swap(strOut);
    return true;
}

// Overwrites key material before the string lets go of it.
void Wipe(std::string &str)
{
    // OPENSSL_cleanse is used because a plain memset before the string is emptied could be
    // optimised away.
    if (!str.empty()) OPENSSL_cleanse(&str[0], str.size());
    str.clear();
}

// Null for a wrong length. The import does not look at the value of the 32 bytes; a small-order
// key is only noticed in SharedSecret.
PkeyPtr PublicKey(const std::string &strPublic)
{
    if (strPublic.size() != CB_KEY_BYTES) return PkeyPtr();
    return PkeyPtr(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                               reinterpret_cast<const unsigned char *>(strPublic.data()),
                                               strPublic.size()));
}

PkeyPtr PrivateKey(const std::string &strPrivate)
{
    if (strPrivate.size() != CB_KEY_BYTES) return PkeyPtr();
    return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                                reinterpret_cast<const unsigned char *>(strPrivate.data()),
                                                strPrivate.size()));
}

// Gives both sides the same 32 bytes: the sealing side combines its ephemeral private key with the
// server's public one, the opening side the server's private key with the ephemeral public one.
bool SharedSecret(EVP_PKEY *pOwn, EVP_PKEY *pPeer, std::string &strSecret)
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> pCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, pOwn, nullptr));
    if (!pCtx || EVP_PKEY_derive_init(pCtx.get()) <= 0 || EVP_PKEY_derive_set_peer(pCtx.get(), pPeer) <= 0) {
        return false;
    }
    size_t cbSecret = 0;
    // With no buffer the call only tells the size, which has to be known before the string is
    // made.
    if (EVP_PKEY_derive(pCtx.get(), nullptr, &cbSecret) <= 0 || cbSecret != CB_KEY_BYTES) return false;
    std::string strOut(cbSecret, '\0');
    if (EVP_PKEY_derive(pCtx.get(), reinterpret_cast<unsigned char *>(&strOut[0]), &cbSecret) <= 0) {
        Wipe(strOut);
        return false;
    }
    // An all-zero secret means a small-order peer key: refuse it.
    bool blAllZero = true;
    for (char c : strOut) blAllZero = blAllZero && c == 0;
    if (blAllZero) return false;
    strSecret.swap(strOut);
    return true;
}

// This thread's HMAC-SHA256, set up once (the digest chosen) and keyed anew
// for each use; null when the crypto library fails.
EVP_MAC_CTX *Hmac()
{
    struct Mac {
        EVP_MAC_CTX *pCtx = nullptr;
        ~Mac() { EVP_MAC_CTX_free(pCtx); }
    };
    // The fetched algorithm is shared by the process, the context made from it belongs to one
    // thread.
    static EVP_MAC *pHmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    static thread_local Mac mac;
    if (mac.pCtx == nullptr && pHmac != nullptr) {
        EVP_MAC_CTX *pCtx = EVP_MAC_CTX_new(pHmac);
        // A writable array, since the parameter constructor takes a non-const pointer; the length
        // 0 there makes it measure the string itself.
        char szDigest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, szDigest, 0),
                               OSSL_PARAM_construct_end()};
        if (pCtx != nullptr && EVP_MAC_CTX_set_params(pCtx, params) == 1) {
            mac.pCtx = pCtx;
        } else {
            EVP_MAC_CTX_free(pCtx);
        }
    }
    return mac.pCtx;
}

// HMAC-SHA256 of the pieces, in order, under strKey: 32 bytes.
bool HmacSha256(const std::string &strKey, std::initializer_list<std::pair<const void *, size_t>> pieces,
                std::string &strMac)
{
    EVP_MAC_CTX *pCtx = Hmac();
    // Setting a key starts a new computation, so nothing remains of an earlier use, even one that
    // stopped half-way. Null parameters keep the digest chosen in Hmac.
    if (pCtx == nullptr ||
        EVP_MAC_init(pCtx, reinterpret_cast<const unsigned char *>(strKey.data()), strKey.size(), nullptr) != 1) {
        return false;
    }
    // The pieces run together without separators, so the result equals the HMAC of their
    // concatenation.
    for (const auto &piece : pieces) {
        if (EVP_MAC_update(pCtx, static_cast<const unsigned char *>(piece.first), piece.second) != 1) return false;
    }
    std::string strOut(CB_KEY_BYTES, '\0');
    size_t cbOut = 0;
    if (EVP_MAC_final(pCtx, reinterpret_cast<unsigned char *>(&strOut[0]), &cbOut, strOut.size()) != 1 ||
        cbOut != CB_KEY_BYTES) {
        Wipe(strOut);
        return false;
    }
    strMac.swap(strOut);
    return true;
}

// Both keys from the shared secret by HKDF-SHA256 (salt = ephemeral public
// || server public; one pseudo-random key, then one output block for each
// info): the same keys as two whole HKDF runs, for three HMACs instead of four.
bool DeriveKeys(const std::string &strSecret, const std::string &strEphemeralPublic,
                const std::string &strServerPublic, std::string &strRequestKey, std::string &strAnswerKey)
{
    // Both sides must use exactly these texts, or they derive different keys and nothing opens.
    // Two texts give the request and the answer a key each from the same secret.
    static const char SZ_REQUEST_INFO[] = "mero-seal-v1 request";
    static const char SZ_ANSWER_INFO[] = "mero-seal-v1 answer";
    // HKDF numbers its output blocks from 1 and appends the number to the info. A 32-byte key is
    // exactly one SHA-256 block, so no second number is needed.
    static const unsigned char UCH_FIRST_BLOCK = 0x01;
    // 64 bytes, ephemeral key first on both sides. It ties the derived keys to this pair of public
    // keys.
    const std::string strSalt = strEphemeralPublic + strServerPublic;
    std::string strPrk;
    // The first failure stops the chain, so strRequestKey may already be filled when the result is
    // false; the callers wipe it in either case. sizeof - 1 leaves out the text's closing zero
    // byte.
    const bool blOk =
        HmacSha256(strSalt, {{strSecret.data(), strSecret.size()}}, strPrk) &&
        HmacSha256(strPrk, {{SZ_REQUEST_INFO, sizeof(SZ_REQUEST_INFO) - 1}, {&UCH_FIRST_BLOCK, 1}}, strRequestKey) &&
        HmacSha256(strPrk, {{SZ_ANSWER_INFO, sizeof(SZ_ANSWER_INFO) - 1}, {&UCH_FIRST_BLOCK, 1}}, strAnswerKey);
    Wipe(strPrk);
    return blOk;
}

// nonce || ciphertext || tag under a fresh random nonce.
bool GcmSeal(const std::string &strKey, const std::string &strPlain, std::string &strSealed)
{
    if (strKey.size() != CB_KEY_BYTES) return false;
    // A nonce must not repeat under one key in GCM; drawing it here for each call means callers
    // need not keep a counter.
    unsigned char abNonce[CB_NONCE_BYTES];
    if (RAND_bytes(abNonce, sizeof(abNonce)) != 1) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> pCtx(EVP_CIPHER_CTX_new());
    if (!pCtx) return false;
    if (Aes256Gcm() == nullptr ||
        EVP_EncryptInit_ex2(pCtx.get(), Aes256Gcm(), reinterpret_cast<const unsigned char *>(strKey.data()), abNonce,
                            nullptr) != 1) {
        return false;
    }
    // A 5-byte text gives 12 + 5 + 16 = 33 bytes, an empty one 28.
    std::string strOut(CB_NONCE_BYTES + strPlain.size() + CB_TAG_BYTES, '\0');
    unsigned char *pOut = reinterpret_cast<unsigned char *>(&strOut[0]);
    // The nonce travels in the clear, because the other side needs it before it can decrypt.
    memcpy(pOut, abNonce, CB_NONCE_BYTES);
    int cbOut = 0;
    size_t cbDone = 0;
    // EVP_EncryptUpdate takes int lengths: feed the text in pieces.
    const size_t cbPiece = 1 << 30;
    // Pieces of 1 GiB fit an int: 2.5 GiB goes in as 1, 1 and 0.5. GCM puts out as many bytes as
    // it takes in, so cbDone serves as the offset for both; an empty text skips the loop.
    while (cbDone < strPlain.size()) {
        size_t cbNow = std::min(cbPiece, strPlain.size() - cbDone);
        if (EVP_EncryptUpdate(pCtx.get(), pOut + CB_NONCE_BYTES + cbDone, &cbOut,
                              reinterpret_cast<const unsigned char *>(strPlain.data()) + cbDone,
                              static_cast<int>(cbNow)) != 1) {
            return false;
        }
        cbDone += static_cast<size_t>(cbOut);
    }
    // Adds no bytes in GCM but completes the tag, which can be read only after this call.
    if (EVP_EncryptFinal_ex(pCtx.get(), pOut + CB_NONCE_BYTES + cbDone, &cbOut) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(pCtx.get(), EVP_CTRL_GCM_GET_TAG, CB_TAG_BYTES, pOut + CB_NONCE_BYTES + strPlain.size()) != 1) {
        return false;
    }
    strSealed.swap(strOut);
    return true;
}

bool GcmOpen(const std::string &strKey, const std::string &strSealed, std::string &strPlain)
{
    // The length test also keeps the subtraction below from wrapping: 28 bytes is the least, a
    // sealed empty text, and 33 bytes leave 5 of ciphertext.
    if (strKey.size() != CB_KEY_BYTES || strSealed.size() < CB_NONCE_BYTES + CB_TAG_BYTES) return false;
    const unsigned char *pIn = reinterpret_cast<const unsigned char *>(strSealed.data());
    size_t cbCipher = strSealed.size() - CB_NONCE_BYTES - CB_TAG_BYTES;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> pCtx(EVP_CIPHER_CTX_new());
    if (!pCtx) return false;
    if (Aes256Gcm() == nullptr ||
        EVP_DecryptInit_ex2(pCtx.get(), Aes256Gcm(), reinterpret_cast<const unsigned char *>(strKey.data()), pIn,
                            nullptr) != 1) {
        return false;
    }
    std::string strOut(cbCipher, '\0');
    // With an empty text there is nothing to write and the loop does not run; the tag is still
    // checked at the end.
    unsigned char *pOut = strOut.empty() ? nullptr : reinterpret_cast<unsigned char *>(&strOut[0]);
    int cbOut = 0;
    size_t cbDone = 0;
    const size_t cbPiece = 1 << 30;
    while (cbDone < cbCipher) {
        size_t cbNow = std::min(cbPiece, cbCipher - cbDone);
        if (EVP_DecryptUpdate(pCtx.get(), pOut + cbDone, &cbOut, pIn + CB_NONCE_BYTES + cbDone,
                              static_cast<int>(cbNow)) != 1) {
            return false;
        }
        cbDone += static_cast<size_t>(cbOut);
    }
    unsigned char abTag[CB_TAG_BYTES];
    // Copied because the control call takes a non-const pointer. The tag has to be set before the
    // final step that compares it.
    memcpy(abTag, pIn + CB_NONCE_BYTES + cbCipher, CB_TAG_BYTES);
    if (EVP_CIPHER_CTX_ctrl(pCtx.get(), EVP_CTRL_GCM_SET_TAG, CB_TAG_BYTES, abTag) != 1) return false;
    // Room the final call asks for; GCM writes nothing into it.
    unsigned char abLast[16];
    // Until this succeeds the decrypted bytes are unproven: a wrong key or one changed bit shows
    // only here. They are wiped and the caller's string stays as it was.
    if (EVP_DecryptFinal_ex(pCtx.get(), abLast, &cbOut) != 1) {
        Wipe(strOut);
        return false;
    }
    strPlain.swap(strOut);
    return true;
}

// Exports both halves, or neither: the caller's strings are touched only after both reads
// succeeded.
bool RawKeys(EVP_PKEY *pKey, std::string &strPublic, std::string &strPrivate)
{
    size_t cbPrivate = CB_KEY_BYTES;
    std::string strPub, strPriv(CB_KEY_BYTES, '\0');
    if (!RawPublic(pKey, strPub) ||
        EVP_PKEY_get_raw_private_key(pKey, reinterpret_cast<unsigned char *>(&strPriv[0]), &cbPrivate) != 1 ||
        cbPrivate != CB_KEY_BYTES) {
        Wipe(strPriv);
        return false;
    }
    strPublic.swap(strPub);
    strPrivate.swap(strPriv);
    // After the swap this holds what the caller's private string held before, so an old key is
    // overwritten too.
    Wipe(strPriv);
    return true;
}

}  // namespace

// A server's public key ready for sealing. The raw bytes are kept beside the imported key because
// the salt needs them for each request.
class SealKey {
public:
    std::string strPublic;  // 32 bytes, in the salt of every request
    PkeyPtr pKey;
};

// The server's own key ready for opening. The public half must be the one clients seal with, since
// it goes into the same salt.
class OpenKey {
public:
    std::string strPublic;  // as the server publishes it
    PkeyPtr pPrivate;
};

bool GenerateKeyPair(KeyPair &keys)
{
    PkeyPtr pKey = NewKey();
    if (!pKey) return false;
    KeyPair fresh;
    if (!RawKeys(pKey.get(), fresh.strPublic, fresh.strPrivate)) return false;
    keys.strPublic.swap(fresh.strPublic);
    keys.strPrivate.swap(fresh.strPrivate);
    // Holds the caller's former private key after the swap, if there was one.
    Wipe(fresh.strPrivate);
    return true;
}

// Null when the key is not 32 bytes or the import fails. The result is const and can be kept for
// many requests.
std::shared_ptr<const SealKey> ImportSealKey(const std::string &strServerPublic)
{
    PkeyPtr pKey = PublicKey(strServerPublic);
    if (!pKey) return nullptr;
    auto pImported = std::make_shared<SealKey>();
    pImported->strPublic = strServerPublic;
    pImported->pKey = std::move(pKey);
    return pImported;
}

// The reference is good only as long as the key object lives.
const std::string &SealKeyBytes(const SealKey &key)
{
    return key.strPublic;
}

// The ephemeral key is made here and used as it is: its private half never
// leaves it (no import again, which would compute its public half anew).
bool SealRequest(const SealKey &server, const std::string &strPlain, std::string &strEnvelope,
                 std::string &strAnswerKey)
{
    // A new key for each request gives each one its own secret, request key and answer key, even
    // for the same server and text.
    PkeyPtr pEphemeral = NewKey();
    std::string strEphemeralPublic;
    if (!pEphemeral || !RawPublic(pEphemeral.get(), strEphemeralPublic)) return false;
    std::string strSecret, strRequestKey, strAnswer, strSealed;
    // Works on local strings in order: secret, then both keys, then the sealed text. The caller's
    // strings are written only once all three steps succeeded.
    bool blOk = SharedSecret(pEphemeral.get(), server.pKey.get(), strSecret) &&
                DeriveKeys(strSecret, strEphemeralPublic, server.strPublic, strRequestKey, strAnswer) &&
                GcmSeal(strRequestKey, strPlain, strSealed);
    // Wiped before the result is tested, so success and failure both pass here.
    Wipe(strSecret);
    Wipe(strRequestKey);
    if (!blOk) {
        Wipe(strAnswer);
        return false;
    }
    strEnvelope.reserve(strEphemeralPublic.size() + strSealed.size());
    // The envelope is the ephemeral public key followed by GcmSeal's output: a 5-byte text makes
    // 32 + 33 = 65 bytes.
    strEnvelope.assign(strEphemeralPublic).append(strSealed);
    strAnswerKey.swap(strAnswer);
    // The swap left the caller's former answer key in here.
    Wipe(strAnswer);
    return true;
}

// For a single request: it imports the key on each call. A caller that seals often to one server
// keeps the result of ImportSealKey and uses the other form.
bool SealRequest(const std::string &strServerPublic, const std::string &strPlain, std::string &strEnvelope,
                 std::string &strAnswerKey)
{
    const std::shared_ptr<const SealKey> pServer = ImportSealKey(strServerPublic);
    return pServer && SealRequest(*pServer, strPlain, strEnvelope, strAnswerKey);
}

// Needs the answer key that SealRequest gave for this same request; with another key it returns
// false and leaves strPlain alone.
bool OpenAnswer(const std::string &strAnswerKey, const std::string &strSealed, std::string &strPlain)
{
    return GcmOpen(strAnswerKey, strSealed, strPlain);
}

std::shared_ptr<const OpenKey> ImportOpenKey(const KeyPair &server)
{
    // Only the length of the public half is tested, not whether it belongs to the private half. A
    // mismatched pair imports, but requests sealed to the matching public key then fail to open,
    // as the salt differs.
    if (server.strPublic.size() != CB_KEY_BYTES) return nullptr;
    PkeyPtr pPrivate = PrivateKey(server.strPrivate);
    if (!pPrivate) return nullptr;
    auto pImported = std::make_shared<OpenKey>();
    pImported->strPublic = server.strPublic;
    pImported->pPrivate = std::move(pPrivate);
    return pImported;
}

bool OpenRequest(const OpenKey &server, const std::string &strEnvelope, std::string &strPlain,
                 std::string &strAnswerKey)
{
    // At least 32 + 12 + 16 = 60 bytes, the envelope of an empty text; this also makes the cuts
    // below valid.
    if (strEnvelope.size() < CB_KEY_BYTES + CB_NONCE_BYTES + CB_TAG_BYTES) return false;
    std::string strEphemeralPublic = strEnvelope.substr(0, CB_KEY_BYTES);
    PkeyPtr pPeer = PublicKey(strEphemeralPublic);
    if (!pPeer) return false;
    std::string strSecret, strRequestKey, strAnswer, strOpened;
    // The mirror of SealRequest: the peer is now the ephemeral key, while the salt keeps the same
    // order, so the same two keys come out.
    bool blOk = SharedSecret(server.pPrivate.get(), pPeer.get(), strSecret) &&
                DeriveKeys(strSecret, strEphemeralPublic, server.strPublic, strRequestKey, strAnswer) &&
                GcmOpen(strRequestKey, strEnvelope.substr(CB_KEY_BYTES), strOpened);
    Wipe(strSecret);
    Wipe(strRequestKey);
    if (!blOk) {
        Wipe(strAnswer);
        return false;
    }
    // Handed over only after GcmOpen has confirmed the tag.
    strPlain.swap(strOpened);
    strAnswerKey.swap(strAnswer);
    Wipe(strAnswer);
    return true;
}

// Imports the key pair on each call; a server that opens many requests keeps an OpenKey instead.
bool OpenRequest(const KeyPair &server, const std::string &strEnvelope, std::string &strPlain,
                 std::string &strAnswerKey)
{
    const std::shared_ptr<const OpenKey> pServer = ImportOpenKey(server);
    return pServer && OpenRequest(*pServer, strEnvelope, strPlain, strAnswerKey);
}

// Takes the answer key from OpenRequest. The result carries no public key, because the client
// already has the answer key: it is 28 bytes longer than the text.
bool SealAnswer(const std::string &strAnswerKey, const std::string &strPlain, std::string &strSealed)
{
    return GcmSeal(strAnswerKey, strPlain, strSealed);
}

}  // namespace merowire
