// The WebAPI wire format shared by the platform's request class and the HUB
// server simulator: form encoding and body sealing (docs/webapi-protocol.md).
#ifndef MERO_WIRE_WIRE_H
#define MERO_WIRE_WIRE_H

#include <stdint.h>

#include <map>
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

// Client side: seals strPlain (the form text) to the server's public key.
// strEnvelope gets ephemeral public key || nonce || ciphertext || tag;
// strAnswerKey the key that opens the server's answer.
bool SealRequest(const std::string &strServerPublic, const std::string &strPlain,
                 std::string &strEnvelope, std::string &strAnswerKey);
// Client side: opens a sealed answer (nonce || ciphertext || tag).
bool OpenAnswer(const std::string &strAnswerKey, const std::string &strSealed, std::string &strPlain);

// Server side: opens a request envelope with the server's key pair; strAnswerKey
// gets the key with which to seal the answer.
bool OpenRequest(const KeyPair &server, const std::string &strEnvelope,
                 std::string &strPlain, std::string &strAnswerKey);
// Server side: seals an answer (nonce || ciphertext || tag).
bool SealAnswer(const std::string &strAnswerKey, const std::string &strPlain, std::string &strSealed);

}  // namespace merowire

#endif
