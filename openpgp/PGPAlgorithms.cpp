#include "openpgp/PGPAlgorithms.h"

#include <iterator>
#include <string>

#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"

namespace {

constexpr uint16_t kRsa = 0x2400;
constexpr uint16_t kDsa = 0x2200;

struct HashRow {
    unsigned char octet;
    uint16_t id;
    uint32_t digestLength;
};
constexpr HashRow kHashes[] = {
    {1, QzAlgId::MD5, 16},    {2, QzAlgId::SHA1, 20},    {8, QzAlgId::SHA256, 32},
    {9, QzAlgId::SHA384, 48}, {10, QzAlgId::SHA512, 64},
};

constexpr int kGcryIdea = 1;  // GCRY_CIPHER_IDEA
// Blowfish is read from GnuPG's messages; the rest of the system has no
// id for it, so the maps by id pass over it.
constexpr uint16_t kNoSystemId = 0;
constexpr PGPCipher kCiphers[] = {
    {1, QzAlgId::IDEA, 16, 8, nullptr, kGcryIdea, false},
    {2, QzAlgId::TripleDES168, 24, 8, "DES-EDE3-CFB", 0, true},
    {3, QzAlgId::CAST5, 16, 8, "CAST5-CFB", 0, false},
    {4, kNoSystemId, 16, 8, "BF-CFB", 0, false},
    {7, QzAlgId::AES128, 16, 16, "AES-128-CFB", 0, true},
    {8, QzAlgId::AES192, 24, 16, "AES-192-CFB", 0, true},
    {9, QzAlgId::AES256, 32, 16, "AES-256-CFB", 0, true},
};

// Ciphers of RFC 4880 and its successors that messages are not read in.
struct UnreadCipher {
    unsigned char octet;
    wchar_t const* name;
};
constexpr UnreadCipher kUnreadCiphers[] = {
    {0, L"no cipher (plaintext)"}, {10, L"Twofish"},      {11, L"Camellia-128"},
    {12, L"Camellia-192"},         {13, L"Camellia-256"},
};

struct SignRow {
    unsigned char octet;
    uint16_t id;
};
constexpr SignRow kSigners[] = {{0, kRsa}, {1, kRsa}, {2, kRsa}, {3, kRsa}, {17, kDsa}};

constexpr PGPCompression kCompressions[] = {
    {QzPGPCompress::None, Qz_COMPRESS_STORE, false},
    {QzPGPCompress::Zip, Qz_COMPRESS_DEFLATE, false},
    {QzPGPCompress::Zlib, Qz_COMPRESS_DEFLATE, true},
    {QzPGPCompress::BZip2, Qz_COMPRESS_BZIP2, false},
};

template <class Rows, class Match>
auto const& findRow(Rows const& rows, Match match) {
    for (auto const& row : rows)
        if (match(row)) return row;
    throw QzException(QzPGPErr::UnsupportedAlgorithm);
}

}  // namespace

uint16_t qzPGPHash2CALG(unsigned char octet, uint32_t* size) {
    HashRow const& row = findRow(kHashes, [&](HashRow const& r) { return r.octet == octet; });
    if (size) *size = row.digestLength;
    return row.id;
}

unsigned char qzCALG2PGPHash(uint16_t id) {
    return findRow(kHashes, [&](HashRow const& r) { return r.id == id; }).octet;
}

PGPCipher const& qzFindPGPCipher(unsigned char octet) {
    for (PGPCipher const& row : kCiphers)
        if (row.octet == octet) return row;
    // Named, so that the user hears which cipher is not read rather than
    // that no passphrase fits.
    std::wstring text = L"cipher " + std::to_wstring(octet);
    for (UnreadCipher const& row : kUnreadCiphers)
        if (row.octet == octet) text = row.name;
    throw QzException(QzPGPErr::UnsupportedAlgorithm, text.c_str());
}

PGPCipher const& qzFindPGPCipherById(uint16_t id) {
    return findRow(kCiphers, [&](PGPCipher const& r) { return r.id != kNoSystemId && r.id == id; });
}

uint16_t qzPGPCrypt2CALG(unsigned char octet, uint32_t& keyLength) {
    PGPCipher const& row = findRow(
        kCiphers, [&](PGPCipher const& r) { return r.id != kNoSystemId && r.octet == octet; });
    keyLength = row.keyLength;
    return row.id;
}

unsigned char qzCALG2PGPCrypt(uint16_t id) {
    return qzFindPGPCipherById(id).octet;
}

uint32_t qzGetKeyLen(uint16_t id) {
    return qzFindPGPCipherById(id).keyLength;
}

uint16_t qzPGPSign2CALG(unsigned char octet) {
    return findRow(kSigners, [&](SignRow const& r) { return r.octet == octet; }).id;
}

PGPCompression const* qzFindPGPCompression(unsigned char algorithm) noexcept {
    for (PGPCompression const& row : kCompressions)
        if (row.algorithm == algorithm) return &row;
    return nullptr;
}

PGPCompression const& qzPGPCompressionFor(QzCompressMethod const& method) noexcept {
    bool const zlib = method.getMethodID() == Qz_COMPRESS_DEFLATE &&
                      (method.getOptions() & QzPGPCompress::ZlibOption);
    for (PGPCompression const& row : kCompressions)
        if (row.method == method.getMethodID() && row.zlibFraming == zlib) return row;
    return *qzFindPGPCompression(QzPGPCompress::Zip);
}
