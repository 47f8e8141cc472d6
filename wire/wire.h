// The WebAPI wire format shared by the platform's request class and the HUB
// server simulator: form encoding and body sealing (docs/webapi-protocol.md).
#ifndef MERO_WIRE_WIRE_H
#define MERO_WIRE_WIRE_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace merowire {

// ---- form encoding -----------------------------------------------------------
std::string UrlEncode(const std::string &strText);
// Percent-decoding with '+' as space; false on a malformed escape.
bool UrlDecode(const std::string &strText, std::string &strOut);
// "a=1&b=2" from the fields, in the order given.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>> &fields);
// Appends one field "name=value" to a form, after a '&' unless it is empty.
void AppendFormField(const std::string &strName, const std::string &strValue, std::string &strForm);
// Fields of a form body; false when it is malformed.  A repeated name keeps the last value.
bool DecodeForm(const std::string &strBody, std::map<std::string, std::string> &fields);

// ---- base64 --------------------------------------------------------------------
std::string Base64Encode(const std::string &strBytes);          // standard, padded
bool Base64Decode(const std::string &strText, std::string &strBytes);
std::string Base64UrlEncode(const std::string &strBytes);       // url alphabet, no padding
bool Base64UrlDecode(const std::string &strText, std::string &strBytes);

// ---- sealing (X25519, HKDF-SHA256, AES-256-GCM) -----------------------------------
struct KeyPair {
    std::string strPublic;   // 32 bytes
    std::string strPrivate;  // 32 bytes
};
// A new X25519 key pair; false when the crypto library fails.
bool GenerateKeyPair(KeyPair &keys);

// A server's public key imported for sealing, kept with the key a client
// learnt, so that a request costs only its own ephemeral key and one key
// agreement (two X25519 multiplications).  Usable from any thread.
class SealKey;
// Null when the key is not 32 bytes or the crypto library fails.
std::shared_ptr<const SealKey> ImportSealKey(const std::string &strServerPublic);
// The 32 bytes the key was imported from.
const std::string &SealKeyBytes(const SealKey &key);

// Client side: seals strPlain (the form text) to the server's public key.
// strEnvelope gets ephemeral public key || nonce || ciphertext || tag;
// strAnswerKey the key that opens the server's answer.
bool SealRequest(const SealKey &server, const std::string &strPlain, std::string &strEnvelope,
                 std::string &strAnswerKey);
// The same with the key given as its 32 bytes (imported for this request).
bool SealRequest(const std::string &strServerPublic, const std::string &strPlain,
                 std::string &strEnvelope, std::string &strAnswerKey);
// Client side: opens a sealed answer (nonce || ciphertext || tag).
bool OpenAnswer(const std::string &strAnswerKey, const std::string &strSealed, std::string &strPlain);

// A server's key pair imported once, so that opening a request costs one
// key agreement (one multiplication).  Usable from any thread.
class OpenKey;
// Null when the keys are not 32 bytes each or the crypto library fails.
std::shared_ptr<const OpenKey> ImportOpenKey(const KeyPair &server);

// Server side: opens a request envelope with the server's key pair; strAnswerKey
// gets the key with which to seal the answer.
bool OpenRequest(const OpenKey &server, const std::string &strEnvelope, std::string &strPlain,
                 std::string &strAnswerKey);
// The same with the key pair as bytes (imported for this request).
bool OpenRequest(const KeyPair &server, const std::string &strEnvelope,
                 std::string &strPlain, std::string &strAnswerKey);
// Server side: seals an answer (nonce || ciphertext || tag).
bool SealAnswer(const std::string &strAnswerKey, const std::string &strPlain, std::string &strSealed);

}  // namespace merowire

#endif
