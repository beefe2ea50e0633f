#pragma once
// The codes the OpenPGP writer and reader raise beyond the shared ones of
// QzErr (102 missing object, 104 malformed data, 202 short write, 1002 a
// check value that differs).
#include <cstdint>

namespace QzPGPErr {
constexpr uint32_t DataCut = 5;            // the message ends inside a header, body or chunk
constexpr uint32_t Integrity = 9;          // a modification detection code missing or wrong
constexpr uint32_t StreamRefused = 200;    // no packet header or armour at the start
constexpr uint32_t SecondItem = 1005;      // the message takes one item only
constexpr uint32_t BadCompression = 1106;  // a compression algorithm or ZLIB header not read
constexpr uint32_t UnsupportedAlgorithm = 509;
constexpr uint32_t NotAuthenticated = 86;  // a valid signature was required and none was found
// A signature whose signer's key is at hand does not verify over the data.
constexpr uint32_t SignatureFails = 1130;
// Integrity-protected data whose modification detection code is there and
// differs: the message was changed after it was encrypted.
constexpr uint32_t Modified = 1132;
// Encrypted data without integrity protection (tag 9), which is not read
// unless the options allow it.
constexpr uint32_t Unprotected = 1133;
// Results of the signature check phase: no key of the rings has the
// signature's issuer, and a signature by a public-key algorithm that is
// not checked here.
constexpr uint32_t SignerUnknown = 1134;
constexpr uint32_t SignatureAlgorithm = 1135;
}  // namespace QzPGPErr
