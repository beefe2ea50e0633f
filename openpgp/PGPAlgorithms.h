#pragma once
// The algorithm octets of OpenPGP packets and the ids the rest of the
// system names algorithms by (RFC 4880 section 9): ciphers, hashes,
// public-key signing algorithms and compression. The octets are mapped
// only here, at the packet boundary; an octet or id without a counterpart
// throws 509.
#include <cstdint>

#include "codec/QzCompressMethod.h"

// Hash octet to algorithm id; size (when given) receives the digest length.
uint16_t qzPGPHash2CALG(unsigned char octet, uint32_t* size);
unsigned char qzCALG2PGPHash(uint16_t id);
// One symmetric cipher of OpenPGP packets (RFC 4880 section 9.2) and where
// it comes from: OpenSSL by its CFB cipher's name, or libgcrypt (IDEA,
// which Debian's OpenSSL lacks). Messages use CFB with full-block feedback.
struct PGPCipher {
    unsigned char octet;
    uint16_t id;          // the system's algorithm id; 0 none (Blowfish)
    uint32_t keyLength;   // octets
    uint32_t blockSize;   // octets
    char const* openssl;  // the CFB cipher's name, or null
    int gcrypt;           // libgcrypt's algorithm number when openssl is null
    bool fips;            // allowed in FIPS 140 mode
};

// The cipher of an octet or of an algorithm id; 509 for one outside the
// table (Twofish among them), whose text names the cipher of an octet.
PGPCipher const& qzFindPGPCipher(unsigned char octet);
PGPCipher const& qzFindPGPCipherById(uint16_t id);
// Cipher octet to algorithm id; keyLength receives the key length.
uint16_t qzPGPCrypt2CALG(unsigned char octet, uint32_t& keyLength);
unsigned char qzCALG2PGPCrypt(uint16_t id);
// The key length in octets of a cipher of the table.
uint32_t qzGetKeyLen(uint16_t id);
// Public-key algorithm octet of a signature to the signing algorithm id:
// 0 to 3 RSA (0x2400), 17 DSA (0x2200).
uint16_t qzPGPSign2CALG(unsigned char octet);

// One compression algorithm of compressed data packets, and the method of
// the compression engines behind it.
struct PGPCompression {
    unsigned char algorithm;    // the packet's algorithm octet
    Qz_COMPRESS_METHOD method;  // Store for none; what the reader reports
    bool zlibFraming;           // RFC 1950 header and Adler-32 around the deflate data
};

namespace QzPGPCompress {
constexpr unsigned char None = 0;
constexpr unsigned char Zip = 1;  // raw deflate (RFC 1951)
constexpr unsigned char Zlib = 2;
constexpr unsigned char BZip2 = 3;
// A deflate method choice with this options bit asks the message writer for
// ZLIB rather than ZIP framing (the deflate engine itself reads no options).
constexpr uint16_t ZlibOption = 0x40;
}  // namespace QzPGPCompress

// The row of an algorithm octet; null for one the reader does not know.
PGPCompression const* qzFindPGPCompression(unsigned char algorithm) noexcept;
// The algorithm a message is written with for an item's compression method:
// none for Store, BZip2 for BZip2, ZLIB for deflate with ZlibOption, and ZIP
// for everything else (deflate is the algorithm every reader has).
PGPCompression const& qzPGPCompressionFor(QzCompressMethod const& method) noexcept;
