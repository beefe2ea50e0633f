#pragma once
// The encrypted data packets of a message, whole in memory: sealed as
// integrity-protected data (tag 18, version 1: a random prefix, the data
// and the modification detection code, all in CFB from a zero IV), and
// opened from that form or, only when asked for, from the unprotected
// form (tag 9) with its resynchronised CFB (RFC 4880 sections 5.7, 5.13).
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "openpgp/PGPPacketHeader.h"
#include "openpgp/PGPSessionKey.h"

// The body of a tag 18 packet holding size octets of plain under key.
void qzPGPSealData(PGPSessionKey const& key, unsigned char const* plain, uint32_t size,
                   QzBuffer& body);

// The plain octets of a tag 18 or tag 9 body. A prefix that does not
// repeat its last two octets (a wrong key among them), a body too short
// for prefix and code, a code that is missing or differs, another version,
// and a tag 9 body unless allowLegacy: 9. Another tag 104.
void qzPGPOpenData(PGPSessionKey const& key, uint8_t tag, unsigned char const* body, uint32_t size,
                   bool allowLegacy, QzBuffer& plain);
