// The sealing of bodies (encryption mode 2, docs/webapi-protocol.md):
// X25519, HKDF-SHA256, AES-256-GCM with OpenSSL.
#include "wire/wire.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>

namespace merowire {

// ---- sealing -------------------------------------------------------------------

namespace {

const size_t CB_KEY_BYTES = 32;
const size_t CB_NONCE_BYTES = 12;
const size_t CB_TAG_BYTES = 16;

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
    void operator()(EVP_KDF *p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX *p) const { EVP_KDF_CTX_free(p); }
};
typedef std::unique_ptr<EVP_PKEY, PkeyFree> PkeyPtr;

// Overwrites key material before the string lets go of it.
void Wipe(std::string &str)
{
    if (!str.empty()) OPENSSL_cleanse(&str[0], str.size());
    str.clear();
}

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

bool SharedSecret(EVP_PKEY *pOwn, EVP_PKEY *pPeer, std::string &strSecret)
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> pCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, pOwn, nullptr));
    if (!pCtx || EVP_PKEY_derive_init(pCtx.get()) <= 0 || EVP_PKEY_derive_set_peer(pCtx.get(), pPeer) <= 0) {
        return false;
    }
    size_t cbSecret = 0;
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

bool Hkdf(const std::string &strSecret, const std::string &strSalt, const char *szInfo, std::string &strKey)
{
    std::unique_ptr<EVP_KDF, KdfFree> pKdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!pKdf) return false;
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> pCtx(EVP_KDF_CTX_new(pKdf.get()));
    if (!pCtx) return false;
    char szDigest[] = "SHA256";
    OSSL_PARAM params[5];
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, szDigest, 0);
    params[1] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(strSecret.data()),
                                                  strSecret.size());
    params[2] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(strSalt.data()),
                                                  strSalt.size());
    params[3] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(szInfo),
                                                  strlen(szInfo));
    params[4] = OSSL_PARAM_construct_end();
    std::string strOut(CB_KEY_BYTES, '\0');
    if (EVP_KDF_derive(pCtx.get(), reinterpret_cast<unsigned char *>(&strOut[0]), strOut.size(), params) <= 0) {
        return false;
    }
    strKey.swap(strOut);
    return true;
}

// Both keys from the shared secret; salt = ephemeral public || server public.
bool DeriveKeys(const std::string &strSecret, const std::string &strEphemeralPublic,
                const std::string &strServerPublic, std::string &strRequestKey, std::string &strAnswerKey)
{
    std::string strSalt = strEphemeralPublic + strServerPublic;
    return Hkdf(strSecret, strSalt, "mero-seal-v1 request", strRequestKey) &&
           Hkdf(strSecret, strSalt, "mero-seal-v1 answer", strAnswerKey);
}

// nonce || ciphertext || tag under a fresh random nonce.
bool GcmSeal(const std::string &strKey, const std::string &strPlain, std::string &strSealed)
{
    if (strKey.size() != CB_KEY_BYTES) return false;
    unsigned char abNonce[CB_NONCE_BYTES];
    if (RAND_bytes(abNonce, sizeof(abNonce)) != 1) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> pCtx(EVP_CIPHER_CTX_new());
    if (!pCtx) return false;
    if (EVP_EncryptInit_ex2(pCtx.get(), EVP_aes_256_gcm(), reinterpret_cast<const unsigned char *>(strKey.data()),
                            abNonce, nullptr) != 1) {
        return false;
    }
    std::string strOut(CB_NONCE_BYTES + strPlain.size() + CB_TAG_BYTES, '\0');
    unsigned char *pOut = reinterpret_cast<unsigned char *>(&strOut[0]);
    memcpy(pOut, abNonce, CB_NONCE_BYTES);
    int cbOut = 0;
    size_t cbDone = 0;
    // EVP_EncryptUpdate takes int lengths: feed the text in pieces.
    const size_t cbPiece = 1 << 30;
    while (cbDone < strPlain.size()) {
        size_t cbNow = std::min(cbPiece, strPlain.size() - cbDone);
        if (EVP_EncryptUpdate(pCtx.get(), pOut + CB_NONCE_BYTES + cbDone, &cbOut,
                              reinterpret_cast<const unsigned char *>(strPlain.data()) + cbDone,
                              static_cast<int>(cbNow)) != 1) {
            return false;
        }
        cbDone += static_cast<size_t>(cbOut);
    }
    if (EVP_EncryptFinal_ex(pCtx.get(), pOut + CB_NONCE_BYTES + cbDone, &cbOut) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(pCtx.get(), EVP_CTRL_GCM_GET_TAG, CB_TAG_BYTES, pOut + CB_NONCE_BYTES + strPlain.size()) != 1) {
        return false;
    }
    strSealed.swap(strOut);
    return true;
}

