#pragma once
// The key-ring stores: an OpenPGP key ring (public or secret, binary or in
// ASCII armour) read into a certificate store of PGPCert keys, as the
// session's key-ring stores and certificate files are made. The keys are
// judged by the ring's verified self-signatures when the ring is read.
#include <cstdint>

#include "foundation/QzCertServices.h"
#include "foundation/streams/QzStream.h"

// A collection store of kind type & 0xFFFF with the keys of the ring read
// from stream to its end. A ring larger than 64 MiB 104; the errors of the
// ring reader (104 malformed, 5 cut, 1002 armour checksum) pass.
QzCertificateStorePtr qzLoadKeyRing(QzSession* session, QzStream* stream, uint32_t type);
// The same over size octets in memory.
QzCertificateStorePtr qzLoadKeyRing(QzSession* session, unsigned char const* data, uint32_t size,
                                    uint32_t type);
// Offers qzLoadKeyRing to the session as its key-ring store maker (its key
// rings and certificate files that hold a key ring). Called once at
// start-up, by qzRegisterFormats().
void qzRegisterPGPKeyRings();
