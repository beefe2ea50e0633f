#pragma once
// String-to-key specifiers (RFC 4880 section 3.7.1): the keys that
// passphrases give, for passphrase session-key packets and for protected
// secret keys.
#include <cstdint>

#include "foundation/object/QzObjBase.h"
#include "openpgp/PGPSessionKey.h"

// The octets of the specifier at spec within available: type 0 2, type 1
// 10, type 3 11, any type above 3 2 (it is derived as type 0). Type 2, or
// fewer octets than the type needs, throws 104.
uint32_t qzS2KLength(unsigned char const* spec, uint32_t available);

// keyLength octets from the passphrase (its octets up to the first NUL)
// into key, by the specifier of size octets at spec. Hash octets as the
// signatures' (509 for others; 510 for MD5 in FIPS 140 mode). A key longer
// than eight digests throws 104, a failed hash 500.
void qzDecodeS2K(unsigned char const* spec, uint32_t size, char const* passphrase,
                 unsigned char* key, uint32_t keyLength);

// The key of a passphrase session-key packet's body (from its version
// octet, size octets): the cipher of octet 1 (509 outside the table), the
// specifier from octet 2; used receives the octets consumed (the
// specifier plus 2). A null body or passphrase throws 102.
QzPtr<PGPSessionKey> qzGetPGPPassKey(unsigned char const* body, uint32_t size,
                                     char const* passphrase, uint32_t& used);