bool GcmOpen(const std::string &strKey, const std::string &strSealed, std::string &strPlain)
{
    if (strKey.size() != CB_KEY_BYTES || strSealed.size() < CB_NONCE_BYTES + CB_TAG_BYTES) return false;
    const unsigned char *pIn = reinterpret_cast<const unsigned char *>(strSealed.data());
    size_t cbCipher = strSealed.size() - CB_NONCE_BYTES - CB_TAG_BYTES;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> pCtx(EVP_CIPHER_CTX_new());
    if (!pCtx) return false;
    if (EVP_DecryptInit_ex2(pCtx.get(), EVP_aes_256_gcm(), reinterpret_cast<const unsigned char *>(strKey.data()),
                            pIn, nullptr) != 1) {
        return false;
    }
    std::string strOut(cbCipher, '\0');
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
    memcpy(abTag, pIn + CB_NONCE_BYTES + cbCipher, CB_TAG_BYTES);
    if (EVP_CIPHER_CTX_ctrl(pCtx.get(), EVP_CTRL_GCM_SET_TAG, CB_TAG_BYTES, abTag) != 1) return false;
    unsigned char abLast[16];
    if (EVP_DecryptFinal_ex(pCtx.get(), abLast, &cbOut) != 1) {
        Wipe(strOut);
        return false;
    }
    strPlain.swap(strOut);
    return true;
}

bool RawKeys(EVP_PKEY *pKey, std::string &strPublic, std::string &strPrivate)
{
    size_t cbPublic = CB_KEY_BYTES, cbPrivate = CB_KEY_BYTES;
    std::string strPub(CB_KEY_BYTES, '\0'), strPriv(CB_KEY_BYTES, '\0');
    if (EVP_PKEY_get_raw_public_key(pKey, reinterpret_cast<unsigned char *>(&strPub[0]), &cbPublic) != 1 ||
        EVP_PKEY_get_raw_private_key(pKey, reinterpret_cast<unsigned char *>(&strPriv[0]), &cbPrivate) != 1 ||
        cbPublic != CB_KEY_BYTES || cbPrivate != CB_KEY_BYTES) {
        Wipe(strPriv);
        return false;
    }
    strPublic.swap(strPub);
    strPrivate.swap(strPriv);
    Wipe(strPriv);
    return true;
}

}  // namespace

bool GenerateKeyPair(KeyPair &keys)
{
    PkeyPtr pKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!pKey) return false;
    KeyPair fresh;
    if (!RawKeys(pKey.get(), fresh.strPublic, fresh.strPrivate)) return false;
    keys.strPublic.swap(fresh.strPublic);
    keys.strPrivate.swap(fresh.strPrivate);
    Wipe(fresh.strPrivate);
    return true;
}

bool SealRequest(const std::string &strServerPublic, const std::string &strPlain, std::string &strEnvelope,
                 std::string &strAnswerKey)
{
    PkeyPtr pServer = PublicKey(strServerPublic);
    if (!pServer) return false;
    KeyPair ephemeral;
    if (!GenerateKeyPair(ephemeral)) return false;
    PkeyPtr pOwn = PrivateKey(ephemeral.strPrivate);
    Wipe(ephemeral.strPrivate);
    if (!pOwn) return false;
    std::string strSecret, strRequestKey, strAnswer, strSealed;
    bool blOk = SharedSecret(pOwn.get(), pServer.get(), strSecret) &&
                DeriveKeys(strSecret, ephemeral.strPublic, strServerPublic, strRequestKey, strAnswer) &&
                GcmSeal(strRequestKey, strPlain, strSealed);
    Wipe(strSecret);
    Wipe(strRequestKey);
    if (!blOk) {
        Wipe(strAnswer);
        return false;
    }
    strEnvelope = ephemeral.strPublic + strSealed;
    strAnswerKey.swap(strAnswer);
    Wipe(strAnswer);
    return true;
}

bool OpenAnswer(const std::string &strAnswerKey, const std::string &strSealed, std::string &strPlain)
{
    return GcmOpen(strAnswerKey, strSealed, strPlain);
}

bool OpenRequest(const KeyPair &server, const std::string &strEnvelope, std::string &strPlain,
                 std::string &strAnswerKey)
{
    if (strEnvelope.size() < CB_KEY_BYTES + CB_NONCE_BYTES + CB_TAG_BYTES) return false;
    std::string strEphemeralPublic = strEnvelope.substr(0, CB_KEY_BYTES);
    PkeyPtr pPeer = PublicKey(strEphemeralPublic);
    PkeyPtr pOwn = PrivateKey(server.strPrivate);
    if (!pPeer || !pOwn) return false;
    std::string strSecret, strRequestKey, strAnswer, strOpened;
    bool blOk = SharedSecret(pOwn.get(), pPeer.get(), strSecret) &&
                DeriveKeys(strSecret, strEphemeralPublic, server.strPublic, strRequestKey, strAnswer) &&
                GcmOpen(strRequestKey, strEnvelope.substr(CB_KEY_BYTES), strOpened);
    Wipe(strSecret);
    Wipe(strRequestKey);
    if (!blOk) {
        Wipe(strAnswer);
        return false;
    }
    strPlain.swap(strOpened);
    strAnswerKey.swap(strAnswer);
    Wipe(strAnswer);
    return true;
}

bool SealAnswer(const std::string &strAnswerKey, const std::string &strPlain, std::string &strSealed)
{
    return GcmSeal(strAnswerKey, strPlain, strSealed);
}

}  // namespace merowire
